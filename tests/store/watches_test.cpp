/*
 * Tests how watches on the app database deliver results: a first delivery comes soon after
 * subscribing, and more follow after the writes that change what is watched. Each Deliveries log
 * records every value it receives and can wait until it holds a given count. Most tests run twice
 * through addKinds, once with a patched whole-table watch and once with a re-read query. Each test
 * uses its own TempHome and AppDatabase, awaits writes with runTask, and checks the history of
 * deliveries. The cases cover commit, rollback, merged writes, cancelling, row watches, cascades,
 * errors, and a database destroyed before its subscription.
 */
#include "storetesting.h"

#include "support/temphome.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

// The two ways to follow a whole table: patched from the rows each write changed, or read whole.
enum class Kind { patched, reread };
Q_DECLARE_METATYPE(Kind)

namespace {

// Turns a delivery history into list lengths so it can be checked in one QCOMPARE; deliveries of
// 0, 3 and 4 rows give {0, 3, 4}.
QList<qsizetype> sizes(const QList<QList<Workspace>> &deliveries)
{
    QList<qsizetype> result;
    for (const auto &list : deliveries)
        result.append(list.size());
    return result;
}

// The reread kind queries with an empty filter ordered by sort_order. The patched kind uses
// watchAll and drops the ListDelta. Both kinds feed plain lists into the same log, so one test
// body checks either.
WatchSubscription watchWorkspaces(AppDatabase &db, Deliveries<QList<Workspace>> &log,
                                  Kind kind = Kind::patched)
{
    if (kind == Kind::reread)
        return db.workspaces.watch({}, "sort_order ASC", log.callback());
    return db.workspaces.watchAll(
        [onData = log.callback()](const QList<Workspace> &list, const ListDelta &) { onData(list); });
}

// One data row per Kind, so every _data slot that calls this runs its test once for each kind.
void addKinds()
{
    QTest::addColumn<Kind>("kind");
    QTest::addRow("whole table, patched") << Kind::patched;
    QTest::addRow("query read again") << Kind::reread;
}

} // namespace

class WatchesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversAtOnceAndAfterEveryWrite_data() { addKinds(); }

    void deliversAtOnceAndAfterEveryWrite()
    {
        QFETCH(Kind, kind);
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log, kind);
        QCOMPARE(log.values.size(), 0); // never from inside watch() itself
        // The first delivery holds the still empty table, so entry 1 is a list of size 0.
        QCOMPARE(log.waitForCount(1).size(), 0);

        // B gets sortOrder 2000 and A gets 1000, so after both inserts A sorts first as two[0] and
        // B sits at index 1.
        const qint64 id = runTask(db.workspaces.insert({.name = u"B"_s, .sortOrder = 2000}));
        QCOMPARE(log.waitForCount(2).size(), 1);
        runTask(db.workspaces.insert({.name = u"A"_s, .sortOrder = 1000}));
        const QList<Workspace> two = log.waitForCount(3);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[0].name, u"A"_s);
        // Only the name is set, so B keeps sortOrder 2000 and shows up renamed to C, still at
        // index 1, in delivery 4.
        runTask(db.workspaces.update({.name = u"C"_s}, Where::id(id)));
        QCOMPARE(log.waitForCount(4)[1].name, u"C"_s);
        runTask(db.workspaces.remove(Where::id(id)));
        QCOMPARE(log.waitForCount(5).size(), 1);
    }

    void cascadesReachWatchesOfOtherTables()
    {
        TempHome home;
        AppDatabase db;
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        const qint64 item = runTask(db.items.insert({.workspaceId = workspace}));
        runTask(db.openStates.insert({.workspaceId = workspace, .itemId = item}));
        Deliveries<QList<OpenState>> tabs;
        const WatchSubscription watch = db.openStates.watch({}, "sort_order ASC", tabs.callback());
        QCOMPARE(tabs.waitForCount(1).size(), 1);

        // The write names only workspaces, yet the open state goes with its workspace through the
        // cascade, and the openStates watch gets a second, empty delivery.
        runTask(db.workspaces.remove(Where::id(workspace)));
        QCOMPARE(tabs.waitForCount(2).size(), 0);
    }

    void transactionDeliversOnceAfterCommit_data() { addKinds(); }

    void transactionDeliversOnceAfterCommit()
    {
        QFETCH(Kind, kind);
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log, kind);
        log.waitForCount(1);

        // The inserts go straight through the connection c, and Table::workspaces names the table
        // they change. The expected history {0, 3, 4} shows a single delivery for the whole
        // commit.
        runTask(db.transaction(
            [](SQLite::Database &c) {
                for (int i = 1; i <= 3; ++i)
                    insertRow(c, WorkspacesCompanion{.name = u"W%1"_s.arg(i), .sortOrder = i * 1000});
            },
            Table::workspaces));
        log.waitForCount(2);
        // A later write shows that no repeat of the commit's delivery is still pending, since a
        // repeat would make entry 3 hold 3 rows rather than 4.
        runTask(db.workspaces.insert({.name = u"W4"_s, .sortOrder = 4000}));
        log.waitForCount(3);
        // No list with one or two of the three, and no repeat.
        QCOMPARE(sizes(log.values), (QList<qsizetype>{0, 3, 4}));
    }

    void rolledBackTransactionDeliversNothing_data() { addKinds(); }

    void rolledBackTransactionDeliversNothing()
    {
        QFETCH(Kind, kind);
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log, kind);
        log.waitForCount(1);

        // The second insert, with a null name, is expected to fail. errorOf then returns a
        // non-empty message, and the transaction rolls back, taking "Lost" with it.
        QVERIFY(!errorOf(db.transaction(
                             [](SQLite::Database &c) {
                                 insertRow(c, WorkspacesCompanion{.name = u"Lost"_s});
                                 insertRow(c, WorkspacesCompanion{.name = QString()});
                             },
                             Table::workspaces))
                     .isEmpty());
        // Lets a rerun that the failure might have scheduled reach the worker before the next write.
        QCoreApplication::processEvents();
        runTask(db.workspaces.insert({.name = u"Kept"_s}));
        log.waitForCount(2);
        // The history {0, 1} holding only "Kept" shows that the rolled-back write neither
        // delivered nor left a row.
        QCOMPARE(sizes(log.values), (QList<qsizetype>{0, 1}));
        QCOMPARE(log.values.last()[0].name, u"Kept"_s);
    }

    void writesBeforeARerunShareIt_data() { addKinds(); }

    void writesBeforeARerunShareIt()
    {
        QFETCH(Kind, kind);
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log, kind);
        log.waitForCount(1);

        // All five are queued on the worker before any completion reaches the event loop.
        std::vector<QCoro::Task<qint64>> writes;
        for (int i = 0; i < 5; ++i)
            writes.push_back(db.workspaces.insert({.name = u"W%1"_s.arg(i)}));
        // The tasks were all created before this loop, so these awaits only collect results that
        // are already queued.
        for (auto &write : writes)
            runTask(std::move(write));
        // The five inserts share one rerun, so one delivery of 5 rows follows; the history {0, 5,
        // 6} has no partial counts.
        QCOMPARE(log.waitForCount(2).size(), 5);
        runTask(db.workspaces.insert({.name = u"last"_s}));
        log.waitForCount(3);
        QCOMPARE(sizes(log.values), (QList<qsizetype>{0, 5, 6}));
    }

    void cancelledWatchStops()
    {
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> stopped;
        Deliveries<QList<Workspace>> running;
        // Kept non-const so it can be cancelled below.
        WatchSubscription first = watchWorkspaces(db, stopped);
        const WatchSubscription second = watchWorkspaces(db, running);
        stopped.waitForCount(1);
        running.waitForCount(1);
        QVERIFY(first.isActive());

        first.cancel();
        QVERIFY(!first.isActive());
        runTask(db.workspaces.insert({.name = u"A"_s}));
        running.waitForCount(2);
        // A second write and its delivery come after anything the first write could have set off.
        runTask(db.workspaces.insert({.name = u"B"_s}));
        running.waitForCount(3);
        // The stopped log keeps only its first delivery, even though two writes followed the
        // cancel.
        QCOMPARE(stopped.values.size(), 1);
    }

    void watchOneFollowsItsRow()
    {
        TempHome home;
        AppDatabase db;
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        const qint64 id = runTask(db.items.insert({.workspaceId = workspace, .title = u"old"_s}));
        Deliveries<std::optional<Item>> log;
        // watchOne delivers a std::optional that holds the matching row, or std::nullopt once the
        // row is gone.
        const WatchSubscription watch = db.items.watchOne(Where::id(id), log.callback());
        QCOMPARE(log.waitForCount(1)->title, u"old"_s);
        runTask(db.items.update({.title = u"new"_s}, Where::id(id)));
        QCOMPARE(log.waitForCount(2)->title, u"new"_s);
        runTask(db.items.remove(Where::id(id)));
        QCOMPARE(log.waitForCount(3), std::nullopt);
    }

    void watchRowFollowsOnlyItsRow()
    {
        TempHome home;
        AppDatabase db;
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        const qint64 id = runTask(db.items.insert({.workspaceId = workspace, .title = u"old"_s}));
        const qint64 other = runTask(db.items.insert({.workspaceId = workspace, .title = u"other"_s}));
        const qint64 tab = runTask(db.openStates.insert({.workspaceId = workspace, .itemId = id}));
        Deliveries<std::optional<Item>> log;
        Deliveries<std::optional<OpenState>> tabLog;
        // Follows a single row by id; the tab watch beside it follows an open state in another
        // table.
        const WatchSubscription watch = db.items.watchRow(id, log.callback());
        const WatchSubscription tabWatch = db.openStates.watchRow(tab, tabLog.callback());
        QCOMPARE(log.waitForCount(1)->title, u"old"_s);
        tabLog.waitForCount(1);

        // Other rows of the table, and a declared write that touches no row.
        runTask(db.items.update({.title = u"changed"_s}, Where::id(other)));
        runTask(db.items.insert({.workspaceId = workspace}));
        runTask(db.items.remove(Where::id(other)));
        // id + 1000 matches no row, so this declared write changes nothing the row watch follows.
        runTask(db.items.update({.title = u"nobody"_s}, Where::id(id + 1000)));
        runTask(db.items.update({.title = u"new"_s}, Where::id(id)));
        QCOMPARE(log.waitForCount(2)->title, u"new"_s);
        // None of the items writes reached the open state, so the tab watch still holds only its
        // first delivery.
        QCOMPARE(tabLog.values.size(), 1);

        // Gone through a cascade: the workspace takes its items, and the item its tab.
        runTask(db.workspaces.remove(Where::id(workspace)));
        QCOMPARE(log.waitForCount(3), std::nullopt);
        QCOMPARE(tabLog.waitForCount(2), std::nullopt);
        // Exactly three deliveries: none of the four writes to other rows, or to no row, set off a
        // delivery.
        QCOMPARE(log.values.size(), 3);
    }

    void failuresGoToTheErrorHandler()
    {
        TempHome home;
        AppDatabase db;
        DeliverySignal failed;
        QString message;
        // Arguments are the table, a query run on the connection, a delivery callback, and an
        // error callback. The query on a missing table throws DatabaseException, whose message is
        // saved. Emitting failed lets the test wait on a spy, and QFAIL fails the test if a value
        // is ever delivered.
        const WatchSubscription watch = db.watch(
            Table::items, [](SQLite::Database &c) { return queryValue(c, "SELECT * FROM missing_table"); },
            [](const QVariant &) { QFAIL("delivered despite the error"); },
            [&](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const DatabaseException &e) {
                    message = e.message();
                }
                Q_EMIT failed.delivered();
            });
        // The spy can be made after the watch because delivery never happens inside watch()
        // itself.
        QSignalSpy spy(&failed, &DeliverySignal::delivered);
        QVERIFY(spy.wait());
        QCOMPARE(message, u"no such table: missing_table"_s);
    }

    void databaseMayGoFirst()
    {
        TempHome home;
        Deliveries<QList<Workspace>> log;
        // Declared outside the inner scope so that the subscription outlives the database.
        WatchSubscription watch;
        {
            AppDatabase db;
            watch = watchWorkspaces(db, log);
            log.waitForCount(1);
            runTask(db.workspaces.insert({.name = u"A"_s})); // its rerun may still be pending
        }
        // Once the database is gone, the subscription reports inactive, and cancel is still called
        // on it afterwards.
        QVERIFY(!watch.isActive());
        watch.cancel();
    }
};

// Runs the tests inside a QCoreApplication, whose event loop the waits and processEvents need.
QTEST_GUILESS_MAIN(WatchesTest)
#include "watches_test.moc"
