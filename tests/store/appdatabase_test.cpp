/*
 * Exercises AppDatabase against a real SQLite file in a temporary home. Each test builds its own
 * TempHome and AppDatabase, drives the typed table accessors (workspaces, groups, items,
 * openStates) or the raw run, transaction, execute and queryValue entry points, and blocks on each
 * returned task with runTask. Results are checked through typed reads or through raw COUNT queries
 * via count. The tests cover filled-in defaults, whole-second times, validation before writing,
 * constraint and NULL errors, cascading deletes, conditional updates, transaction rollback, record
 * printing and hashing, and DatabaseProvider opening nothing until the first query.
 */
#include "storetesting.h"

#include "store/repositories/databaseprovider.h"
#include "support/temphome.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A type of its own, so failingTransactionRollsBack can catch exactly the exception its lambda
// threw and tell it apart from any error the database layer raises.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Two workspaces; in the first a group with a child group, an item in each group and one at the
// top level, and an open tab for every item.
struct Tree {
    // Row ids returned by the inserts in buildTree; other is the second workspace, and child is
    // the group nested under group.
    qint64 home, other, group, child, groupItem, childItem, topItem;
};

// Creates two workspaces, two groups, four items and four open states, the starting counts that
// deletesCascade_data is written against. Only topItem and the second workspace's item have no
// group, so two rows match group_id IS NULL before any delete.
Tree buildTree(AppDatabase &db)
{
    Tree t{};
    t.home = runTask(db.workspaces.insert({.name = u"Home"_s}));
    t.other = runTask(db.workspaces.insert({.name = u"Other"_s}));
    t.group = runTask(db.groups.insert({.workspaceId = t.home, .name = u"Group"_s}));
    t.child =
        runTask(db.groups.insert({.workspaceId = t.home, .parentGroupId = t.group, .name = u"Child"_s}));
    t.groupItem = runTask(db.items.insert({.workspaceId = t.home, .groupId = t.group, .title = u"a"_s}));
    t.childItem = runTask(db.items.insert({.workspaceId = t.home, .groupId = t.child, .title = u"b"_s}));
    t.topItem = runTask(db.items.insert({.workspaceId = t.home, .title = u"c"_s}));
    for (qint64 item : {t.groupItem, t.childItem, t.topItem})
        runTask(db.openStates.insert({.workspaceId = t.home, .itemId = item}));
    // The second workspace's item and tab let deletes in the first workspace show that other
    // workspaces are left alone.
    const qint64 otherItem = runTask(db.items.insert({.workspaceId = t.other, .title = u"d"_s}));
    runTask(db.openStates.insert({.workspaceId = t.other, .itemId = otherItem}));
    return t;
}

// Runs sql and reads the single value it yields as an integer; it serves both COUNT(*) queries and
// reads of a raw stored column.
qint64 count(AppDatabase &db, SqlText sql, QVariantList args = {})
{
    return runTask(db.queryValue(sql, std::move(args))).toLongLong();
}

} // namespace

class AppDatabaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void insertFillsDefaultsAndReadsBack()
    {
        // Declared before db, so the database file lands in a throwaway folder and that folder is
        // destroyed after db.
        TempHome home;
        AppDatabase db;
        // Cut to whole seconds because the stored createdAt is whole seconds too. With the
        // milliseconds kept, an insert at 12:00:00.700 would read back as 12:00:00, which is
        // earlier than before, and the range check would fail.
        const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s, .syncId = u"s-1"_s}));
        // Only workspaceId and url are given; the checks below show that everything else reads
        // back as the empty or absent default, with createdAt filled in by the insert.
        const qint64 id = runTask(db.items.insert({.workspaceId = workspace, .url = u"https://kde.org"_s}));
        const QDateTime after = QDateTime::currentDateTime();

        const std::optional<Item> item = runTask(db.items.selectOne(Where::id(id)));
        QVERIFY(item);
        QCOMPARE(item->workspaceId, workspace);
        QCOMPARE(item->groupId, std::nullopt);
        QCOMPARE(item->title, QString());
        QCOMPARE(item->url, u"https://kde.org"_s);
        QCOMPARE(item->notes, QString());
        QCOMPARE(item->isPinned, false);
        QVERIFY(item->createdAt >= before && item->createdAt <= after);
        // Stored times come back as local time, not UTC.
        QCOMPARE(item->createdAt.timeSpec(), Qt::LocalTime);

        const QList<Workspace> workspaces = runTask(db.workspaces.select());
        QCOMPARE(workspaces.size(), 1);
        QCOMPARE(workspaces[0].syncId, std::optional<QString>(u"s-1"_s));
        QCOMPARE(workspaces[0].icon, std::nullopt);
    }

    void dateTimesKeepWholeSeconds_data()
    {
        QTest::addColumn<QDateTime>("written");
        QTest::addColumn<QDateTime>("read");
        // Each row gives the value written and the value expected back, which is the written one
        // with any fraction of a second dropped; rows without a fraction have both equal.
        const QDate winter(2024, 3, 5);
        QTest::addRow("sub-second part dropped")
            << QDateTime(winter, QTime(12, 0, 0, 900)) << QDateTime(winter, QTime(12, 0, 0));
        QTest::addRow("summer time") << QDateTime(QDate(2024, 7, 15), QTime(12, 0))
                                     << QDateTime(QDate(2024, 7, 15), QTime(12, 0));
        // Before the epoch the dropped part still goes towards the past, not towards 1970.
        QTest::addRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500))
                                     << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59));
    }

    void dateTimesKeepWholeSeconds()
    {
        QFETCH(QDateTime, written);
        QFETCH(QDateTime, read);
        TempHome home;
        AppDatabase db;
        // createdAt is written already whole while updatedAt carries the fraction, so both must
        // read back as read.
        const qint64 id =
            runTask(db.workspaces.insert({.name = u"w"_s, .createdAt = read, .updatedAt = written}));
        const Workspace stored = *runTask(db.workspaces.selectOne(Where::id(id)));
        QCOMPARE(stored.updatedAt, read);
        QCOMPARE(stored.updatedAt.time(), read.time()); // the same local wall-clock time
        QCOMPARE(stored.createdAt, read);
        // The raw column holds read's seconds since the epoch, which pins down the on-disk format
        // and not only the round trip.
        QCOMPARE(count(db, "SELECT updated_at FROM workspaces"), read.toSecsSinceEpoch());
    }

    void checksBeforeWriting_data()
    {
        // The table travels as an int and is turned back with Table(table) in the test.
        QTest::addColumn<int>("table");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // One character past the 255-character limit.
        const QString longName(256, u'x');
        QTest::addRow("workspace with an empty name")
            << int(Table::workspaces) << true << QString() << u"name: Must at least be 1 characters long."_s;
        QTest::addRow("workspace renamed to 256 characters")
            << int(Table::workspaces) << false << longName << u"name: Must at most be 255 characters long."_s;
        QTest::addRow("group renamed to 256 characters")
            << int(Table::groups) << false << longName << u"name: Must at most be 255 characters long."_s;
        QTest::addRow("group renamed to empty")
            << int(Table::groups) << false << QString() << u"name: Must at least be 1 characters long."_s;
        // The only row expected to pass; an empty error marks it.
        QTest::addRow("255 characters are fine")
            << int(Table::groups) << false << QString(255, u'y') << QString();
        // The length counts UTF-16 code units: 128 emoji are 256 of them.
        QTest::addRow("128 emoji") << int(Table::groups) << false << u"\U0001F600"_s.repeated(128)
                                   << u"name: Must at most be 255 characters long."_s;
    }

    void checksBeforeWriting()
    {
        QFETCH(int, table);
        QFETCH(bool, insert);
        QFETCH(QString, name);
        QFETCH(QString, error);
        TempHome home;
        AppDatabase db;
        // One valid row in each table gives a failed update something whose name must stay
        // unchanged.
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        const qint64 group = runTask(db.groups.insert({.workspaceId = workspace, .name = u"Group"_s}));

        QString message;
        // insert is honoured only for workspaces; group rows always go through update.
        if (Table(table) == Table::workspaces && insert)
            message = errorOf(db.workspaces.insert({.name = name}));
        else if (Table(table) == Table::workspaces)
            message = errorOf(db.workspaces.update({.name = name}, Where::id(workspace)));
        else
            message = errorOf(db.groups.update({.name = name}, Where::id(group)));

        // A valid name only has to come back without an error.
        if (error.isEmpty()) {
            QCOMPARE(message, QString());
            return;
        }
        // The message is "Invalid data for ", the table name, a colon and the field error, e.g.
        // "Invalid data for groups: name: Must at least be 1 characters long.".
        QCOMPARE(message, u"Invalid data for %1: %2"_s.arg(
                              Table(table) == Table::groups ? u"groups"_s : u"workspaces"_s, error));
        // Nothing was written, whether the failed call was an insert or an update: there is still
        // one workspace and neither name changed.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM workspaces"), 1);
        QCOMPARE(runTask(db.workspaces.selectOne())->name, u"Home"_s);
        QCOMPARE(runTask(db.groups.selectOne())->name, u"Group"_s);
    }

    void insertListsEveryMissingField()
    {
        TempHome home;
        AppDatabase db;
        try {
            // Giving only sortOrder leaves both required fields unset.
            runTask(db.groups.insert({.sortOrder = 1000}));
            QFAIL("no error");
        } catch (const InvalidDataException &e) {
            // Every missing field is reported at once, in the order shown, not just the first one.
            QCOMPARE(e.errors(), (QList<InvalidDataException::FieldError>{
                                     {u"workspace_id"_s, u"This field is required."_s},
                                     {u"name"_s, u"This field is required."_s}}));
        }
        // In the message, the field errors are joined with "; ".
        QCOMPARE(errorOf(db.openStates.insert({.mode = u"preview"_s})),
                 u"Invalid data for open_states: workspace_id: This field is required.; "
                 u"item_id: This field is required."_s);
        QCOMPARE(errorOf(db.items.insert({.title = u"t"_s})),
                 u"Invalid data for items: workspace_id: This field is required."_s);
        // The failing group insert left no row behind.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM \"groups\""), 0);
    }

    void constraintsAreRaised_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addRow("foreign key") << u"FOREIGN KEY constraint failed"_s;
        QTest::addRow("boolean other than 0 or 1") << u"CHECK constraint failed: is_pinned"_s;
    }

    void constraintsAreRaised()
    {
        QFETCH(QString, error);
        TempHome home;
        AppDatabase db;
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        QString message;
        // The data tag picks the statement. The first row inserts through the typed accessor with
        // a workspace id that does not exist; the second writes raw SQL so that the value 2
        // reaches is_pinned.
        if (QByteArray(QTest::currentDataTag()) == "foreign key")
            message = errorOf(db.items.insert({.workspaceId = workspace + 1}));
        else
            message = errorOf(db.execute("INSERT INTO items (workspace_id, is_pinned) VALUES (?, 2)",
                                         {workspace}, Table::items));
        // SQLite's constraint message comes through as the error text.
        QCOMPARE(message, error);
        // Neither failing statement left a row.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM items"), 0);
    }

    void nullInNotNullColumnIsAnError()
    {
        TempHome home;
        AppDatabase db;
        runTask(db.workspaces.insert({.name = u"Home"_s}));
        // Columns are found by name, so a hand-written select may list them in any order.
        const QList<Workspace> reordered = runTask(db.run([](SQLite::Database &c) {
            return selectRowsSql<Workspace>(
                c, "SELECT updated_at, created_at, sort_order, sync_id, icon, name, id FROM workspaces");
        }));
        QCOMPARE(reordered.size(), 1);
        QCOMPARE(reordered[0].name, u"Home"_s);
        // Selecting NULL AS name keeps the name lookup working while the value itself is NULL, so
        // the reader has to refuse the row and name both the table and the column.
        const QString error = errorOf(db.run([](SQLite::Database &c) {
            return selectRowsSql<Workspace>(
                c,
                "SELECT id, NULL AS name, icon, sync_id, sort_order, created_at, updated_at FROM workspaces");
        }));
        QCOMPARE(error, u"NULL in the not-null column workspaces.name"_s);
    }

    void deletesCascade_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QList<qint64>>("expected"); // workspaces, groups, items, tabs, items without group
        // Removing the first workspace cascades to both its groups, its three items and their
        // tabs. What remains is the second workspace, its item and its tab.
        QTest::addRow("workspace") << u"workspace"_s << QList<qint64>{1, 0, 1, 1, 1};
        // Removing the group sets group_id to NULL on its item but deletes no item or tab. The
        // child group remains, so one group is left, and three items now have no group.
        QTest::addRow("group") << u"group"_s << QList<qint64>{2, 1, 4, 4, 3};
        // Removing an item cascades to its one tab only.
        QTest::addRow("item") << u"item"_s << QList<qint64>{2, 2, 3, 3, 2};
    }

    void deletesCascade()
    {
        QFETCH(QString, deleted);
        QFETCH(QList<qint64>, expected);
        TempHome home;
        AppDatabase db;
        const Tree t = buildTree(db);

        int removed = 0;
        if (deleted == u"workspace")
            removed = runTask(db.workspaces.remove(Where::id(t.home)));
        else if (deleted == u"group")
            removed = runTask(db.groups.remove(Where::id(t.group)));
        else
            removed = runTask(db.items.remove(Where::id(t.groupItem)));
        // remove returns the rows it deleted itself, one in each case; rows removed by cascade are
        // not counted.
        QCOMPARE(removed, 1);

        const QList<qint64> actual{
            count(db, "SELECT COUNT(*) FROM workspaces"), count(db, "SELECT COUNT(*) FROM \"groups\""),
            count(db, "SELECT COUNT(*) FROM items"), count(db, "SELECT COUNT(*) FROM open_states"),
            count(db, "SELECT COUNT(*) FROM items WHERE group_id IS NULL")};
        QCOMPARE(actual, expected);
        if (deleted == u"group") {
            // The child group stays where it was; only the items lose their group.
            const Group child = *runTask(db.groups.selectOne(Where::id(t.child)));
            QCOMPARE(child.parentGroupId, std::optional<qint64>(t.group));
            QCOMPARE(runTask(db.items.selectOne(Where::id(t.groupItem)))->groupId, std::nullopt);
            QCOMPARE(runTask(db.items.selectOne(Where::id(t.childItem)))->groupId,
                     std::optional<qint64>(t.child));
        }
    }

    void updateAndRemoveMatchConditions()
    {
        TempHome home;
        AppDatabase db;
        const Tree t = buildTree(db);
        // Top-level items of the first workspace: IS NULL for the absent group.
        const Where topLevel = Where::equals("workspace_id", t.home) && Where::equals("group_id", QVariant());
        QCOMPARE(runTask(db.items.update({.sortOrder = 7000, .isPinned = true}, topLevel)), 1);
        const Item top = *runTask(db.items.selectOne(Where::id(t.topItem)));
        QCOMPARE(top.sortOrder, 7000);
        QCOMPARE(top.isPinned, true);
        // Fields the companion leaves out, such as title, keep their stored values.
        QCOMPARE(top.title, u"c"_s);

        // A present null clears a nullable column.
        QCOMPARE(runTask(db.items.update({.groupId = std::nullopt}, Where("group_id = ?", {t.child}))), 1);
        QCOMPARE(runTask(db.items.selectOne(Where::id(t.childItem)))->groupId, std::nullopt);

        // When no row matches, the update reports 0 rather than failing.
        QCOMPARE(runTask(db.items.update({.title = u"x"_s}, Where::id(9999))), 0);
        // Removes all three tabs of the first workspace and leaves the second workspace's tab.
        QCOMPARE(runTask(db.openStates.remove(Where::equals("workspace_id", t.home))), 3);
        const QList<Item> ordered =
            runTask(db.items.select(Where::equals("workspace_id", t.home), "title DESC", 2));
        QCOMPARE(ordered.size(), 2);
        QCOMPARE(ordered[0].title, u"c"_s);
        QCOMPARE(ordered[1].title, u"b"_s);
    }

    void failingTransactionRollsBack()
    {
        TempHome home;
        AppDatabase db;
        // Written outside the transaction, so it must survive the rollback.
        const qint64 kept = runTask(db.workspaces.insert({.name = u"Kept"_s}));
        try {
            runTask(db.transaction(
                [kept](SQLite::Database &c) {
                    // Both the insert and the rename run inside the transaction before the throw.
                    insertRow(c, WorkspacesCompanion{.name = u"Lost"_s});
                    updateRows(c, WorkspacesCompanion{.name = u"Renamed"_s}, Where::id(kept));
                    throw Failure("stop");
                },
                Table::workspaces));
            QFAIL("no error");
        } catch (const Failure &e) {
            QCOMPARE(e.what(), "stop"); // the caller gets the very exception fn threw
        }
        // Neither the Lost row nor the rename remains.
        const QList<Workspace> all = runTask(db.workspaces.select());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].name, u"Kept"_s);

        // A failing SQL statement rolls back the statements before it too.
        const QString error = errorOf(db.transaction(
            [](SQLite::Database &c) {
                insertRow(c, WorkspacesCompanion{.name = u"Lost"_s});
                // No workspace has id 12345, so this insert fails on the foreign key and undoes
                // the Lost insert with it.
                return insertRow(c, ItemsCompanion{.workspaceId = 12345});
            },
            allTables));
        // SQLite's message comes back unchanged.
        QCOMPARE(error, u"FOREIGN KEY constraint failed"_s);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM workspaces"), 1);

        // The connection is usable afterwards, with a new transaction.
        QCOMPARE(runTask(db.transaction(
                     [](SQLite::Database &c) { return executeSql(c, "DELETE FROM workspaces"); },
                     Table::workspaces)),
                 1);
    }

    void recordsPrintAndHash()
    {
        // No database is needed here, so there is no TempHome.
        const QDateTime time(QDate(2024, 3, 5), QTime(14, 7, 9));
        // Aggregate order is id, name, icon, syncId, sortOrder, createdAt, updatedAt, the same
        // order toString prints.
        const Workspace a{1, u"Home"_s, std::nullopt, u"abc"_s, 1000, time, time};
        Workspace b = a;
        // Absent optionals print as null, and times print in ISO form without a zone.
        QCOMPARE(toString(a), u"Workspace(id: 1, name: Home, icon: null, syncId: abc, sortOrder: 1000, "
                              u"createdAt: 2024-03-05T14:07:09, updatedAt: 2024-03-05T14:07:09)"_s);
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        b.icon = QString();
        QVERIFY(a != b); // present-but-empty differs from absent
        // OpenState prints its fields in the same order, shown here up to mode.
        const OpenState tab{3, 1, 2, std::nullopt, u"preview"_s, 0, time, time, time};
        QVERIFY(toString(tab).startsWith(
            u"OpenState(id: 3, workspaceId: 1, itemId: 2, syncId: null, mode: preview"_s));
        // Equal records hash alike, so the two identical id-1 items collapse into one set entry.
        QSet<Item> items{Item{.id = 1}, Item{.id = 1}, Item{.id = 2}};
        QCOMPARE(items.size(), 2);
    }

    void providerOpensNothingUntilTheFirstQuery()
    {
        TempHome home;
        // Constructing the provider creates db but, as the folder check shows, opens no file.
        DatabaseProvider provider;
        QVERIFY(provider.db);
        QVERIFY(!QDir(home.dataFolder()).exists());
        QCOMPARE(runTask(provider.db->workspaces.select()).size(), 0);
        // The first query creates the data folder and kelvra.db inside it.
        QVERIFY(QFile::exists(home.dataFolder() + u"/kelvra.db"_s));
    }
};

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(AppDatabaseTest)
#include "appdatabase_test.moc"
