// The extension bridge under a heavy user's load, with the open-tab and item watches running as in the
// application: a "sync_tabs_response" of 50 groups of 20 tabs against a workspace of 10 000 items, a
// burst of 10 000 "tab_updated" messages, and "tabs_reordered" of 20 000 and of 200 000 ids, each followed at
// once by an insert (which waits for the reorder's writes). For each: the time until it is handled
// completely, the process's peak memory, and the longest gap between the ticks of a 1 ms timer on the event
// loop (the longest stretch the loop was busy; the goal is at most 16 ms, one frame). The extension runs on a
// thread of its own, as a separate process would.
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "store/appdatabase.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/largestore.h"
#include "support/memory.h"
#include "support/runtask.h"
#include "support/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kItems = 10000;
constexpr int kGroups = 50;
constexpr int kTabsPerGroup = 20;
constexpr int kBurst = 10000;
constexpr std::array kReorderIds{20000, 200000};
constexpr int kReorderTabs = 50;

QCoro::Task<> timedInsert(ItemRepository *items, QElapsedTimer *clock, double *elapsedMs)
{
    clock->start();
    auto inserting = items->insert(u"After the reorder"_s, u"https://after.example.org/"_s, 1);
    co_await inserting;
    *elapsedMs = milliseconds(*clock);
}

// The browser extension, living on its own thread.
class Extension : public QObject
{
    Q_OBJECT

public:
    void open(quint16 port)
    {
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(m_socket, &QWebSocket::connected, this, &Extension::opened);
        connect(m_socket, &QWebSocket::textMessageReceived, this, &Extension::received);
        m_socket->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
    }
    void sendAll(const QStringList &texts)
    {
        for (const QString &text : texts)
            m_socket->sendTextMessage(text);
    }

Q_SIGNALS:
    void opened();
    void received(const QString &text);

private:
    QWebSocket *m_socket = nullptr;
};

// Runs the loop until done() holds, checking whenever the loop has handled a little.
template<typename Done>
void waitUntil(Done done)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

