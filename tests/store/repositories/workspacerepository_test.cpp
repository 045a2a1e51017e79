/*
 * Exercises WorkspaceRepository against a real AppDatabase inside a temporary home. Each test
 * builds its own Fixture, writes through the repository, reads back with getById or getAll, and
 * checks the sync changes reported through onSyncChange, which SyncRecorder keeps in order. Sort
 * orders come in steps of 1000, and reported data is compared as dumped JSON text, so its key
 * order counts. Some tests change the database behind the repository's back (dropping sync ids,
 * zeroing update stamps, adding a temporary trigger) to reach states the repository does not make
 * itself.
 */
#include "store/repositories/workspacerepository.h"

#include "support/temphome.h"
#include "syncrecorder.h"
#include "workspacegrouptesting.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Fixture {
    TempHome home;
    AppDatabase db;
    WorkspaceRepository repo{&db};
    SyncRecorder recorder;

    // With the recorder installed here, each test also sees the create changes of its own setup
    // inserts, which is why many tests clear or take them before checking.
    Fixture() { repo.onSyncChange = recorder.callback(); }

    // Returns the ids in insertion order; as each insert goes last, in an empty table ids[i] gets
    // sort order (i + 1) * 1000, which the reorder checks rely on.
    QList<qint64> insertWorkspaces(int count)
    {
        QList<qint64> ids;
        for (int i = 1; i <= count; ++i)
            ids.append(runTask(repo.insert(u"W%1"_s.arg(i))));
        return ids;
    }

    qint64 sortOrderOf(qint64 id) { return runTask(repo.getById(id))->sortOrder; }

    // Clears sync_id through the table access, not the repository, so nothing is reported and the
    // record stays otherwise intact.
    void dropSyncId(qint64 id)
    {
        runTask(db.workspaces.update({.syncId = std::optional<QString>()}, Where::id(id)));
    }
};

} // namespace

class WorkspaceRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new workspace goes 1000 past the largest sort order, gets a version-4 UUID as sync id, and
    // reports a create with name, icon and sort_order in that key order.
    void insertGoesLastAndReportsCreate()
    {
        Fixture f;
        const qint64 first = runTask(f.repo.insert(u"Home"_s));
        const qint64 second = runTask(f.repo.insert(u"Work"_s));
        QCOMPARE(f.sortOrderOf(first), 1000);
        QCOMPARE(f.sortOrderOf(second), 2000);

        QCOMPARE(f.recorder.changes.size(), 2);
        const auto &created = f.recorder.changes[0];
        const Workspace stored = *runTask(f.repo.getById(first));
        QCOMPARE(created.entityType, u"workspace"_s);
        QCOMPARE(created.action, u"create"_s);
        QVERIFY2(isSyncId(created.syncId), qPrintable(created.syncId));
        QCOMPARE(stored.syncId, created.syncId);
        QCOMPARE(stored.icon, std::nullopt);
        QCOMPARE(created.data.dump(), R"({"name":"Home","icon":null,"sort_order":1000})");
        QCOMPARE(f.recorder.changes[1].data.dump(), R"({"name":"Work","icon":null,"sort_order":2000})");
        QVERIFY(f.recorder.changes[1].syncId != created.syncId);

        // The largest remaining sort order counts, not the number of workspaces.
        QCOMPARE(runTask(f.repo.remove(first)), 1);
        // With Home (1000) removed only Work (2000) is left: counting workspaces would give 2000
        // again, taking the largest gives 3000.
        const qint64 third = runTask(f.repo.insert(u"Later"_s));
        QCOMPARE(f.sortOrderOf(third), 3000);
    }

    // Length checks reject an empty name on insert and a 256-character name on rename; the text
    // comes from the thrown exception, and neither the table nor the recorder changes.
    void invalidNamesWriteAndReportNothing()
    {
        Fixture f;
        QVERIFY(errorOf(f.repo.insert(QString())).contains(u"Must at least be 1 characters long."_s));
        QVERIFY(runTask(f.repo.getAll()).isEmpty());

        const qint64 id = runTask(f.repo.insert(u"Home"_s));
        f.recorder.changes.clear();
        QVERIFY(errorOf(f.repo.rename(id, QString(256, u'x')))
                    .contains(u"Must at most be 255 characters long."_s));
        QCOMPARE(runTask(f.repo.getById(id))->name, u"Home"_s);
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // Zeroed stamps make the rename's own stamp visible. An update reports only the changed field,
    // and renaming to the same name is neither skipped nor left unreported.
    void renameStampsAndReports()
    {
        Fixture f;
        const qint64 id = runTask(f.repo.insert(u"Home"_s));
        const QString syncId = f.recorder.changes.takeFirst().syncId;
        clearUpdateStamps(f.db);

        runTask(f.repo.rename(id, u"Büro"_s));
        const Workspace renamed = *runTask(f.repo.getById(id));
        QCOMPARE(renamed.name, u"Büro"_s);
        QVERIFY(isStamped(renamed.updatedAt));
        // The same name again is still written and reported.
        runTask(f.repo.rename(id, u"Büro"_s));

        QCOMPARE(f.recorder.changes.size(), 2);
        for (const auto &change : f.recorder.changes) {
            QCOMPARE(change.entityType, u"workspace"_s);
            QCOMPARE(change.syncId, syncId);
            QCOMPARE(change.action, u"update"_s);
            QCOMPARE(change.data.dump(), R"({"name":"Büro"})");
        }
    }

    // Positions index the nine inserted workspaces, whose sort orders run 1000 to 9000. A listed
    // workspace gets 1000 times its place in the list, so 7, 3 and 9 get 1000, 2000 and 3000. In
    // the second row 3 still moves to 2000 but, lacking a sync id, is not reported; in the third,
    // 42 matches no row, yet 9 keeps third place and 3000.
    void reorder_data()
    {
        QTest::addColumn<QList<int>>("order");         // positions (1-based) of the nine workspaces
        QTest::addColumn<QList<int>>("withoutSyncId"); // positions whose sync id is dropped first
        QTest::addColumn<QList<int>>("reported");      // positions reported, in order
        QTest::addColumn<QList<int>>("reportedOrders");

        QTest::addRow("all with sync ids")
            << QList{7, 3, 9} << QList<int>{} << QList{7, 3, 9} << QList{1000, 2000, 3000};
        QTest::addRow("one without sync id")
            << QList{7, 3, 9} << QList{3} << QList{7, 9} << QList{1000, 3000};
        QTest::addRow("a missing id") << QList{7, 42, 9} << QList<int>{} << QList{7, 9} << QList{1000, 3000};
    }

    void reorder()
    {
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, withoutSyncId);
        QFETCH(QList<int>, reported);
        QFETCH(QList<int>, reportedOrders);

        Fixture f;
        const QList<qint64> ids = f.insertWorkspaces(9);
        QMap<qint64, QString> syncIds;
        // Inserts report in order, so changes[i] carries the sync id of ids[i]; they are kept here
        // before the list is cleared.
        for (int i = 0; i < 9; ++i)
            syncIds[ids[i]] = f.recorder.changes[i].syncId;
        f.recorder.changes.clear();
        for (int position : withoutSyncId)
            f.dropSyncId(ids[position - 1]);
        clearUpdateStamps(f.db);
        // Position 42 names no workspace.
        const auto idAt = [&](int position) { return position <= 9 ? ids[position - 1] : qint64(position); };

        QList<qint64> listed;
        for (int position : order)
            listed.append(idAt(position));
        runTask(f.repo.reorder(listed));

        for (int i = 0; i < 9; ++i) {
            const Workspace workspace = *runTask(f.repo.getById(ids[i]));
            const qsizetype index = order.indexOf(i + 1);
            // Listed workspaces get (index + 1) * 1000 and a fresh stamp; others keep (i + 1) *
            // 1000 unstamped. With order 7, 3, 9, workspace 1 keeps 1000 while workspace 7 also
            // becomes 1000, so a partial reorder can leave equal sort orders.
            QCOMPARE(workspace.sortOrder, index >= 0 ? (index + 1) * 1000 : (i + 1) * 1000);
            QCOMPARE(isStamped(workspace.updatedAt), index >= 0);
        }
        QCOMPARE(f.recorder.changes.size(), reported.size());
        for (qsizetype i = 0; i < reported.size(); ++i) {
            const auto &change = f.recorder.changes[i];
            QCOMPARE(change.syncId, syncIds[idAt(reported[i])]);
            QCOMPARE(change.action, u"update"_s);
            QCOMPARE(change.data.dump(), u"{\"sort_order\":%1}"_s.arg(reportedOrders[i]).toStdString());
        }
    }

    // The temporary trigger aborts any sort_order update of row id 3, the third workspace in this
    // fresh table. Listed last, it fails after two updates were written; the checks require all
    // three orders to stay as they were and nothing to be reported.
    void failingReorderRollsBack()
    {
        Fixture f;
        const QList<qint64> ids = f.insertWorkspaces(3);
        f.recorder.changes.clear();
        // The last update of the list fails after the first two were written.
        runTask(f.db.execute("CREATE TEMP TRIGGER refuse_third BEFORE UPDATE OF sort_order ON workspaces "
                             "WHEN NEW.id = 3 BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));

        QVERIFY(errorOf(f.repo.reorder({ids[1], ids[0], ids[2]})).contains(u"refused by the test"_s));
        QCOMPARE(f.sortOrderOf(ids[0]), 1000);
        QCOMPARE(f.sortOrderOf(ids[1]), 2000);
        QCOMPARE(f.sortOrderOf(ids[2]), 3000);
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // getAll lists by sort order rather than by id, and getById of an absent id yields an empty
    // optional rather than an error.
    void getAllFollowsSortOrder()
    {
        Fixture f;
        const QList<qint64> ids = f.insertWorkspaces(3);
        runTask(f.repo.reorder({ids[2], ids[0], ids[1]}));
        QList<qint64> got;
        for (const Workspace &workspace : runTask(f.repo.getAll()))
            got.append(workspace.id);
        QCOMPARE(got, (QList<qint64>{ids[2], ids[0], ids[1]}));
        QCOMPARE(runTask(f.repo.getById(42)), std::nullopt);
    }

    // Removing a workspace takes its groups, child group included, its items and their open
    // states, while the other workspace's item stays. Only the workspace is reported, once, with
    // empty data, although group, item and open state carry sync ids of their own.
    void deleteRemovesContentsAndReportsOnce()
    {
        Fixture f;
        const qint64 id = runTask(f.repo.insert(u"Home"_s));
        const qint64 kept = runTask(f.repo.insert(u"Kept"_s));
        const QString syncId = f.recorder.changes.first().syncId;
        f.recorder.changes.clear();
        const qint64 group =
            runTask(f.db.groups.insert({.workspaceId = id, .syncId = u"g"_s, .name = u"G"_s}));
        runTask(f.db.groups.insert({.workspaceId = id, .parentGroupId = group, .name = u"Child"_s}));
        const qint64 item =
            runTask(f.db.items.insert({.workspaceId = id, .groupId = group, .syncId = u"i"_s}));
        runTask(f.db.openStates.insert({.workspaceId = id, .itemId = item, .syncId = u"o"_s}));
        const qint64 keptItem = runTask(f.db.items.insert({.workspaceId = kept}));

        QCOMPARE(runTask(f.repo.remove(id)), 1);
        QCOMPARE(runTask(f.db.groups.select()).size(), 0);
        const QList<Item> items = runTask(f.db.items.select());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].id, keptItem);
        QCOMPARE(runTask(f.db.openStates.select()).size(), 0);

        QCOMPARE(f.recorder.changes.size(), 1);
        QCOMPARE(f.recorder.changes[0].entityType, u"workspace"_s);
        QCOMPARE(f.recorder.changes[0].syncId, syncId);
        QCOMPARE(f.recorder.changes[0].action, u"delete"_s);
        QCOMPARE(f.recorder.changes[0].data.dump(), "{}");
    }

    // Rename, reorder and remove of absent ids are not errors: nothing is written, remove returns
    // 0 rows, and the existing workspace keeps its name, order and zeroed stamp.
    void missingIdsChangeAndReportNothing()
    {
        Fixture f;
        const qint64 id = runTask(f.repo.insert(u"Home"_s));
        f.recorder.changes.clear();
        clearUpdateStamps(f.db);

        runTask(f.repo.rename(42, u"Other"_s));
        runTask(f.repo.reorder({42, 43}));
        QCOMPARE(runTask(f.repo.remove(42)), 0);

        const Workspace unchanged = *runTask(f.repo.getById(id));
        QCOMPARE(unchanged.name, u"Home"_s);
        QCOMPARE(unchanged.sortOrder, 1000);
        QVERIFY(!isStamped(unchanged.updatedAt));
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void recordsWithoutSyncIdAreWrittenButNotReported()
    {
        Fixture f;
        const qint64 id = runTask(f.repo.insert(u"Old"_s));
        f.dropSyncId(id);
        f.recorder.changes.clear();

        runTask(f.repo.rename(id, u"Renamed"_s));
        QCOMPARE(runTask(f.repo.getById(id))->name, u"Renamed"_s);
        QCOMPARE(runTask(f.repo.remove(id)), 1);
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // An empty callback stops neither writes nor sync id generation. Reordering to 3, 2, 1 gives
    // ids[2] 1000, ids[1] 2000 and ids[0] 3000; removing ids[1] leaves ids[2] first and the
    // renamed ids[0] second at 3000.
    void withoutCallbackEverythingIsWrittenAndNothingReported()
    {
        Fixture f;
        f.repo.onSyncChange = {};
        const QList<qint64> ids = f.insertWorkspaces(3);
        runTask(f.repo.rename(ids[0], u"Renamed"_s));
        runTask(f.repo.reorder({ids[2], ids[1], ids[0]}));
        QCOMPARE(runTask(f.repo.remove(ids[1])), 1);

        const QList<Workspace> all = runTask(f.repo.getAll());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].id, ids[2]);
        QCOMPARE(all[1].name, u"Renamed"_s);
        QCOMPARE(all[1].sortOrder, 3000);
        QVERIFY(isSyncId(*all[0].syncId));
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void callbackIsReadAfterTheWrite_data()
    {
        QTest::addColumn<bool>("installedAtStart");
        QTest::addColumn<bool>("installedDuringWrite");
        QTest::addRow("installed while writing") << false << true;
        QTest::addRow("removed while writing") << true << false;
    }

    // The callback is looked up when the write completes, not when rename is called, so only
    // installedDuringWrite decides whether the rename is reported.
    void callbackIsReadAfterTheWrite()
    {
        QFETCH(bool, installedAtStart);
        QFETCH(bool, installedDuringWrite);
        Fixture f;
        const qint64 id = runTask(f.repo.insert(u"Home"_s));
        f.recorder.changes.clear();
        const SyncChangeCallback callback = f.recorder.callback();

        f.repo.onSyncChange = installedAtStart ? callback : SyncChangeCallback();
        // The task runs up to its first wait here, then the callback changes before the write completes.
        auto renaming = f.repo.rename(id, u"Renamed"_s);
        f.repo.onSyncChange = installedDuringWrite ? callback : SyncChangeCallback();
        runTask(std::move(renaming));

        QCOMPARE(runTask(f.repo.getById(id))->name, u"Renamed"_s);
        QCOMPARE(f.recorder.changes.size(), installedDuringWrite ? 1 : 0);
    }

    // The first delivery of watchAll arrives later through the event loop and is the empty list;
    // writes then bring redeliveries in sort order.
    void watchAllRedeliversInSortOrder()
    {
        Fixture f;
        QList<QList<Workspace>> deliveries;
        const WatchSubscription watch =
            f.repo.watchAll([&](const QList<Workspace> &list) { deliveries.append(list); });
        QTRY_COMPARE(deliveries.size(), 1);
        QVERIFY(deliveries[0].isEmpty());

        const QList<qint64> ids = f.insertWorkspaces(2);
        runTask(f.repo.reorder({ids[1], ids[0]}));
        // Only the latest delivery is checked, so the wait holds however many intermediate lists
        // arrive.
        QTRY_VERIFY(!deliveries.isEmpty() && deliveries.last().size() == 2 &&
                    deliveries.last()[0].id == ids[1]);
        QCOMPARE(deliveries.last()[1].id, ids[0]);
    }
};

QTEST_GUILESS_MAIN(WorkspaceRepositoryTest)
#include "workspacerepository_test.moc"
