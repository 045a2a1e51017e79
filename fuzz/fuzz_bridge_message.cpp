// Text messages on the extension socket: the server's bounded parse, then the bridge's dispatcher
// and every handler it starts, against a real store in a throw-away folder.
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "store/appdatabase.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Runs the loop until the task is done; the fuzzer has no other loop.
template<typename T>
void finish(QCoro::Task<T> task)
{
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
        }
        done = true;
    };
    auto running = waiter();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct World {
    int argc = 1;
    char name[16] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    // In memory where there is a tmpfs: every commit syncs.
    QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/kelvra-fuzz-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/kelvra-fuzz-XXXXXX")};
    AppDatabase db{folder.path()};
    WorkspaceRepository workspaces{&db};
    ItemRepository items{&db};
    OpenStateRepository openStates{&db};
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, &items, &openStates, &workspaces};
    qint64 lastSeedItem = 0;
    int runs = 0;

    World()
    {
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
        bridge.setRefreshPause([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        bridge.onAddCurrentTab = insertingItems(&items);
        // Workspaces and items with ids 1, 2, 3 ... that messages can name.
        for (const char *name : {"Work", "Home"}) {
            auto task = workspaces.insert(QString::fromLatin1(name));
            finish(std::move(task));
        }
        for (int i = 1; i <= 6; ++i) {
            auto task = items.insert(QStringLiteral("Item %1").arg(i),
                                     QStringLiteral("https://example.com/%1").arg(i), 1 + i % 2, std::nullopt,
                                     std::nullopt);
            finish(std::move(task));
        }
        lastSeedItem = 6;
    }

    // Lets every handler and every write it started run out: a statement queued behind them on the
    // one worker comes back only after they have, and a second one covers writes started by those.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            auto barrier = db.queryValue("SELECT 1");
            finish(std::move(barrier));
        }
        // Items added by messages would make every later run slower.
        if (++runs % 256 == 0) {
            auto trim = db.execute("DELETE FROM items WHERE id > ?", {lastSeedItem}, Table::items);
            finish(std::move(trim));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *world = new World;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    std::optional<Json> parsed = WebSocketServer::parseMessage(text, &error);
    if (!parsed)
        return 0;
    // As the server hands a message over: the bridge listens to this signal, and what escapes a
    // handler is logged there.
    try {
        Q_EMIT world->server.messageReceived(std::make_shared<const Json>(std::move(*parsed)));
    } catch (const std::exception &) {
    }
    world->settle();
    return 0;
}
