/*
 * Tests the state holders. SelectionNotifier's multi-selection rules and signal counts,
 * ActiveWorkspaceNotifier's change-only signal and ThemeModeNotifier's cycling through
 * SessionManager are checked first. AppProviders must create each holder once and dispose of it.
 * With a real DatabaseProvider in a temporary home, list holders must follow writes, refresh after
 * reorders, stop after dispose, and report deltas through lastChange(). Debug output is caught by
 * a message handler that also passes each message on, so refresh log lines can be counted.
 * PatchedRows applies each delta to its own rows and records every step that does not fit.
 */
#include "bridge/connectionnotifier.h"
#include "settings/sessionmanager.h"
#include "state/activeworkspacenotifier.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "state/thememodenotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// parentId is the group, or nullopt for an item at the top of its workspace. The workspace
// defaults to 1.
TreeNodePtr itemNode(qint64 id, std::optional<qint64> group, qint64 workspace = 1)
{
    auto node = std::make_shared<TreeNode>();
    node->id = id;
    node->type = TreeNodeType::item;
    node->parentId = group;
    node->workspaceId = workspace;
    return node;
}

// A group node in workspace 1 with no parent set.
TreeNodePtr groupNode(qint64 id)
{
    auto node = std::make_shared<TreeNode>();
    node->id = id;
    node->type = TreeNodeType::group;
    node->workspaceId = 1;
    return node;
}

QString readSettingsFile()
{
    QFile f(SessionManager::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Kept global because a QtMessageHandler is a plain function pointer and cannot carry state.
QtMessageHandler g_previousHandler = nullptr;
QStringList g_debugLines;
void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_debugLines.append(message);
    // g_previousHandler must be set before this handler is installed. Every message is passed on,
    // so normal output still appears.
    g_previousHandler(type, context, message);
}

// A view that patches its rows from each notification's lastChange() instead of rebuilding, and
// notes every step that a faithful delta would never ask for.
template<typename Record>
class PatchedRows
{
public:
    // A reset replaces all rows with the list. Otherwise removals go first, then insertions, then
    // updates, each row taken from the current list by id. A removal of an absent id, a repeat
    // insertion, or an update of an absent id is noted as a fault but still applied. Example: rows
    // {1,2}, removed [2], inserted [3], list {1,3} ends at {1,3} with no faults.
    void follow(const ListNotifierBase &holder, const QList<Record> &list)
    {
        const ListDelta &change = holder.lastChange();
        if (change.reset) {
            rows.clear();
            for (const Record &row : list)
                rows.insert(row.id, row);
            return;
        }
        QHash<qint64, Record> now;
        for (const Record &row : list)
            now.insert(row.id, row);
        for (const qint64 id : change.removed) {
            if (!rows.remove(id))
                faults.append(QStringLiteral("removed %1, which was not there").arg(id));
        }
        for (const qint64 id : change.inserted) {
            if (rows.contains(id))
                faults.append(QStringLiteral("inserted %1 twice").arg(id));
            // An id missing from the list gives a default-constructed Record here, which matches()
            // then reports as a mismatch.
            rows.insert(id, now.value(id));
        }
        for (const qint64 id : change.updated) {
            if (!rows.contains(id))
                faults.append(QStringLiteral("updated %1, which was not there").arg(id));
            rows.insert(id, now.value(id));
        }
    }

    // Compares by id only, so row order is not checked. For a repeated id in the list, its last
    // row counts.
    [[nodiscard]] bool matches(const QList<Record> &list) const
    {
        QHash<qint64, Record> now;
        for (const Record &row : list)
            now.insert(row.id, row);
        return now == rows;
    }

    QHash<qint64, Record> rows;
    QStringList faults;
};

} // namespace

class StateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void multiSelectionStaysInOneGroup()
    {
        SelectionNotifier selection;
        QSignalSpy spy(&selection, &SelectionNotifier::changed);
        const auto a = itemNode(1, 10);
        const auto b = itemNode(2, 10);
        const auto c = itemNode(3, 11);
        selection.selectNode(a);
        selection.setActiveItemId(1);
        selection.toggleMultiSelect(a);
        selection.toggleMultiSelect(b);
        QCOMPARE(selection.multiSelectedIds(), (QSet<qint64>{1, 2}));
        QCOMPARE(selection.multiSelectParentId(), std::optional<qint64>(10));
        // Each of the four calls above signals once.
        QCOMPARE(spy.count(), 4);

        selection.toggleMultiSelect(c);                  // another group
        selection.toggleMultiSelect(itemNode(4, 10, 2)); // same group id, other workspace
        selection.toggleMultiSelect(groupNode(10));
        // The three refused toggles neither signal nor change the set.
        QCOMPARE(spy.count(), 4);
        QCOMPARE(selection.multiSelectedIds(), (QSet<qint64>{1, 2}));

        // Untoggling the last item clears the parent, the workspace, the selected node and the
        // active item, with one signal per toggle for six in all.
        selection.toggleMultiSelect(a);
        QVERIFY(selection.selectedNode()); // still selected while one item remains
        selection.toggleMultiSelect(b);
        QVERIFY(selection.multiSelectedIds().isEmpty());
        QCOMPARE(selection.multiSelectParentId(), std::nullopt);
        QCOMPARE(selection.multiSelectWorkspaceId(), std::nullopt);
        QVERIFY(!selection.selectedNode());
        QCOMPARE(selection.activeItemId(), std::nullopt);
        QCOMPARE(spy.count(), 6);
    }

    void topLevelItemsShareTheWorkspaceLevel()
    {
        SelectionNotifier selection;
        // Items with no parent count as one level, so once the selection starts there, an item
        // under group 10 is refused.
        selection.toggleMultiSelect(itemNode(1, std::nullopt));
        selection.toggleMultiSelect(itemNode(2, std::nullopt));
        selection.toggleMultiSelect(itemNode(3, 10));
        QCOMPARE(selection.multiSelectedIds(), (QSet<qint64>{1, 2}));
    }

    void clearingAndRepeatedSetsNotifyAsTold()
    {
        SelectionNotifier selection;
        QSignalSpy spy(&selection, &SelectionNotifier::changed);
        // Clearing an empty selection does not signal, while setActiveItemId signals even for a
        // repeated value.
        selection.clearMultiSelection();
        QCOMPARE(spy.count(), 0);
        selection.setActiveItemId(5);
        selection.setActiveItemId(5);
        QCOMPARE(spy.count(), 2);
        selection.toggleMultiSelect(itemNode(5, std::nullopt));
        selection.clearMultiSelection();
        QCOMPARE(spy.count(), 4);
        QCOMPARE(selection.activeItemId(), std::optional<qint64>(5)); // left alone by clearing

        ActiveWorkspaceNotifier active;
        QSignalSpy activeSpy(&active, &ActiveWorkspaceNotifier::changed);
        // This notifier signals only on a real change: nullopt to nullopt and 3 to 3 do not count.
        active.set(std::nullopt);
        active.set(3);
        active.set(3);
        active.set(std::nullopt);
        QCOMPARE(activeSpy.count(), 2);
    }

    void themeModeCycles_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<ThemeModeNotifier::Mode>("start");
        QTest::addColumn<QStringList>("savedAfterEachCycle");
        // Each row lists the text saved after each of three cycles, which bring the mode back to
        // its start. Unknown or absent text starts at system.
        QTest::addRow("dark") << QStringLiteral("dark") << ThemeModeNotifier::Mode::Dark
                              << QStringList{QStringLiteral("system"), QStringLiteral("light"),
                                             QStringLiteral("dark")};
        QTest::addRow("unknown text")
            << QStringLiteral("sepia") << ThemeModeNotifier::Mode::System
            << QStringList{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("system")};
        QTest::addRow("absent") << QString() << ThemeModeNotifier::Mode::System
                                << QStringList{QStringLiteral("light"), QStringLiteral("dark"),
                                               QStringLiteral("system")};
    }
    void themeModeCycles()
    {
        QFETCH(QString, saved);
        QFETCH(ThemeModeNotifier::Mode, start);
        QFETCH(QStringList, savedAfterEachCycle);
        TempHome home;
        SessionManager settings;
        runTask(settings.load());
        if (!saved.isNull())
            runTask(settings.saveThemeMode(saved));
        // The notifier reads its starting mode from the settings when built, so the save has to
        // come before it.
        ThemeModeNotifier theme(&settings);
        QCOMPARE(theme.themeMode(), start);
        QSignalSpy spy(&theme, &ThemeModeNotifier::changed);
        for (const QString &expected : savedAfterEachCycle) {
            theme.cycle();
            QCOMPARE(settings.themeMode(), expected);
        }
        QCOMPARE(spy.count(), 3);
        QCOMPARE(theme.themeMode(), start);
        // The last save reaches the file. Waiting for the text could pass on the file as it was before
        // the cycles (the "dark" row ends where it started); saves are written one at a time in the
        // order asked, so once a later one is written, so are the three.
        runTask(settings.saveSyncLogOpen(false));
        QVERIFY(readSettingsFile().contains(
            QStringLiteral("\"themeMode\":\"%1\"").arg(savedAfterEachCycle.last())));
    }

    void registryCreatesEachHolderOnceAndDisposesThem()
    {
        TempHome home;
        DatabaseProvider database;
        SessionManager settings;
        AppProviders providers({.database = &database, .sessionManager = &settings});
        // Holders are made lazily: none exists before the first get, and later gets return the
        // same one.
        QVERIFY(!providers.findChild<ItemsNotifier *>());
        ItemsNotifier *items = providers.get<ItemsNotifier>();
        QVERIFY(items);
        QCOMPARE(providers.get<ItemsNotifier>(), items);
        QCOMPARE(providers.findChildren<ItemsNotifier *>().size(), 1);
        // get also returns the objects passed in at construction.
        QCOMPARE(providers.get<SessionManager>(), &settings);

        QPointer<OpenStatesNotifier> tabs = providers.get<OpenStatesNotifier>();
        QPointer<WorkspacesNotifier> workspaces = providers.get<WorkspacesNotifier>();
        QSignalSpy delivered(workspaces.data(), &WorkspacesNotifier::changed);
        // Waits for the workspaces holder's first change signal before disposing.
        QVERIFY(delivered.wait());
        providers.dispose();
        // Disposal deletes the holders, so the guarded pointers go null.
        QVERIFY(!tabs);
        QVERIFY(!workspaces);
        runTask(database.openStateRepo->reorderByItemIds({})); // nobody left to refresh
        // The start-up objects are not the registry's to dispose.
        QCOMPARE(settings.themeMode(), QStringLiteral("system"));
    }

    void listsFollowTheDatabaseAndReorderRefreshes()
    {
        TempHome home;
        DatabaseProvider database;
        SessionManager settings;
        AppProviders providers({.database = &database, .sessionManager = &settings});
        WorkspacesNotifier *workspaces = providers.get<WorkspacesNotifier>();
        OpenStatesNotifier *tabs = providers.get<OpenStatesNotifier>();

        const qint64 ws = runTask(database.workspaceRepo->insert(QStringLiteral("Home")));
        // QTRY is needed because lists reach the holder some time after the write.
        QTRY_COMPARE(workspaces->workspaces().size(), 1);
        const QList<Workspace> before = workspaces->workspaces();
        const qint64 a =
            runTask(database.itemRepo->insert(QStringLiteral("A"), QStringLiteral("https://a"), ws));
        const qint64 b =
            runTask(database.itemRepo->insert(QStringLiteral("B"), QStringLiteral("https://b"), ws));
        runTask(database.openStateRepo->openPermanent(ws, a));
        runTask(database.openStateRepo->openPermanent(ws, b));
        QTRY_COMPARE(tabs->openStates().size(), 2);
        QCOMPARE(before.size(), 1); // a published list is never changed afterwards

        g_debugLines.clear();
        // The handler is installed only around the reorder, so it collects just that refresh's
        // line.
        g_previousHandler = qInstallMessageHandler(captureDebug);
        QSignalSpy spy(tabs, &OpenStatesNotifier::changed);
        runTask(database.openStateRepo->reorderByItemIds({b, a}));
        QTRY_VERIFY(!g_debugLines.filter(QStringLiteral("[OpenStates] refresh: ")).isEmpty());
        qInstallMessageHandler(g_previousHandler);
        const QStringList lines = g_debugLines.filter(QStringLiteral("[OpenStates] refresh: "));
        QCOMPARE(lines.size(), 1);
        // Exactly one refresh line, with b listed before a.
        QCOMPARE(lines.first(), QStringLiteral("[OpenStates] refresh: %1:1000, %2:2000").arg(b).arg(a));
        QVERIFY(spy.count() >= 1);
        QCOMPARE(tabs->openStates().first().itemId, b);

        // A disposed holder no longer follows reorders.
        tabs->dispose();
        spy.clear();
        g_debugLines.clear();
        g_previousHandler = qInstallMessageHandler(captureDebug);
        runTask(database.openStateRepo->reorderByItemIds({a, b}));
        runTask(database.openStateRepo->getAll()); // queued behind any refresh the reorder started
        QCoreApplication::processEvents();
        qInstallMessageHandler(g_previousHandler);
        QVERIFY(g_debugLines.filter(QStringLiteral("[OpenStates] refresh: ")).isEmpty());
        QCOMPARE(spy.count(), 0);
        // b stays first because the disposed holder ignored the reorder back to a, b.
        QCOMPARE(tabs->openStates().first().itemId, b);
    }

    void holdersTellWhatEachNotificationChanged()
    {
        TempHome home;
        DatabaseProvider database;
        // Long enough for a refresh of the tabs to come before the watch delivers the same writes.
        database.db->setDeliveryInterval(std::chrono::seconds(2));
        SessionManager settings;
        AppProviders providers({.database = &database, .sessionManager = &settings});
        ItemsNotifier *items = providers.get<ItemsNotifier>();
        OpenStatesNotifier *tabs = providers.get<OpenStatesNotifier>();
        PatchedRows<Item> itemRows;
        PatchedRows<OpenState> tabRows;
        // Each change signal patches the local rows from lastChange, so any delta that disagrees
        // with the list shows up as a fault.
        connect(items, &ListNotifierBase::changed, this, [&] { itemRows.follow(*items, items->items()); });
        connect(tabs, &ListNotifierBase::changed, this, [&] { tabRows.follow(*tabs, tabs->openStates()); });

        const qint64 ws = runTask(database.workspaceRepo->insert(QStringLiteral("Home")));
        const qint64 a =
            runTask(database.itemRepo->insert(QStringLiteral("A"), QStringLiteral("https://a"), ws));
        const qint64 b =
            runTask(database.itemRepo->insert(QStringLiteral("B"), QStringLiteral("https://b"), ws));
        QTRY_COMPARE(items->items().size(), 2);
        // b's insertion appears in the last delta. a may have come in an earlier one.
        QVERIFY(items->lastChange().inserted.contains(b));

        runTask(database.itemRepo->updateItem(a, QStringLiteral("A2")));
        // A rename shows up as one update and nothing else.
        QTRY_COMPARE(items->lastChange().updated, QList<qint64>{a});
        QVERIFY(items->lastChange().inserted.isEmpty() && items->lastChange().removed.isEmpty());

        // The refresh after a reorder lists the new tabs before the watch delivers them: the watch's
        // delivery must not insert them a second time.
        runTask(database.openStateRepo->openPermanent(ws, a));
        runTask(database.openStateRepo->openPermanent(ws, b));
        runTask(database.openStateRepo->reorderByItemIds({b, a}));
        QTRY_COMPARE(tabs->openStates().size(), 2);
        runTask(database.openStateRepo->close(a));
        runTask(database.itemRepo->remove(b)); // its tab goes through the database
        QTRY_VERIFY(tabs->openStates().isEmpty() && items->items().size() == 1);
        // Removing b is reported to the items holder as one removal.
        QTRY_COMPARE(items->lastChange().removed, QList<qint64>{b});

        // A fault here means some delta inserted a row twice, or removed or updated a row that was
        // not there. A mismatch means the patched rows drifted from the list.
        QVERIFY2(itemRows.faults.isEmpty(), qPrintable(itemRows.faults.join(QStringLiteral("; "))));
        QVERIFY2(tabRows.faults.isEmpty(), qPrintable(tabRows.faults.join(QStringLiteral("; "))));
        QVERIFY(itemRows.matches(items->items()));
        QVERIFY(tabRows.matches(tabs->openStates()));
    }
};

QTEST_GUILESS_MAIN(StateTest)
#include "holders_test.moc"
