// Typing into the item editor of a heavy user's store: the UI-thread time of one keystroke, and of one
// save until its delivery has reached every holder that follows the items table and the editor.
#include "common/datafolder.h"
#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "support/largestore.h"
#include "support/timing.h"
#include "ui/editor/contentareamodel.h"
#include "ui/editor/itemeditor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int keystrokes = 200;
constexpr int saves = 15;

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// Runs the event loop until done() holds; false after 60 s.
template<typename Done>
bool waitUntil(QObject *source, const char *signal, Done done)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection watching = QObject::connect(source, signal, &loop, SLOT(quit()));
    limit.start(60000);
    while (!done() && limit.isActive())
        loop.exec();
    QObject::disconnect(watching);
    return done();
}

struct Figures {
    std::vector<double> cpu;
    std::vector<double> wall;
};

// Runs the event loop until done() holds.
template<typename Done>
void spinUntil(Done done)
{
    QEventLoop loop;
    while (!done())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs change() and then the event loop until arrived() holds; the first round warms up. prepare()
// runs before each round, unmeasured.
template<typename Change, typename Arrived>
Figures measure(int rounds, Change change, Arrived arrived, std::function<void()> prepare = {})
{
    Figures figures;
    for (int round = 0; round <= rounds; ++round) {
        if (prepare)
            prepare();
        QElapsedTimer wall;
        wall.start();
        const qint64 start = threadCpuNanoseconds();
        change(round);
        spinUntil([&] { return arrived(round); });
        const qint64 cpu = threadCpuNanoseconds() - start;
        if (round == 0)
            continue;
        figures.cpu.push_back(ms(cpu));
        figures.wall.push_back(double(wall.nsecsElapsed()) / 1e6);
    }
    return figures;
}

// The editor's item as the items holder last delivered it.
std::optional<Item> listed(ItemsNotifier *items, qint64 id)
{
    for (const Item &item : items->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

// One save of new notes, until the editor (and the items holder, when given) have them.
Figures measureSaves(ItemEditor *editor, ItemsNotifier *items)
{
    QString notes;
    bool listHasIt = false;
    const auto watching = items ? QObject::connect(items, &ItemsNotifier::changed,
                                                   [&] {
                                                       const std::optional<Item> item =
                                                           listed(items, editor->itemId());
                                                       listHasIt = item && item->notes == notes;
                                                   })
                                : QMetaObject::Connection();
    Figures figures = measure(
        saves,
        [&](int round) {
            notes = QStringLiteral("saved %1").arg(round);
            listHasIt = !items;
            editor->editNotes(notes);
            editor->saveNow();
        },
        [&](int) { return listHasIt && editor->currentItem() && editor->currentItem()->notes == notes; });
    QObject::disconnect(watching);
    return figures;
}

// A title keystroke on an item that is not custom, until the mark has come back through the watches.
Figures measureTitleMarks(ItemEditor *editor, ItemsNotifier *items, ItemRepository *repo)
{
    const auto custom = [&](bool wanted) {
        const std::optional<Item> item = listed(items, editor->itemId());
        return item && item->isTitleCustom == wanted && editor->currentItem() &&
               editor->currentItem()->isTitleCustom == wanted;
    };
    // The previous round's typing saved, and the title made to follow the page again.
    const auto prepare = [&] {
        editor->saveNow();
        detach(repo->updateItem(editor->itemId(), editor->title(), std::nullopt, std::nullopt, false),
               "bench reset", lcUi);
        spinUntil([&] { return custom(false); });
    };
    return measure(
        saves, [&](int round) { editor->editTitle(QStringLiteral("Typed title %1").arg(round)); },
        [&](int) { return custom(true); }, prepare);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const LargeStoreCounts written = generateLargeStore(dataFolderPath());
    out << QStringLiteral("editor store: %1 items, %2 workspaces\n")
               .arg(written.items)
               .arg(written.workspaces);

    DatabaseProvider database;
    AppProviders providers(AppProviders::StartupObjects{.database = &database});
    // The holders that follow the items and workspaces, as the open panels keep them.
    ItemsNotifier *items = providers.itemsNotifier();
    providers.workspacesNotifier();
    if (!waitUntil(items, SIGNAL(changed()), [&] { return items->count() == written.items; }))
        qFatal("the items list did not arrive");

    ContentAreaModel area;
    area.setProviders(&providers);
    providers.selectionNotifier()->setActiveItemId(written.items / 2);
    ItemEditor *editor = area.editor();
    if (!waitUntil(editor, SIGNAL(delivered()), [&] { return editor->filled(); }))
        qFatal("the item did not arrive");

    // One keystroke: the edit, the restarted save timer (and for the title the custom mark, started).
    std::vector<double> notesKey, titleKey;
    for (int i = 0; i < keystrokes; ++i) {
        const QString notes = editor->notes() + QChar(u'a' + i % 26);
        const qint64 start = threadCpuNanoseconds();
        editor->editNotes(notes);
        notesKey.push_back(ms(threadCpuNanoseconds() - start));
    }
    for (int i = 0; i < keystrokes; ++i) {
        const QString title = editor->title() + QChar(u'a' + i % 26);
        const qint64 start = threadCpuNanoseconds();
        editor->editTitle(title);
        titleKey.push_back(ms(threadCpuNanoseconds() - start));
    }
    out << QStringLiteral("editor notes keystroke, ui thread cpu: median %1 ms, max %2 ms (goal < 2)\n")
               .arg(median(notesKey), 0, 'f', 3)
               .arg(*std::max_element(notesKey.begin(), notesKey.end()), 0, 'f', 3);
    out << QStringLiteral("editor title keystroke, ui thread cpu: median %1 ms, max %2 ms (goal < 2)\n")
               .arg(median(titleKey), 0, 'f', 3)
               .arg(*std::max_element(titleKey.begin(), titleKey.end()), 0, 'f', 3);
    out.flush();
    // Let the custom marks of the title keystrokes and their deliveries pass.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const auto report = [&](const QString &what, const Figures &figures) {
        out << QStringLiteral(
                   "editor %1, ui thread cpu: median %2 ms, max %3 ms (goal < 16); wall median %4 ms\n")
                   .arg(what)
                   .arg(median(figures.cpu), 0, 'f', 2)
                   .arg(*std::max_element(figures.cpu.begin(), figures.cpu.end()), 0, 'f', 2)
                   .arg(median(figures.wall), 0, 'f', 1);
        out.flush();
    };
    report(
        QStringLiteral("save until delivered to the editor and the items list (%1 items)").arg(written.items),
        measureSaves(editor, items));
    report(QStringLiteral("title keystroke until its custom mark reached the editor and the items list"),
           measureTitleMarks(editor, items, database.itemRepo));
    // The editor's own part: its single-item watch, with no holder re-reading the whole table.
    items->dispose();
    report(QStringLiteral("save until delivered to the editor alone"), measureSaves(editor, nullptr));
    return 0;
}
