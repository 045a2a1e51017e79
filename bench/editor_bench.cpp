// Typing into the item editor of a heavy user's store: the UI-thread time of one keystroke, and of one
// save until its delivery has reached every holder that follows the items table and the editor.
#include "common/datafolder.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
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
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // One save, until the editor and the items holder have both had the saved text delivered.
    std::vector<double> saveCpu, saveWall;
    for (int round = 0; round <= saves; ++round) {
        const QString notes = QStringLiteral("saved %1").arg(round);
        editor->editNotes(notes);
        bool editorHasIt = false;
        bool listHasIt = false;
        const auto c1 = QObject::connect(editor, &ItemEditor::delivered, [&] {
            editorHasIt = editor->currentItem() && editor->currentItem()->notes == notes;
        });
        const auto c2 = QObject::connect(items, &ItemsNotifier::changed, [&] {
            for (const Item &item : items->items()) {
                if (item.id == editor->itemId()) {
                    listHasIt = item.notes == notes;
                    break;
                }
            }
        });
        QElapsedTimer wall;
        wall.start();
        const qint64 start = threadCpuNanoseconds();
        editor->saveNow();
        QEventLoop loop;
        while (!(editorHasIt && listHasIt))
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 cpu = threadCpuNanoseconds() - start;
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        if (round == 0)
            continue;
        saveCpu.push_back(ms(cpu));
        saveWall.push_back(double(wall.nsecsElapsed()) / 1e6);
    }
    out << QStringLiteral(
               "editor save until delivered to the editor and the items list (%1 items), ui thread "
               "cpu: median %2 ms, max %3 ms (goal < 16); wall median %4 ms\n")
               .arg(written.items)
               .arg(median(saveCpu), 0, 'f', 2)
               .arg(*std::max_element(saveCpu.begin(), saveCpu.end()), 0, 'f', 2)
               .arg(median(saveWall), 0, 'f', 1);
    return 0;
}
