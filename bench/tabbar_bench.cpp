// The tab bar's model over a heavy user's store (100 workspaces, 100 000 items, 5 000 open tabs): the
// first build, and what one change costs the UI thread once its holder has delivered, with the row
// signals the view receives for it.
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/largestore.h"
#include "support/rowsignals.h"
#include "support/runtask.h"
#include "support/timing.h"
#include "ui/tabbar/tabbarmodel.h"

#include <QCoreApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Each figure runs seven rounds and reports their median and fastest.
constexpr int rounds = 7;

// Runs the event loop until the holder has notified, for at most a minute.
template<typename Holder>
void awaitDelivery(Holder *holder, const std::function<void()> &change)
{
    // The spy is attached before change runs, so a changed emitted inside change is caught with no
    // wait; otherwise it waits up to 60 s and aborts the program.
    QSignalSpy delivered(holder, &Holder::changed);
    change();
    if (delivered.isEmpty() && !delivered.wait(60'000))
        qFatal("no delivery");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir home;
    // HOME points at the temporary directory before anything loads, and the large store is
    // generated under its .config path.
    qputenv("HOME", home.path().toUtf8());
    const LargeStoreCounts written = generateLargeStore(home.path() + u"/.config/kelvra-workspaces"_s);

    DatabaseProvider database;
    SessionManager settings;
    runTask(settings.load());
    AppProviders providers({.database = &database, .sessionManager = &settings});
    WorkspacesNotifier *workspaces = providers.workspacesNotifier();
    ItemsNotifier *items = providers.itemsNotifier();
    OpenStatesNotifier *tabs = providers.openStatesNotifier();
    SelectionNotifier *selection = providers.selectionNotifier();
    // The notifiers fill asynchronously; this blocks on events until all three hold at least the
    // generated counts.
    while (workspaces->count() < written.workspaces || items->count() < written.items ||
           tabs->count() < written.openTabs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // Thread CPU time of the model's own slot: a connection made before the model's starts the clock,
    // one made after it stops it.
    qint64 started = 0;
    double spent = 0;
    const auto startClock = [&] { started = threadCpuNanoseconds(); };
    const auto stopClock = [&] { spent += double(threadCpuNanoseconds() - started) / 1e6; };
    QObject::connect(workspaces, &WorkspacesNotifier::changed, startClock);
    QObject::connect(items, &ItemsNotifier::changed, startClock);
    QObject::connect(tabs, &OpenStatesNotifier::changed, startClock);

    TabBarModel model;
    RowSignals rowSignals(&model);
    // The first build is the thread CPU time spent in setProviders alone.
    const qint64 buildStart = threadCpuNanoseconds();
    model.setProviders(&providers);
    const double build = double(threadCpuNanoseconds() - buildStart) / 1e6;
    QObject::connect(workspaces, &WorkspacesNotifier::changed, stopClock);
    QObject::connect(items, &ItemsNotifier::changed, stopClock);
    QObject::connect(tabs, &OpenStatesNotifier::changed, stopClock);
    out << u"tabbar store: %1 workspaces, %2 items, %3 open tabs; %4 rows\n"_s.arg(written.workspaces)
               .arg(written.items)
               .arg(written.openTabs)
               .arg(model.rowCount());
    out << u"tabbar first build: %1 ms\n"_s.arg(build, 0, 'f', 2);
    // Row signals recorded during the build are taken away, so the first round starts with none.
    rowSignals.take();

    // `undo`, when given, puts the store back between rounds and is not counted.
    const auto figure = [&](const QString &what, const std::function<void(int)> &change,
                            const std::function<void()> &undo = {}) {
        std::vector<double> times;
        QString signalsSeen;
        for (int round = 0; round < rounds; ++round) {
            // The clock slots add to spent, so several deliveries within one round are summed.
            spent = 0;
            change(round);
            times.push_back(spent);
            // The changed count is read before take; only the last round's signal summary is
            // printed.
            const qsizetype changed = rowSignals.changed.count();
            signalsSeen = u"%1, changed %2"_s.arg(rowSignals.take()).arg(changed);
            if (undo) {
                undo();
                // Signals caused by undo are discarded so they do not show up in the next round.
                rowSignals.take();
            }
        }
        out << u"tabbar %1: median %2 ms, fastest %3 ms (%4 rounds; last: %5)\n"_s.arg(what)
                   .arg(median(times), 0, 'f', 3)
                   .arg(fastest(times), 0, 'f', 3)
                   .arg(rounds)
                   .arg(signalsSeen);
        out.flush();
    };
    // For changes applied on this thread with no notifier delivery, this times the call itself.
    const auto timedDirectly = [&](const std::function<void()> &change) {
        const qint64 start = threadCpuNanoseconds();
        change();
        spent += double(threadCpuNanoseconds() - start) / 1e6;
    };

    OpenStateRepository &tabRepo = *database.openStateRepo;
    const QList<OpenState> someTabs = tabs->openStates();
    // The tab in the middle of the list; its workspace also supplies the two items without a tab.
    const OpenState middle = someTabs[someTabs.size() / 2];
    QSet<qint64> withTab;
    for (const OpenState &tab : someTabs)
        withTab.insert(tab.itemId);
    // Two items of that workspace without a tab: one to open, one to edit.
    QList<qint64> withoutTab;
    for (const Item &item : items->items()) {
        if (item.workspaceId == middle.workspaceId && !withTab.contains(item.id) && withoutTab.size() < 2)
            withoutTab.append(item.id);
    }

    figure(u"open a preview (replaces the workspace's preview)"_s, [&](int) {
        // Every round opens the same item as the preview.
        awaitDelivery(tabs, [&] { runTask(tabRepo.openPreview(middle.workspaceId, withoutTab[0])); });
    });
    // undo reopens the tab as permanent, so every round closes an open tab.
    figure(
        u"close a tab"_s, [&](int) { awaitDelivery(tabs, [&] { runTask(tabRepo.close(middle.itemId)); }); },
        [&] {
            awaitDelivery(tabs, [&] { runTask(tabRepo.openPermanent(middle.workspaceId, middle.itemId)); });
        });
    figure(u"edit the title of an open tab's item"_s, [&](int round) {
        awaitDelivery(
            items, [&] { runTask(database.itemRepo->updateItem(middle.itemId, u"Edited %1"_s.arg(round))); });
    });
    figure(u"edit the title of an item without a tab"_s, [&](int round) {
        awaitDelivery(
            items, [&] { runTask(database.itemRepo->updateItem(withoutTab[1], u"Edited %1"_s.arg(round))); });
    });
    figure(u"select a tab"_s, [&](int round) {
        // Rounds pick tabs 0, 100, …, 600, which needs at least 601 open tabs.
        timedDirectly([&] { selection->setActiveItemId(someTabs[round * 100].itemId); });
    });
    // Toggling the same workspace every round alternates between collapsing and expanding it.
    figure(u"collapse or expand a workspace"_s,
           [&](int) { timedDirectly([&] { model.toggleCollapsed(middle.workspaceId); }); });
    // The order is read afresh each round and rotated by one, so every round is an actual move.
    figure(u"move the first workspace to the end"_s, [&](int) {
        QList<qint64> order;
        for (const Workspace &workspace : workspaces->workspaces())
            order.append(workspace.id);
        order.append(order.takeFirst());
        awaitDelivery(workspaces, [&] { runTask(database.workspaceRepo->reorder(order)); });
    });
    return 0;
}
