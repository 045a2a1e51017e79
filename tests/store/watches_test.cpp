#include "storetesting.h"

#include "support/temphome.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<qsizetype> sizes(const QList<QList<Workspace>> &deliveries)
{
    QList<qsizetype> result;
    for (const auto &list : deliveries)
        result.append(list.size());
    return result;
}

WatchSubscription watchWorkspaces(AppDatabase &db, Deliveries<QList<Workspace>> &log)
{
    return db.workspaces.watch({}, "sort_order ASC", log.callback());
}

} // namespace

class WatchesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversAtOnceAndAfterEveryWrite()
    {
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log);
        QCOMPARE(log.values.size(), 0); // never from inside watch() itself
        QCOMPARE(log.waitForCount(1).size(), 0);

        const qint64 id = runTask(db.workspaces.insert({.name = u"B"_s, .sortOrder = 2000}));
        QCOMPARE(log.waitForCount(2).size(), 1);
        runTask(db.workspaces.insert({.name = u"A"_s, .sortOrder = 1000}));
        const QList<Workspace> two = log.waitForCount(3);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[0].name, u"A"_s);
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

        runTask(db.workspaces.remove(Where::id(workspace)));
        QCOMPARE(tabs.waitForCount(2).size(), 0);
    }

    void transactionDeliversOnceAfterCommit()
    {
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log);
        log.waitForCount(1);

        runTask(db.transaction(
            [](SQLite::Database &c) {
                for (int i = 1; i <= 3; ++i)
                    insertRow(c, WorkspacesCompanion{.name = u"W%1"_s.arg(i), .sortOrder = i * 1000});
            },
            Table::workspaces));
        log.waitForCount(2);
        runTask(db.workspaces.insert({.name = u"W4"_s, .sortOrder = 4000}));
        log.waitForCount(3);
        // No list with one or two of the three, and no repeat.
        QCOMPARE(sizes(log.values), (QList<qsizetype>{0, 3, 4}));
    }

    void rolledBackTransactionDeliversNothing()
    {
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log);
        log.waitForCount(1);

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
        QCOMPARE(sizes(log.values), (QList<qsizetype>{0, 1}));
        QCOMPARE(log.values.last()[0].name, u"Kept"_s);
    }

    void writesBeforeARerunShareIt()
    {
        TempHome home;
        AppDatabase db;
        Deliveries<QList<Workspace>> log;
        const WatchSubscription watch = watchWorkspaces(db, log);
        log.waitForCount(1);

        // All five are queued on the worker before any completion reaches the event loop.
        std::vector<QCoro::Task<qint64>> writes;
        for (int i = 0; i < 5; ++i)
            writes.push_back(db.workspaces.insert({.name = u"W%1"_s.arg(i)}));
        for (auto &write : writes)
            runTask(std::move(write));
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
        QCOMPARE(stopped.values.size(), 1);
    }

    void watchOneFollowsItsRow()
    {
        TempHome home;
        AppDatabase db;
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        const qint64 id = runTask(db.items.insert({.workspaceId = workspace, .title = u"old"_s}));
        Deliveries<std::optional<Item>> log;
        const WatchSubscription watch = db.items.watchOne(Where::id(id), log.callback());
        QCOMPARE(log.waitForCount(1)->title, u"old"_s);
        runTask(db.items.update({.title = u"new"_s}, Where::id(id)));
        QCOMPARE(log.waitForCount(2)->title, u"new"_s);
        runTask(db.items.remove(Where::id(id)));
        QCOMPARE(log.waitForCount(3), std::nullopt);
    }

    void failuresGoToTheErrorHandler()
    {
        TempHome home;
        AppDatabase db;
        DeliverySignal failed;
        QString message;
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
        QSignalSpy spy(&failed, &DeliverySignal::delivered);
        QVERIFY(spy.wait());
        QCOMPARE(message, u"no such table: missing_table"_s);
    }

    void databaseMayGoFirst()
    {
        TempHome home;
        Deliveries<QList<Workspace>> log;
        WatchSubscription watch;
        {
            AppDatabase db;
            watch = watchWorkspaces(db, log);
            log.waitForCount(1);
            runTask(db.workspaces.insert({.name = u"A"_s})); // its rerun may still be pending
        }
        QVERIFY(!watch.isActive());
        watch.cancel();
    }
};

QTEST_GUILESS_MAIN(WatchesTest)
#include "watches_test.moc"
