/*
 * Exercises GroupRepository against a real AppDatabase in a temporary home. Each test builds a
 * Fixture, or the Tree of two workspaces, through the raw table helpers (db.workspaces, db.groups,
 * db.items), calls one repository method, and then checks both the stored rows and the sync
 * reports that the SyncRecorder gathered through onSyncChange. Writes made by the helpers bypass
 * the repository, so only repository calls produce reports. Several tests clear the update stamps
 * first, so that isStamped shows exactly which rows a call touched. Failure cases name missing ids
 * or install temporary triggers, then check that rows and reports are unchanged.
 */
#include "store/repositories/grouprepository.h"

#include "support/temphome.h"
#include "syncrecorder.h"
#include "workspacegrouptesting.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace Qt::StringLiterals;

namespace {

// Members are built in declaration order: home before db, and db before repo, which holds a
// pointer to db. Destruction runs in the reverse order.
struct Fixture {
    TempHome home;
    AppDatabase db;
    GroupRepository repo{&db};
    SyncRecorder recorder;

    // Every report the repository makes from here on is collected in recorder.changes.
    Fixture() { repo.onSyncChange = recorder.callback(); }

    // Inserts straight into the table, so no report is made. runTask waits for the task and
    // returns the new row id.
    qint64 workspace(const QString &name, std::optional<QString> syncId)
    {
        return runTask(db.workspaces.insert({.name = name, .syncId = std::move(syncId)}));
    }

    // Every group gets the name G. The sort order is stored exactly as given, so tests can set up
    // precise neighbours.
    qint64 group(qint64 workspaceId, std::optional<qint64> parent, qint64 sortOrder,
                 std::optional<QString> syncId = std::nullopt)
    {
        return runTask(db.groups.insert({.workspaceId = workspaceId,
                                         .parentGroupId = parent,
                                         .syncId = std::move(syncId),
                                         .name = u"G"_s,
                                         .sortOrder = sortOrder}));
    }

    qint64 item(qint64 workspaceId, std::optional<qint64> groupId)
    {
        return runTask(db.items.insert({.workspaceId = workspaceId, .groupId = groupId}));
    }

    // Dereferences the optional without checking, so use it only for ids that still exist.
    Group get(qint64 id) { return *runTask(repo.getById(id)); }
};

// Two workspaces with nested groups and items, named as below.
//   w1: A (top, 1000) with K (1000) and item i4; G (top, 2000) with items i1, i2 and C (1000) with item i3
//   w2: B (top, 4000) with D (7000)
struct Tree : Fixture {
    // Members initialise in this order, so the workspaces exist before any group, and each parent
    // group exists before its children and items.
    qint64 w1 = workspace(u"One"_s, u"sync-w1"_s);
    qint64 w2 = workspace(u"Two"_s, u"sync-w2"_s);
    qint64 a = group(w1, std::nullopt, 1000, u"sync-a"_s);
    qint64 g = group(w1, std::nullopt, 2000, u"sync-g"_s);
    qint64 c = group(w1, g, 1000, u"sync-c"_s);
    qint64 k = group(w1, a, 1000, u"sync-k"_s);
    qint64 b = group(w2, std::nullopt, 4000, u"sync-b"_s);
    qint64 d = group(w2, b, 7000, u"sync-d"_s);
    qint64 i1 = item(w1, g);
    qint64 i2 = item(w1, g);
    qint64 i3 = item(w1, c);
    qint64 i4 = item(w1, a);

    // Maps the names used in data rows to ids. An unknown name yields 0, the default that
    // QHash::value returns.
    qint64 byName(const QString &name) const
    {
        const QHash<QString, qint64> ids{{u"w1"_s, w1}, {u"w2"_s, w2}, {u"A"_s, a}, {u"G"_s, g},
                                         {u"C"_s, c},   {u"K"_s, k},   {u"B"_s, b}, {u"D"_s, d}};
        return ids.value(name);
    }
};

} // namespace

class GroupRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both rows expect sort order 6000. They differ only in whether workspace_sync_id is reported
    // as a string or as null.
    void insertGoesLastAmongTopLevelGroups_data()
    {
        QTest::addColumn<std::optional<QString>>("workspaceSyncId");
        QTest::addColumn<QString>("expectedData");
        QTest::addRow("workspace with sync id")
            << std::optional<QString>(u"sync-w"_s)
            << uR"({"workspace_sync_id":"sync-w","parent_group_sync_id":null,"name":"Docs","sort_order":6000})"_s;
        QTest::addRow("workspace without sync id")
            << std::optional<QString>()
            << uR"({"workspace_sync_id":null,"parent_group_sync_id":null,"name":"Docs","sort_order":6000})"_s;
    }

    // The new group is placed 1000 past the largest top-level sort order in its own workspace:
    // 5000 gives 6000. The nested 9000 and the other workspace's 8000 are ignored.
    void insertGoesLastAmongTopLevelGroups()
    {
        QFETCH(std::optional<QString>, workspaceSyncId);
        QFETCH(QString, expectedData);
        Fixture f;
        const qint64 w = f.workspace(u"Home"_s, workspaceSyncId);
        const qint64 top = f.group(w, std::nullopt, 1000);
        f.group(w, std::nullopt, 5000);
        f.group(w, top, 9000); // nested groups do not count
        const qint64 other = f.workspace(u"Other"_s, std::nullopt);
        f.group(other, std::nullopt, 8000); // nor do other workspaces

        const qint64 id = runTask(f.repo.insert(w, u"Docs"_s));
        const Group created = f.get(id);
        QCOMPARE(created.workspaceId, w);
        QCOMPARE(created.parentGroupId, std::nullopt);
        QCOMPARE(created.sortOrder, 6000);
        QCOMPARE(created.name, u"Docs"_s);

        // Exactly one create report is expected. Its sync id must be freshly generated and must
        // equal the sync id stored on the row.
        QCOMPARE(f.recorder.changes.size(), 1);
        const auto &change = f.recorder.changes[0];
        QCOMPARE(change.entityType, u"group"_s);
        QCOMPARE(change.action, u"create"_s);
        QVERIFY2(isSyncId(change.syncId), qPrintable(change.syncId));
        QCOMPARE(created.syncId, change.syncId);
        QCOMPARE(QString::fromStdString(change.data.dump()), expectedData);

        // The first group of an empty workspace gets 1000.
        QCOMPARE(f.get(runTask(f.repo.insert(other, u"First"_s))).sortOrder, 9000);
        // Other already holds a top-level group at 8000, which is why its insert above gets 9000.
        const qint64 empty = f.workspace(u"Empty"_s, std::nullopt);
        QCOMPARE(f.get(runTask(f.repo.insert(empty, u"First"_s))).sortOrder, 1000);
    }

    // One row fails on the foreign key, because w + 100 names no workspace. The other fails name
    // validation. The error text is matched by substring.
    void failedInsertWritesAndReportsNothing_data()
    {
        QTest::addColumn<bool>("missingWorkspace");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addRow("missing workspace") << true << u"Docs"_s << u"FOREIGN KEY constraint failed"_s;
        QTest::addRow("empty name") << false << QString() << u"Must at least be 1 characters long."_s;
    }

    void failedInsertWritesAndReportsNothing()
    {
        QFETCH(bool, missingWorkspace);
        QFETCH(QString, name);
        QFETCH(QString, error);
        Fixture f;
        const qint64 w = f.workspace(u"Home"_s, u"sync-w"_s);
        // errorOf runs the task and returns its error message. The failure must leave no group row
        // and no report.
        const QString message = errorOf(f.repo.insert(missingWorkspace ? w + 100 : w, name));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY(runTask(f.db.groups.select()).isEmpty());
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void renameStampsAndReports()
    {
        Tree t;
        // Stamps are cleared first, so only the renamed group C shows a fresh updatedAt and its
        // parent G does not.
        clearUpdateStamps(t.db);
        runTask(t.repo.rename(t.c, u"Reading"_s));
        const Group renamed = t.get(t.c);
        QCOMPARE(renamed.name, u"Reading"_s);
        QVERIFY(isStamped(renamed.updatedAt));
        QVERIFY(!isStamped(t.get(t.g).updatedAt));

        QCOMPARE(t.recorder.changes.size(), 1);
        QCOMPARE(t.recorder.changes[0].entityType, u"group"_s);
        QCOMPARE(t.recorder.changes[0].syncId, u"sync-c"_s);
        QCOMPARE(t.recorder.changes[0].action, u"update"_s);
        // The update report carries only the changed field.
        QCOMPARE(t.recorder.changes[0].data.dump(), R"({"name":"Reading"})");

        // A 256-character name is over the limit. The call fails, the earlier name stays, and no
        // second report is made.
        QVERIFY(errorOf(t.repo.rename(t.c, QString(256, u'x'))).contains(u"Must at most be 255"_s));
        QCOMPARE(t.get(t.c).name, u"Reading"_s);
        QCOMPARE(t.recorder.changes.size(), 1);
    }

    void reorderRenumbersInListOrder()
    {
        Fixture f;
        const qint64 w = f.workspace(u"Home"_s, std::nullopt);
        QList<qint64> ids;
        // Groups 1 to 9 sit at 1000 to 9000, and group 3 gets no sync id. The ids are checked to
        // be 1 to 9 so the reorder below can name them directly.
        for (int i = 1; i <= 9; ++i)
            ids.append(f.group(w, std::nullopt, i * 1000,
                               i == 3 ? std::nullopt : std::optional(u"sync-%1"_s.arg(i))));
        QCOMPARE(ids, (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        clearUpdateStamps(f.db);

        // Listed groups are renumbered by position, 1000 per step: 7 gets 1000, 3 gets 2000, 9
        // gets 3000. Unlisted group 1 keeps 1000, so two groups now share that value.
        runTask(f.repo.reorder({7, 3, 9}));
        QCOMPARE(f.get(7).sortOrder, 1000);
        QCOMPARE(f.get(3).sortOrder, 2000);
        QCOMPARE(f.get(9).sortOrder, 3000);
        QCOMPARE(f.get(1).sortOrder, 1000); // not listed: kept
        QVERIFY(isStamped(f.get(3).updatedAt));
        QVERIFY(!isStamped(f.get(1).updatedAt));

        // Group 3 has no sync id: two reports, in list order.
        QCOMPARE(f.recorder.changes.size(), 2);
        QCOMPARE(f.recorder.changes[0].syncId, u"sync-7"_s);
        QCOMPARE(f.recorder.changes[0].data.dump(), R"({"sort_order":1000})");
        QCOMPARE(f.recorder.changes[1].syncId, u"sync-9"_s);
        QCOMPARE(f.recorder.changes[1].data.dump(), R"({"sort_order":3000})");
        QCOMPARE(f.recorder.changes[1].entityType, u"group"_s);
        QCOMPARE(f.recorder.changes[1].action, u"update"_s);
    }

    void failingReorderRollsBack()
    {
        Tree t;
        runTask(
            t.db.execute("CREATE TEMP TRIGGER refuse_g BEFORE UPDATE OF sort_order ON \"groups\" "
                         "WHEN NEW.name = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        // Renaming A through the table, which makes no report, makes the trigger refuse any
        // sort_order update on A.
        runTask(t.db.groups.update({.name = u"Refused"_s}, Where::id(t.a)));

        // G is listed first, so its write to 1000 happens before A fails. G still reads 2000
        // afterwards, which shows the whole reorder was rolled back.
        QVERIFY(errorOf(t.repo.reorder({t.g, t.a})).contains(u"refused by the test"_s));
        QCOMPARE(t.get(t.g).sortOrder, 2000);
        QCOMPARE(t.get(t.a).sortOrder, 1000);
        QVERIFY(t.recorder.changes.isEmpty());
    }

    // Expected sort orders follow the Tree. w2's top level holds B at 4000, giving 5000. B holds D
    // at 7000, giving 8000. w1's top level holds A at 1000 and G at 2000, giving 3000. A holds K
    // at 1000, giving 2000.
    void moveTo_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("parent"); // empty: the workspace's top level
        QTest::addColumn<qint64>("sortOrder");
        QTest::addColumn<QString>("expectedData");

        QTest::addRow("subtree to another workspace")
            << u"G"_s << u"w2"_s << QString() << qint64(5000)
            << uR"({"workspace_sync_id":"sync-w2","parent_group_sync_id":null,"sort_order":5000})"_s;
        QTest::addRow("into a group of another workspace")
            << u"G"_s << u"w2"_s << u"B"_s << qint64(8000)
            << uR"({"workspace_sync_id":"sync-w2","parent_group_sync_id":"sync-b","sort_order":8000})"_s;
        QTest::addRow("nested group to the top of its own workspace")
            << u"C"_s << u"w1"_s << QString() << qint64(3000)
            << uR"({"workspace_sync_id":"sync-w1","parent_group_sync_id":null,"sort_order":3000})"_s;
        // G already sits at w1's top level, and its own 2000 is still the largest there, so it
        // moves to 3000 rather than keeping its place.
        QTest::addRow("top-level group counts itself")
            << u"G"_s << u"w1"_s << QString() << qint64(3000)
            << uR"({"workspace_sync_id":"sync-w1","parent_group_sync_id":null,"sort_order":3000})"_s;
        QTest::addRow("into a sibling")
            << u"G"_s << u"w1"_s << u"A"_s << qint64(2000)
            << uR"({"workspace_sync_id":"sync-w1","parent_group_sync_id":"sync-a","sort_order":2000})"_s;
    }

    void moveTo()
    {
        QFETCH(QString, moved);
        QFETCH(QString, workspace);
        QFETCH(QString, parent);
        QFETCH(qint64, sortOrder);
        QFETCH(QString, expectedData);

        Tree t;
        const qint64 movedId = t.byName(moved);
        const qint64 workspaceId = t.byName(workspace);
        const std::optional<qint64> parentId =
            parent.isEmpty() ? std::nullopt : std::optional(t.byName(parent));
        // Stamps are cleared and every row is read before the move, so each change can be checked
        // row by row.
        clearUpdateStamps(t.db);
        const QList<Group> groupsBefore = runTask(t.db.groups.select());
        const QList<Item> itemsBefore = runTask(t.db.items.select());

        runTask(t.repo.moveTo(movedId, workspaceId, parentId));

        const Group after = t.get(movedId);
        QCOMPARE(after.workspaceId, workspaceId);
        QCOMPARE(after.parentGroupId, parentId);
        QCOMPARE(after.sortOrder, sortOrder);
        QVERIFY(isStamped(after.updatedAt));

        // The subtree carries the new workspace and keeps its shape; everything else stays as it was.
        QSet<qint64> subtree{movedId};
        // Collects the moved group's descendants from the rows read before the move. The pass
        // repeats until no group is added, so the row order in the list does not matter.
        for (bool grew = true; grew;) {
            grew = false;
            for (const Group &group : groupsBefore) {
                if (group.parentGroupId && subtree.contains(*group.parentGroupId) &&
                    !subtree.contains(group.id)) {
                    subtree.insert(group.id);
                    grew = true;
                }
            }
        }
        // Descendants take the new workspace, keep their parent and sort order, and are stamped.
        // Groups outside the subtree must compare equal to before, stamp included.
        for (const Group &before : groupsBefore) {
            if (before.id == movedId)
                continue;
            const Group now = t.get(before.id);
            if (subtree.contains(before.id)) {
                QCOMPARE(now.workspaceId, workspaceId);
                QCOMPARE(now.parentGroupId, before.parentGroupId);
                QCOMPARE(now.sortOrder, before.sortOrder);
                QVERIFY(isStamped(now.updatedAt));
            } else {
                QVERIFY2(now == before, qPrintable(toString(now)));
            }
        }
        // Every Tree item belongs to a group, so dereferencing groupId is valid here.
        for (const Item &before : itemsBefore) {
            const Item now = *runTask(t.db.items.selectOne(Where::id(before.id)));
            if (subtree.contains(*before.groupId)) {
                QCOMPARE(now.workspaceId, workspaceId);
                QCOMPARE(now.groupId, before.groupId);
                QVERIFY(isStamped(now.updatedAt));
            } else {
                QVERIFY2(now == before, qPrintable(toString(now)));
            }
        }

        // Only the moved group is reported. Its descendants change workspace without reports of
        // their own.
        QCOMPARE(t.recorder.changes.size(), 1);
        const auto &change = t.recorder.changes[0];
        QCOMPARE(change.entityType, u"group"_s);
        QCOMPARE(change.syncId, t.get(movedId).syncId);
        QCOMPARE(change.action, u"update"_s);
        QCOMPARE(QString::fromStdString(change.data.dump()), expectedData);
    }

    void moveReportsMissingSyncIdsAsNull()
    {
        Tree t;
        // Clearing the sync ids of w2 and B makes both references report null. The sort order 8000
        // still comes from D at 7000 under B.
        runTask(t.db.workspaces.update({.syncId = std::optional<QString>()}, Where::id(t.w2)));
        runTask(t.db.groups.update({.syncId = std::optional<QString>()}, Where::id(t.b)));
        runTask(t.repo.moveTo(t.g, t.w2, t.b));
        QCOMPARE(t.recorder.changes.size(), 1);
        QCOMPARE(t.recorder.changes[0].data.dump(),
                 R"({"workspace_sync_id":null,"parent_group_sync_id":null,"sort_order":8000})");

        // A moved group without a sync id is moved but not reported.
        runTask(t.db.groups.update({.syncId = std::optional<QString>()}, Where::id(t.c)));
        // C now sits in w2 under G. Moving it to w1's top level is written, but with no sync id it
        // adds no report.
        runTask(t.repo.moveTo(t.c, t.w1));
        QCOMPARE(t.get(t.c).workspaceId, t.w1);
        QCOMPARE(t.recorder.changes.size(), 1);
    }

    void failingMoveRollsBack_data()
    {
        QTest::addColumn<bool>("missingWorkspace");
        QTest::addColumn<QString>("error");
        QTest::addRow("items refuse the new workspace") << false << u"refused by the test"_s;
        QTest::addRow("workspace does not exist") << true << u"FOREIGN KEY constraint failed"_s;
    }

    void failingMoveRollsBack()
    {
        QFETCH(bool, missingWorkspace);
        QFETCH(QString, error);
        Tree t;
        // The group itself is written first; the items of its subtree then fail.
        runTask(t.db.execute("CREATE TEMP TRIGGER refuse_items BEFORE UPDATE OF workspace_id ON items "
                             "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        const QList<Group> groupsBefore = runTask(t.db.groups.select());
        const QList<Item> itemsBefore = runTask(t.db.items.select());

        // With w2 the group row is written and then the items' trigger aborts. With w2 + 100 the
        // foreign key fails. Either way both tables must equal their earlier contents and nothing
        // is reported.
        const QString message = errorOf(t.repo.moveTo(t.g, missingWorkspace ? t.w2 + 100 : t.w2));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY(runTask(t.db.groups.select()) == groupsBefore);
        QVERIFY(runTask(t.db.items.select()) == itemsBefore);
        QVERIFY(t.recorder.changes.isEmpty());
    }

    void moveOfMissingGroupChangesNothing()
    {
        Tree t;
        // Subgroups left behind by a deleted parent still name it; they must stay put.
        runTask(t.db.groups.remove(Where::id(t.a)));
        const QList<Group> groupsBefore = runTask(t.db.groups.select());
        const QList<Item> itemsBefore = runTask(t.db.items.select());

        // K still names the deleted A as its parent. A move of the missing A must not reach K or
        // any item.
        runTask(t.repo.moveTo(t.a, t.w2));
        QVERIFY(runTask(t.db.groups.select()) == groupsBefore);
        QVERIFY(runTask(t.db.items.select()) == itemsBefore);
        QVERIFY(t.recorder.changes.isEmpty());
    }

    void moveUnderOwnDescendantStillFinishes()
    {
        // Callers must not ask for this, but a looping parent chain must not hang the database.
        Tree t;
        // C is G's child, so making C the parent of G closes a loop. The call must still return,
        // and C and its item i3 must end up in w2.
        runTask(t.repo.moveTo(t.g, t.w2, t.c));
        QCOMPARE(t.get(t.g).parentGroupId, t.c);
        QCOMPARE(t.get(t.c).workspaceId, t.w2);
        QCOMPARE(runTask(t.db.items.selectOne(Where::id(t.i3)))->workspaceId, t.w2);
    }

    void moveCarriesADeepChainAlong()
    {
        // Stored data may nest groups this deep; the move must neither recurse nor loop.
        constexpr int depth = 40'000;
        Tree t;
        // Builds a chain of 40,000 groups under G in one transaction, each the child of the
        // previous one. The statement is prepared once and reset between rows. Each new row id
        // becomes the parent of the next row.
        const qint64 deepest = runTask(t.db.transaction(
            [parent = t.g, w1 = t.w1](SQLite::Database &db) {
                // sort_order is not given, so every level takes the column's default.
                SQLite::Statement insert(db, R"(INSERT INTO "groups" (workspace_id, parent_group_id, name)
                                                VALUES (?, ?, 'Level'))");
                qint64 below = parent;
                for (int level = 1; level <= depth; ++level) {
                    insert.bind(1, int64_t(w1));
                    insert.bind(2, int64_t(below));
                    insert.exec();
                    insert.reset();
                    below = db.getLastInsertRowid();
                }
                return below;
            },
            Table::groups));
        const qint64 deepItem = t.item(t.w1, deepest);
        const Group deepBefore = t.get(deepest);

        runTask(t.repo.moveTo(t.g, t.w2, t.b));

        QCOMPARE(runTask(t.db.queryValue(R"(SELECT COUNT(*) FROM "groups" WHERE workspace_id = ?)", {t.w2})),
                 QVariant(qint64(depth + 4))); // B, D, G, C and the chain
        QCOMPARE(runTask(t.db.items.selectOne(Where::id(deepItem)))->workspaceId, t.w2);
        QCOMPARE(runTask(t.db.items.selectOne(Where::id(t.i3)))->workspaceId, t.w2);
        // Parents and sort orders inside the subtree stay; A's branch stays behind.
        QCOMPARE(t.get(deepest).parentGroupId, deepBefore.parentGroupId);
        QCOMPARE(t.get(deepest).sortOrder, deepBefore.sortOrder);
        QCOMPARE(t.get(t.k).workspaceId, t.w1);
        QCOMPARE(runTask(t.db.items.selectOne(Where::id(t.i4)))->workspaceId, t.w1);
        QCOMPARE(t.get(t.g).parentGroupId, std::optional<qint64>(t.b));
    }

    void deleteLeavesItemsAndSubgroups()
    {
        Tree t;
        // remove returns the number of deleted rows.
        QCOMPARE(runTask(t.repo.remove(t.g)), 1);
        QCOMPARE(runTask(t.repo.getById(t.g)), std::nullopt);
        const Item i1 = *runTask(t.db.items.selectOne(Where::id(t.i1)));
        // G's item i1 falls back to the workspace's top level. C keeps naming the deleted G as its
        // parent and keeps its item i3.
        QCOMPARE(i1.groupId, std::nullopt);
        QCOMPARE(i1.workspaceId, t.w1);
        QCOMPARE(t.get(t.c).parentGroupId, t.g);
        QCOMPARE(runTask(t.db.items.selectOne(Where::id(t.i3)))->groupId, t.c);

        QCOMPARE(t.recorder.changes.size(), 1);
        QCOMPARE(t.recorder.changes[0].entityType, u"group"_s);
        QCOMPARE(t.recorder.changes[0].syncId, u"sync-g"_s);
        QCOMPARE(t.recorder.changes[0].action, u"delete"_s);
        // A delete report carries empty data.
        QCOMPARE(t.recorder.changes[0].data.dump(), "{}");
    }

    void missingIdsChangeAndReportNothing()
    {
        Tree t;
        clearUpdateStamps(t.db);
        const QList<Group> before = runTask(t.db.groups.select());
        // Ids 100 and 101 do not exist in the Tree. Each call must finish without error, leave
        // every row unchanged, and report nothing.
        runTask(t.repo.rename(100, u"X"_s));
        runTask(t.repo.reorder({100, 101}));
        QCOMPARE(runTask(t.repo.remove(100)), 0);
        QVERIFY(runTask(t.db.groups.select()) == before);
        QVERIFY(t.recorder.changes.isEmpty());
    }

    void childGroupIdsAreDirectChildrenOnly()
    {
        Tree t;
        const qint64 grandchild = t.group(t.w1, t.c, 1000);
        const qint64 second = t.group(t.w1, t.g, 2000);
        QList<qint64> children = runTask(t.repo.getChildGroupIds(t.g));
        // The order of child ids is not relied on, so the list is sorted before comparing.
        std::sort(children.begin(), children.end());
        QCOMPARE(children, (QList<qint64>{t.c, second}));
        QCOMPARE(runTask(t.repo.getChildGroupIds(t.c)), QList<qint64>{grandchild});
        QVERIFY(runTask(t.repo.getChildGroupIds(grandchild)).isEmpty());
    }

    void withoutCallbackEverythingIsWrittenAndNothingReported()
    {
        Tree t;
        // An empty callback switches reporting off. Every write below must still happen, and a
        // sync id is still generated for the new group.
        t.repo.onSyncChange = {};
        const qint64 id = runTask(t.repo.insert(t.w2, u"New"_s));
        runTask(t.repo.rename(id, u"Renamed"_s));
        // The new group was placed at 5000, after B's 4000. Reordering puts it at 1000 and B at
        // 2000.
        runTask(t.repo.reorder({id, t.b}));
        // G moves under the new group and carries C with it into w2.
        runTask(t.repo.moveTo(t.g, t.w2, id));
        QCOMPARE(runTask(t.repo.remove(t.a)), 1);

        const Group created = t.get(id);
        QCOMPARE(created.name, u"Renamed"_s);
        QCOMPARE(created.sortOrder, 1000);
        QVERIFY(isSyncId(*created.syncId));
        QCOMPARE(t.get(t.b).sortOrder, 2000);
        QCOMPARE(t.get(t.g).parentGroupId, id);
        QCOMPARE(t.get(t.c).workspaceId, t.w2);
        QCOMPARE(runTask(t.repo.getById(t.a)), std::nullopt);
        QVERIFY(t.recorder.changes.isEmpty());
    }

    void watchAllRedeliversInSortOrder()
    {
        Tree t;
        QList<QList<Group>> deliveries;
        const WatchSubscription watch =
            t.repo.watchAll([&](const QList<Group> &list) { deliveries.append(list); });
        QTRY_COMPARE(deliveries.size(), 1);
        // Six groups across both workspaces, in ascending sort order.
        QCOMPARE(deliveries[0].size(), 6);
        for (qsizetype i = 1; i < deliveries[0].size(); ++i)
            QVERIFY(deliveries[0][i - 1].sortOrder <= deliveries[0][i].sortOrder);

        // A goes under B at 8000, past D's 7000 and above every other group, so it must come last
        // in a later delivery.
        runTask(t.repo.moveTo(t.a, t.w2, t.b));
        QTRY_VERIFY(deliveries.size() > 1 && deliveries.last().last().id == t.a);
        QCOMPARE(deliveries.last().last().sortOrder, 8000);
    }
};

// Provides main with a non-GUI application object and runs each private slot as a test.
QTEST_GUILESS_MAIN(GroupRepositoryTest)
#include "grouprepository_test.moc"