QString itemUrl(int item)
{
    // As the large-store generator writes them: 100 items to a group.
    return u"https://docs.example.org/guides/section-%1/page-%2?ref=kelvra"_s.arg((item - 1) / 100 + 1)
        .arg(item);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir folder;
    generateLargeStore(folder.path(), {.workspaces = 1, .groups = 100, .items = kItems, .openTabs = 0});

    AppDatabase db(folder.path());
    WorkspaceRepository workspaces(&db);
    ItemRepository items(&db);
    OpenStateRepository openStates(&db);
    WebSocketServer server(0);
    ExtensionBridge bridge(&server, &items, &openStates, &workspaces);
    runTask(server.start());

    // The lists the application's holders keep while it runs.
    qsizetype tabRows = 0;
    qsizetype itemRows = 0;
    WatchSubscription tabWatch =
        openStates.watchAll([&](const QList<OpenState> &list) { tabRows = list.size(); });
    WatchSubscription itemWatch = items.watchAll([&](const QList<Item> &list) { itemRows = list.size(); });
    waitUntil([&] { return itemRows == kItems; });

    QThread extensionThread;
    extensionThread.start();
    Extension extension;
    extension.moveToThread(&extensionThread);
    bool opened = false;
    QStringList received;
    QObject::connect(&extension, &Extension::opened, &app, [&] { opened = true; });
    QObject::connect(&extension, &Extension::received, &app,
                     [&](const QString &text) { received.append(text); });
    const quint16 port = server.port();
    QMetaObject::invokeMethod(&extension, [&extension, port] { extension.open(port); });
    waitUntil([&] { return opened && bridge.isConnected(); });

    int handled = 0;
    QObject::connect(&bridge, &ExtensionBridge::messageHandled, &app, [&] { ++handled; });
    LoopWatch watch;

    // 1. Tab groups: every group names the one workspace; every tab matches an item of it.
    Json groups = Json::array();
    for (int g = 0; g < kGroups; ++g) {
        Json tabs = Json::array();
        for (int t = 0; t < kTabsPerGroup; ++t) {
            const int item = 1 + (g * kTabsPerGroup + t) * (kItems / (kGroups * kTabsPerGroup));
            tabs.push_back({{"url", itemUrl(item).toStdString()}, {"tabId", 100000 + item}});
        }
        groups.push_back(
            {{"title", g % 2 ? "Workspace 1" : "WORKSPACE 1"}, {"groupId", g + 1}, {"tabs", tabs}});
    }
    const QStringList syncMessage{
        QString::fromStdString(Json{{"type", "sync_tabs_response"}, {"groups", groups}}.dump())};

    QElapsedTimer clock;
    watch.start();
    clock.start();
    QMetaObject::invokeMethod(&extension, [&extension, syncMessage] { extension.sendAll(syncMessage); });
    waitUntil([&] { return handled == 1 && !received.isEmpty(); });
    const double syncMs = milliseconds(clock);
    const LoopWatch::Gaps syncGap = watch.stop();
    const Json done = Json::parse(received.last().toStdString());
    out << u"bridge sync_tabs_response %1x%2 against %3 items: %4 ms, %5 mappings, %6 tabs open\n"_s
               .arg(kGroups)
               .arg(kTabsPerGroup)
               .arg(kItems)
               .arg(syncMs, 0, 'f', 1)
               .arg(done["mappings"].size())
               .arg(runTask(openStates.getAll()).size());
    out << u"bridge sync_tabs_response longest event-loop gap: %1 ms wall, %2 ms busy\n"_s
               .arg(syncGap.wallMs, 0, 'f', 1)
               .arg(syncGap.cpuMs, 0, 'f', 1);
    out << u"bridge sync_tabs_response peak memory: %1 MiB\n"_s.arg(statusMiB(0, "VmHWM:"), 0, 'f', 1);
    out.flush();

    // 2. A burst of tab updates, each a URL and a title; done when every item has reported its change.
    QStringList burst;
    burst.reserve(kBurst);
    for (int i = 1; i <= kBurst; ++i) {
        burst.append(QString::fromStdString(Json{
            {"type", "tab_updated"},
            {"itemId", i},
            {"url", u"https://moved.example.org/page-%1"_s.arg(i).toStdString()},
            {"title",
             u"Page %1"_s.arg(i).toStdString()}}.dump()));
    }
    int reported = 0;
    items.onSyncChange = [&reported](const QString &, const QString &, const QString &, const Json &) {
        ++reported;
    };
    handled = 0;
    double dispatchedMs = 0;
    const double rssBefore = statusMiB(0, "VmRSS:");
    watch.start();
    clock.restart();
    QMetaObject::invokeMethod(&extension, [&extension, burst] { extension.sendAll(burst); });
    waitUntil([&] {
        if (handled == kBurst && dispatchedMs == 0)
            dispatchedMs = milliseconds(clock);
        return reported == kBurst;
    });
    const double burstMs = milliseconds(clock);
    const LoopWatch::Gaps burstGap = watch.stop();
    out << u"bridge tab_updated burst of %1: dispatched in %2 ms, all stored in %3 ms\n"_s.arg(kBurst)
               .arg(dispatchedMs, 0, 'f', 1)
               .arg(burstMs, 0, 'f', 1);
    out << u"bridge tab_updated burst longest event-loop gap: %1 ms wall, %2 ms busy\n"_s
               .arg(burstGap.wallMs, 0, 'f', 1)
               .arg(burstGap.cpuMs, 0, 'f', 1);
    out << u"bridge tab_updated burst memory: peak %1 MiB, resident %2 MiB before, %3 MiB after\n"_s
               .arg(statusMiB(0, "VmHWM:"), 0, 'f', 1)
               .arg(rssBefore, 0, 'f', 1)
               .arg(statusMiB(0, "VmRSS:"), 0, 'f', 1);
    out.flush();

    // 3. A reorder of 20 000 and then 200 000 ids, 50 of them with a tab, each with an insert started as
    //    soon as the reorder has been handed to the store.
    for (qint64 id = 1; id <= kReorderTabs; ++id)
        runTask(openStates.openPermanent(1, id));
    for (const int reorderIds : kReorderIds) {
        Json ids = Json::array();
        for (int id = reorderIds; id >= 1; --id)
            ids.push_back(id);
        const QStringList reorderMessage{
            QString::fromStdString(Json{{"type", "tabs_reordered"}, {"itemIds", ids}}.dump())};
        QElapsedTimer insertClock;
        double insertMs = -1;
        std::optional<QCoro::Task<>> insert;
        // Connected after the bridge: its handler has queued the reorder's writes when this runs.
        const QMetaObject::Connection afterReorder = QObject::connect(
            &server, &WebSocketServer::messageReceived, &app, [&](const SharedJson &message) {
                if (message->value("type", "") == "tabs_reordered")
                    insert.emplace(timedInsert(&items, &insertClock, &insertMs));
            });
        handled = 0;
        watch.start();
        clock.restart();
        const double cpuBefore = cpuMilliseconds();
        QMetaObject::invokeMethod(&extension,
                                  [&extension, reorderMessage] { extension.sendAll(reorderMessage); });
        waitUntil([&] { return handled == 1 && insertMs >= 0; });
        const double reorderMs = milliseconds(clock);
        const double reorderCpuMs = cpuMilliseconds() - cpuBefore;
        const LoopWatch::Gaps reorderGap = watch.stop();
        QObject::disconnect(afterReorder);
        const std::optional<OpenState> first = runTask(openStates.getByItemId(kReorderTabs));
        out << u"bridge tabs_reordered of %1 ids (%2 tabs): handled in %3 ms (%4 ms CPU, all threads); insert right after it: %5 ms\n"_s
                   .arg(reorderIds)
                   .arg(kReorderTabs)
                   .arg(reorderMs, 0, 'f', 1)
                   .arg(reorderCpuMs, 0, 'f', 1)
                   .arg(insertMs, 0, 'f', 1);
        out << u"bridge tabs_reordered of %1 ids longest event-loop gap: %2 ms wall, %3 ms busy; tab %4 now at %5\n"_s
                   .arg(reorderIds)
                   .arg(reorderGap.wallMs, 0, 'f', 1)
                   .arg(reorderGap.cpuMs, 0, 'f', 1)
                   .arg(kReorderTabs)
                   .arg(first ? first->sortOrder : -1);
        out.flush();
    }

    QMetaObject::invokeMethod(
        &extension, [&extension] { delete extension.findChild<QWebSocket *>(); },
        Qt::BlockingQueuedConnection);
    extensionThread.quit();
    extensionThread.wait();
    return 0;
}

#include "bridge_bench.moc"
