/*
 * Exercises ItemRepository on a real AppDatabase. Each test builds a Fixture with two workspaces
 * and one group in each, adds items through the repository, and changes rows directly through the
 * table where setup needs it. It then checks both the stored rows and the reports that
 * SyncRecorder gathered. Direct table writes never report, so tests clear recorder.changes after
 * setup and compare what follows as text lines built by described. Some tests replace onSyncChange
 * with their own lambda, either to read the database at the moment of a report or to make the
 * callback throw. The later tests cover sort-order places after writes of every kind, callback
 * timing across a coroutine's first suspension, and watch deliveries.
 */
#include "store/repositories/itemrepository.h"

#include "store/repositories/grouprepository.h"
#include "store/repositories/workspacerepository.h"

#include "itemtabtesting.h"
#include "support/temphome.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <SQLiteCpp/Database.h>

using namespace Qt::StringLiterals;
using namespace itemtab;

namespace {

// Two workspaces ("ws-home", "ws-work") and a group in each ("g-home", "g-work"), with fixed sync ids
// so that whole reports can be compared as text.
struct Fixture {
    // Members are built in declaration order, so both workspaces and both groups exist before any
    // test body runs.
    TempHome tempHome;
    AppDatabase db;
    ItemRepository repo{&db};
    SyncRecorder recorder;
    qint64 home = addWorkspace(db, u"ws-home"_s);
    qint64 work = addWorkspace(db, u"ws-work"_s);
    qint64 homeGroup = addGroup(db, home, u"g-home"_s);
    qint64 workGroup = addGroup(db, work, u"g-work"_s);

    Fixture() { repo.onSyncChange = recorder.callback(); }

    qint64 add(const QString &title, qint64 workspace, std::optional<qint64> group = std::nullopt)
    {
        return runTask(repo.insert(title, u"https://%1.example/"_s.arg(title.toLower()), workspace, group));
    }
    // value() throws std::bad_optional_access for a missing id, so use it only for rows known to
    // exist.
    Item stored(qint64 id) { return runTask(repo.getById(id)).value(); }
    QString syncIdOf(qint64 id) { return stored(id).syncId.value_or(QString()); }
    // Writes through the table rather than the repository, so nothing is reported. Used for setup
    // such as old stamps, cleared sync ids or moved rows.
    void set(qint64 id, ItemsCompanion changes)
    {
        runTask(db.items.update(std::move(changes), Where::id(id)));
    }
    void dropSyncId(qint64 id) { set(id, {.syncId = std::optional<QString>()}); }
    // Ordered by id, so the result is stable from call to call.
    QList<Item> all() { return runTask(db.items.select({}, "id ASC")); }
};

QStringList titlesOf(const QList<Item> &items)
{
    QStringList titles;
    for (const Item &item : items)
        titles.append(item.title);
    return titles;
}

// An invalid QVariant stands for an argument that is not passed, so data rows can tell an omitted
// text from an empty one.
std::optional<QString> optionalText(const QVariant &value)
{
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

class ItemRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void insertGoesLastAmongItsSiblings()
    {
        Fixture f;
        const qint64 first = f.add(u"A"_s, f.home);
        const qint64 second = f.add(u"B"_s, f.home);
        // B is raised to 7000 by a direct write, so the next top-level home item, E, lands at
        // 8000. The group's items count only among themselves and start at 1000.
        f.set(second, {.sortOrder = 7000});
        QCOMPARE(f.stored(first).sortOrder, 1000);
        // A group's items are siblings of each other only, not of the top level.
        QCOMPARE(f.stored(f.add(u"C"_s, f.home, f.homeGroup)).sortOrder, 1000);
        QCOMPARE(f.stored(f.add(u"D"_s, f.home, f.homeGroup)).sortOrder, 2000);
        QCOMPARE(f.stored(f.add(u"E"_s, f.home)).sortOrder, 8000);
        // Work's top level is a separate place, so F starts at 1000.
        QCOMPARE(f.stored(f.add(u"F"_s, f.work)).sortOrder, 1000);
    }

    // With referencesSynced false, the sync ids of ws-home and g-home are cleared, so both
    // references are reported as null. A missing icon is also reported as null.
    void insertReportsCreate_data()
    {
        QTest::addColumn<bool>("inGroup");
        QTest::addColumn<QVariant>("icon");
        QTest::addColumn<bool>("referencesSynced");
        QTest::addColumn<QString>("expected");
        QTest::addRow("top level, no icon")
            << false << QVariant() << true
            << uR"({"workspace_sync_id":"ws-home","group_sync_id":null,"title":"Docs","url":"https://docs.example/","icon":null,"sort_order":1000})"_s;
        QTest::addRow("in a group, with icon")
            << true << QVariant(u"https://docs.example/icon.png"_s) << true
            << uR"({"workspace_sync_id":"ws-home","group_sync_id":"g-home","title":"Docs","url":"https://docs.example/","icon":"https://docs.example/icon.png","sort_order":1000})"_s;
        QTest::addRow("workspace and group without sync ids")
            << true << QVariant() << false
            << uR"({"workspace_sync_id":null,"group_sync_id":null,"title":"Docs","url":"https://docs.example/","icon":null,"sort_order":1000})"_s;
    }
    void insertReportsCreate()
    {
        QFETCH(bool, inGroup);
        QFETCH(QVariant, icon);
        QFETCH(bool, referencesSynced);
        QFETCH(QString, expected);
        Fixture f;
        if (!referencesSynced) {
            runTask(f.db.workspaces.update({.syncId = std::optional<QString>()}, Where::id(f.home)));
            runTask(f.db.groups.update({.syncId = std::optional<QString>()}, Where::id(f.homeGroup)));
        }
        const std::optional<qint64> group = inGroup ? std::optional(f.homeGroup) : std::nullopt;
        const qint64 id =
            runTask(f.repo.insert(u"Docs"_s, u"https://docs.example/"_s, f.home, group, optionalText(icon)));

        const Item item = f.stored(id);
        QCOMPARE(item.groupId, group);
        QCOMPARE(item.icon, optionalText(icon));
        QCOMPARE(item.notes, QString());
        QVERIFY(!item.isPinned && !item.isTitleCustom);
        // The item gets a generated sync id. The single report must name that id and carry exactly
        // the expected data text.
        QVERIFY2(isSyncId(item.syncId.value_or(QString())), qPrintable(item.syncId.value_or(u"none"_s)));
        QCOMPARE(described(f.recorder), QStringList{u"item %1 create %2"_s.arg(*item.syncId, expected)});
    }

    void insertNamingAMissingRowFailsAndReportsNothing()
    {
        Fixture f;
        // 999 names no workspace in the first call and no group in the second. Both fail on the
        // foreign key and leave no row and no report.
        QVERIFY(errorOf(f.repo.insert(u"A"_s, u"https://a.example/"_s, 999)).contains(u"FOREIGN KEY"_s));
        QVERIFY(
            errorOf(f.repo.insert(u"A"_s, u"https://a.example/"_s, f.home, 999)).contains(u"FOREIGN KEY"_s));
        QVERIFY(f.all().isEmpty());
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // An invalid QVariant means the field is not passed, while the title is always passed.
    // Reported fields keep the order title, url, notes, is_title_custom. An empty notes string is
    // written and reported, not skipped.
    void updateItemWritesAndReportsTheGivenFields_data()
    {
        QTest::addColumn<QVariant>("url");
        QTest::addColumn<QVariant>("notes");
        QTest::addColumn<QVariant>("custom");
        QTest::addColumn<QString>("expected");
        QTest::addRow("title only") << QVariant() << QVariant() << QVariant() << uR"({"title":"New"})"_s;
        QTest::addRow("url and notes")
            << QVariant(u"https://b.example/"_s) << QVariant(u"# Hi"_s) << QVariant()
            << uR"({"title":"New","url":"https://b.example/","notes":"# Hi"})"_s;
        QTest::addRow("all, in fixed order")
            << QVariant(u"https://b.example/"_s) << QVariant(u""_s) << QVariant(true)
            << uR"({"title":"New","url":"https://b.example/","notes":"","is_title_custom":true})"_s;
        QTest::addRow("flag cleared")
            << QVariant() << QVariant() << QVariant(false) << uR"({"title":"New","is_title_custom":false})"_s;
    }
    void updateItemWritesAndReportsTheGivenFields()
    {
        QFETCH(QVariant, url);
        QFETCH(QVariant, notes);
        QFETCH(QVariant, custom);
        QFETCH(QString, expected);
        Fixture f;
        const qint64 id = f.add(u"Old"_s, f.home);
        // The flag, notes and an old stamp are set first, so both the kept values and the fresh
        // stamp are visible afterwards.
        f.set(id, {.isTitleCustom = true, .notes = u"old notes"_s, .updatedAt = longAgo()});
        const Item before = f.stored(id);
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        const std::optional<bool> flag = custom.isValid() ? std::optional(custom.toBool()) : std::nullopt;
        runTask(f.repo.updateItem(id, u"New"_s, optionalText(url), optionalText(notes), flag));

        const Item after = f.stored(id);
        QCOMPARE(after.title, u"New"_s);
        // Fields that were not passed keep their earlier values.
        QCOMPARE(after.url, url.isValid() ? url.toString() : before.url);
        QCOMPARE(after.notes, notes.isValid() ? notes.toString() : before.notes);
        QCOMPARE(after.isTitleCustom, flag.value_or(before.isTitleCustom));
        QVERIFY(isFresh(after.updatedAt, start));
        QCOMPARE(described(f.recorder), QStringList{u"item %1 update %2"_s.arg(*before.syncId, expected)});
    }

    void markTitleCustomSetsTheFlag()
    {
        Fixture f;
        const qint64 synced = f.add(u"A"_s, f.home);
        const qint64 unsynced = f.add(u"B"_s, f.home);
        // B loses its sync id. Both items get the flag written, but only A can be reported.
        f.dropSyncId(unsynced);
        f.recorder.changes.clear();
        runTask(f.repo.markTitleCustom(synced));
        runTask(f.repo.markTitleCustom(unsynced));
        QVERIFY(f.stored(synced).isTitleCustom);
        QVERIFY(f.stored(unsynced).isTitleCustom); // written, though it cannot be reported
        QCOMPARE(described(f.recorder),
                 QStringList{u"item %1 update {\"is_title_custom\":true}"_s.arg(f.syncIdOf(synced))});
    }

    // A custom title blocks the browser's title but not its URL. When no field is written the
    // report list stays empty. An empty title counts as given. Reported fields come url first,
    // then title.
    void updateFromBrowserKeepsCustomTitles_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QVariant>("url");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expected"); // the report's data, empty for none
        const QString oldUrl = u"https://old.example/"_s;
        const QVariant newUrl = u"https://new.example/"_s;
        QTest::addRow("title and url")
            << false << QVariant(u"Browser"_s) << newUrl << u"Browser"_s << newUrl.toString()
            << uR"({"url":"https://new.example/","title":"Browser"})"_s;
        QTest::addRow("title only") << false << QVariant(u"Browser"_s) << QVariant() << u"Browser"_s << oldUrl
                                    << uR"({"title":"Browser"})"_s;
        QTest::addRow("custom title stays") << true << QVariant(u"Browser"_s) << newUrl << u"Old"_s
                                            << newUrl.toString() << uR"({"url":"https://new.example/"})"_s;
        QTest::addRow("custom title, no url")
            << true << QVariant(u"Browser"_s) << QVariant() << u"Old"_s << oldUrl << QString();
        QTest::addRow("neither") << false << QVariant() << QVariant() << u"Old"_s << oldUrl << QString();
        QTest::addRow("empty title is a title")
            << false << QVariant(u""_s) << QVariant() << QString() << oldUrl << uR"({"title":""})"_s;
    }
    void updateFromBrowserKeepsCustomTitles()
    {
        QFETCH(bool, custom);
        QFETCH(QVariant, title);
        QFETCH(QVariant, url);
        QFETCH(QString, expectedTitle);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expected);
        Fixture f;
        const qint64 id = f.add(u"Old"_s, f.home);
        // The stamp is set far back so that isFresh can prove the call stamped the row.
        f.set(id, {.isTitleCustom = custom, .updatedAt = longAgo()});
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        runTask(f.repo.updateFromBrowser(id, optionalText(title), optionalText(url)));

        const Item after = f.stored(id);
        QCOMPARE(after.title, expectedTitle);
        QCOMPARE(after.url, expectedUrl);
        QVERIFY(isFresh(after.updatedAt, start)); // stamped even when nothing else is written
        const QStringList reports = expected.isEmpty()
                                        ? QStringList()
                                        : QStringList{u"item %1 update %2"_s.arg(*after.syncId, expected)};
        QCOMPARE(described(f.recorder), reports);
    }

    // Expected titles are in title order, not insertion order. doc matches Zeta by its notes, Docs
    // by its title, and Alpha by the DOC in its URL. % and _ keep their wildcard meaning, so 50%
    // finds 500 mg and z_t finds Zeta. A leading space is kept, so only the notes see the doc
    // match.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        QTest::addRow("title, url and notes, ascii case ignored")
            << u"doc"_s << QStringList{u"Alpha"_s, u"Docs"_s, u"Zeta"_s};
        QTest::addRow("empty matches everything")
            << u""_s << QStringList{u"500 mg"_s, u"Alpha"_s, u"Docs"_s, u"Other"_s, u"Zeta"_s};
        QTest::addRow("percent stays a wildcard") << u"50%"_s << QStringList{u"500 mg"_s};
        QTest::addRow("underscore stays a wildcard") << u"z_t"_s << QStringList{u"Zeta"_s};
        QTest::addRow("not trimmed") << u" doc"_s << QStringList{u"Zeta"_s};
        QTest::addRow("quotes are plain text") << u"x' OR '1'='1"_s << QStringList();
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        Fixture f;
        const auto add = [&](const QString &title, const QString &url, const QString &notes) {
            const qint64 id = runTask(f.repo.insert(title, url, f.home));
            // Notes are set through updateItem, with the URL passed as nullopt so it is left as
            // inserted.
            runTask(f.repo.updateItem(id, title, std::nullopt, notes));
        };
        add(u"Zeta"_s, u"https://z.example/"_s, u"see the doc"_s);
        add(u"Docs"_s, u"https://d.example/"_s, QString());
        add(u"Other"_s, u"https://o.example/"_s, u"nothing here"_s);
        add(u"Alpha"_s, u"https://a.example/DOC/1"_s, QString());
        add(u"500 mg"_s, u"https://m.example/"_s, QString());

        QCOMPARE(titlesOf(runTask(f.repo.search(query))), titles);
        // The quote row, too, must leave all five rows in place.
        QCOMPARE(f.all().size(), 5);
    }

    void lookUpsFindTheirItems()
    {
        Fixture f;
        const qint64 top = f.add(u"Top"_s, f.home);
        const qint64 inGroup = f.add(u"Grouped"_s, f.home, f.homeGroup);
        f.add(u"Elsewhere"_s, f.work, f.workGroup);

        QCOMPARE(runTask(f.repo.getByUrl(u"https://grouped.example/"_s))->id, inGroup);
        // The lookup needs an exact match, so the URL without its trailing slash finds nothing.
        QVERIFY(!runTask(f.repo.getByUrl(u"https://grouped.example"_s))); // exact match only
        QCOMPARE(titlesOf(runTask(f.repo.getByGroupId(f.homeGroup))), QStringList{u"Grouped"_s});
        // Home's top-level and grouped items are returned, but not work's. Their order is not
        // relied on, hence the set comparison.
        QList<Item> ofHome = runTask(f.repo.getByWorkspaceId(f.home));
        QCOMPARE(ofHome.size(), 2);
        QCOMPARE(QSet<qint64>({ofHome[0].id, ofHome[1].id}), QSet<qint64>({top, inGroup}));
    }

    void reorderRenumbersAndReportsInListOrder()
    {
        Fixture f;
        const qint64 a = f.add(u"A"_s, f.home);
        const qint64 b = f.add(u"B"_s, f.home);
        const qint64 c = f.add(u"C"_s, f.home);
        f.dropSyncId(b);
        for (qint64 id : {a, b, c})
            f.set(id, {.updatedAt = longAgo()});
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        // Position decides the value: c gets 1000 and a gets 2000, the missing 999 still uses up
        // 3000, and b gets 4000. b has no sync id, so it is written and stamped but not reported.
        // Reports follow list order.
        runTask(f.repo.reorder({c, a, 999, b}));

        QCOMPARE(f.stored(c).sortOrder, 1000);
        QCOMPARE(f.stored(a).sortOrder, 2000);
        QCOMPARE(f.stored(b).sortOrder, 4000);
        QVERIFY(isFresh(f.stored(b).updatedAt, start));
        QCOMPARE(described(f.recorder),
                 (QStringList{u"item %1 update {\"sort_order\":1000}"_s.arg(f.syncIdOf(c)),
                              u"item %1 update {\"sort_order\":2000}"_s.arg(f.syncIdOf(a))}));
    }

    void failingReorderRollsBackAndReportsNothing()
    {
        Fixture f;
        const qint64 locked = f.add(u"locked"_s, f.home);
        const qint64 a = f.add(u"A"_s, f.home);
        runTask(f.db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF sort_order ON items "
                             "WHEN OLD.title = 'locked' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        f.recorder.changes.clear();

        // a is listed first, so its write to 1000 happens before the trigger refuses locked. The
        // whole reorder rolls back.
        QVERIFY(errorOf(f.repo.reorder({a, locked})).contains(u"refused"_s));
        QCOMPARE(f.stored(a).sortOrder, 2000); // its update to 1000 was rolled back too
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void moveToGoesLastInTheNewPlace()
    {
        Fixture f;
        const qint64 id = f.add(u"Moved"_s, f.home);
        f.add(u"W1"_s, f.work, f.workGroup);
        f.set(f.add(u"W2"_s, f.work, f.workGroup), {.sortOrder = 4000});
        f.add(u"HomeTop"_s, f.home);
        // An open tab for the item in home, used to check that a move leaves the tab alone.
        const qint64 tabOfItem = runTask(f.db.openStates.insert({.workspaceId = f.home, .itemId = id}));
        f.recorder.changes.clear();

        // Work's group holds W1 at 1000 and W2 raised to 4000, so the moved item goes to 5000.
        runTask(f.repo.moveTo(id, f.work, f.workGroup));
        Item moved = f.stored(id);
        QCOMPARE(moved.workspaceId, f.work);
        QCOMPARE(moved.groupId, std::optional(f.workGroup));
        QCOMPARE(moved.sortOrder, 5000);
        // The item's tab stays with the workspace it was opened in.
        QCOMPARE(runTask(f.db.openStates.selectOne(Where::id(tabOfItem)))->workspaceId, f.home);

        // Home's top level now holds only HomeTop at 2000, because the moved item has left it, so
        // moving back gives 3000.
        runTask(f.repo.moveTo(id, f.home));
        moved = f.stored(id);
        QCOMPARE(moved.workspaceId, f.home);
        QCOMPARE(moved.groupId, std::optional<qint64>());
        QCOMPARE(moved.sortOrder, 3000); // after HomeTop (2000)

        QCOMPARE(
            described(f.recorder),
            (QStringList{
                uR"(item %1 update {"workspace_sync_id":"ws-work","group_sync_id":"g-work","sort_order":5000})"_s
                    .arg(*moved.syncId),
                uR"(item %1 update {"workspace_sync_id":"ws-home","group_sync_id":null,"sort_order":3000})"_s
                    .arg(*moved.syncId)}));
    }

    void moveToAMissingWorkspaceFailsAndReportsNothing()
    {
        Fixture f;
        const qint64 id = f.add(u"A"_s, f.home);
        const Item before = f.stored(id);
        f.recorder.changes.clear();
        // 999 names no workspace. The item row must compare equal to before, and nothing is
        // reported.
        QVERIFY(errorOf(f.repo.moveTo(id, 999)).contains(u"FOREIGN KEY"_s));
        const Item after = f.stored(id);
        QVERIFY2(after == before, qPrintable(toString(after)));
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void removeDeletesTheItemAndItsTabs()
    {
        Fixture f;
        const qint64 synced = f.add(u"A"_s, f.home);
        const qint64 unsynced = f.add(u"B"_s, f.home);
        f.dropSyncId(unsynced);
        const QString syncId = f.syncIdOf(synced);
        // A tab pointing at A, which remove must delete together with the item.
        runTask(f.db.openStates.insert({.workspaceId = f.home, .itemId = synced}));
        f.recorder.changes.clear();

        QCOMPARE(runTask(f.repo.remove(synced)), 1);
        QCOMPARE(runTask(f.repo.remove(unsynced)), 1);
        // Removing an id that is already gone returns 0 rows.
        QCOMPARE(runTask(f.repo.remove(synced)), 0);
        QVERIFY(f.all().isEmpty());
        QVERIFY(runTask(f.db.openStates.select()).isEmpty());
        // B, which lacks a sync id, is deleted without a report.
        QCOMPARE(described(f.recorder), QStringList{u"item %1 delete {}"_s.arg(syncId)});
    }

    void deleteByGroupIdReportsBeforeDeleting()
    {
        Fixture f;
        const qint64 nested = addGroup(f.db, f.home, u"g-nested"_s);
        runTask(f.db.groups.update({.parentGroupId = f.homeGroup}, Where::id(nested)));
        const qint64 a = f.add(u"A"_s, f.home, f.homeGroup);
        const qint64 b = f.add(u"B"_s, f.home, f.homeGroup);
        f.dropSyncId(f.add(u"C"_s, f.home, f.homeGroup));
        const qint64 inNested = f.add(u"D"_s, f.home, nested);
        const qint64 top = f.add(u"E"_s, f.home);
        // g-home holds A, B and C (C unsynced) and the subgroup g-nested with D. E sits at home's
        // top level.
        const QSet<QString> expectedIds{f.syncIdOf(a), f.syncIdOf(b)};
        QList<qsizetype> rowsAtReport;
        QSet<QString> reported;
        // Replaces the recorder. At each report it counts the group's items as the repository sees
        // them, which shows that every report comes before any row is deleted.
        f.repo.onSyncChange = [&](const QString &type, const QString &syncId, const QString &action,
                                  const Json &data) {
            QCOMPARE(type, u"item"_s);
            QCOMPARE(action, u"delete"_s);
            QCOMPARE(QString::fromStdString(data.dump()), u"{}"_s);
            reported.insert(syncId);
            rowsAtReport.append(runTask(f.repo.getByGroupId(f.homeGroup)).size());
        };

        // Three rows go, C included, but only A and B are reported. D in the nested group and the
        // top-level E stay.
        QCOMPARE(runTask(f.repo.deleteByGroupId(f.homeGroup)), 3);
        QCOMPARE(reported, expectedIds);
        QCOMPARE(rowsAtReport, (QList<qsizetype>{3, 3}));
        QCOMPARE(f.all().size(), 2); // nested groups are the caller's job
        QVERIFY(runTask(f.repo.getById(inNested)));
        QVERIFY(runTask(f.repo.getById(top)));
    }

    // What is deleted is exactly what was read and reported: an item moved into the group between the
    // report and the delete stays, one moved out of it goes as reported.
    void deleteByGroupIdDeletesWhatItReported()
    {
        Fixture f;
        const qint64 movedOut = f.add(u"Out"_s, f.home, f.homeGroup);
        const qint64 movedIn = f.add(u"In"_s, f.home);
        bool moved = false;
        // Runs its body once: std::exchange returns the previous value, so later calls return at
        // once. On the first report it moves Out out of the group and In into it.
        f.repo.onSyncChange = [&](const QString &, const QString &, const QString &, const Json &) {
            if (std::exchange(moved, true))
                return;
            f.set(movedOut, {.groupId = std::optional<qint64>()});
            f.set(movedIn, {.groupId = std::optional<qint64>(f.homeGroup)});
        };
        // Only Out was read and reported, so only Out is deleted, although it no longer sits in
        // the group. In, which is now in the group, stays.
        QCOMPARE(runTask(f.repo.deleteByGroupId(f.homeGroup)), 1);
        QVERIFY(moved);
        QVERIFY(!runTask(f.repo.getById(movedOut)));
        QCOMPARE(f.stored(movedIn).groupId, std::optional<qint64>(f.homeGroup));
    }

    // A callback that throws is logged; the write that reported is complete all the same.
    void throwingCallbackLeavesTheWriteComplete()
    {
        Fixture f;
        f.repo.onSyncChange = [](const QString &, const QString &, const QString &, const Json &) {
            throw std::runtime_error("listener broke");
        };
        // One warning per report: two creates and two deletes.
        for (int n = 0; n < 4; ++n)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"^Sync change callback failed .* listener broke$"_s));
        const qint64 a = f.add(u"A"_s, f.home, f.homeGroup);
        f.add(u"B"_s, f.home, f.homeGroup);
        QCOMPARE(f.stored(a).title, u"A"_s);
        // Both items are still deleted, although every report threw.
        QCOMPARE(runTask(f.repo.deleteByGroupId(f.homeGroup)), 2);
        QVERIFY(f.all().isEmpty());
    }

    void sortOrdersAfterDeletes()
    {
        Fixture f;
        const qint64 first = f.add(u"A"_s, f.home);
        f.add(u"B"_s, f.home);
        const qint64 third = f.add(u"C"_s, f.home);
        // A, B and C take 1000, 2000 and 3000. With C gone the largest is 2000, so D gets 3000.
        // With A gone the largest is D's 3000, so E gets 4000. The place follows the current
        // maximum, not a count of items.
        runTask(f.repo.remove(third));
        QCOMPARE(f.stored(f.add(u"D"_s, f.home)).sortOrder, 3000);
        runTask(f.repo.remove(first));
        QCOMPARE(f.stored(f.add(u"E"_s, f.home)).sortOrder, 4000);
    }

    // The worker keeps every item's place once it has been asked; writes through any path change the
    // places, and the next insert and the next group deletion must see them. The truth is read from
    // the table itself.
    void placesFollowWritesThroughEveryPath_data()
    {
        QTest::addColumn<QString>("write");
        for (const char *write :
             {"raw statement", "rolled-back transaction", "transaction of several rows", "moveTo", "reorder",
              "remove", "workspace deleted", "group deleted", "updateFromBrowser"})
            QTest::addRow("%s", write) << QString::fromLatin1(write);
    }

    void placesFollowWritesThroughEveryPath()
    {
        QFETCH(QString, write);
        Fixture f;
        GroupRepository groups(&f.db);
        WorkspaceRepository workspaces(&f.db);
        // Top sits in home, two items in home's group, and Elsewhere in work's group.
        const qint64 top = f.add(u"Top"_s, f.home);
        const qint64 inGroup = f.add(u"In group"_s, f.home, f.homeGroup);
        const qint64 elsewhere = f.add(u"Elsewhere"_s, f.work, f.workGroup);
        f.add(u"Second in group"_s, f.home, f.homeGroup); // the places are filled by now

        if (write == u"raw statement") {
            // Moves Elsewhere into home's group at 50000 while its workspace stays work.
            runTask(f.db.execute("UPDATE items SET sort_order = 50000, group_id = ? WHERE id = ?",
                                 {f.homeGroup, elsewhere}, Table::items));
        } else if (write == u"rolled-back transaction") {
            try {
                // The transaction's write must be visible inside it and gone after the rollback.
                // The catch checks that the error received is the final one thrown, not the
                // logic_error.
                runTask(f.db.transaction([&](SQLite::Database &db) {
                    executeSql(db, "UPDATE items SET sort_order = 90000, group_id = NULL WHERE id = ?",
                               {inGroup});
                    // Asked inside the transaction, the places see its write...
                    if (f.db.itemPlaces().largestSortOrder(db, f.home, std::nullopt) != 90000)
                        throw std::logic_error("the transaction's own write is not seen");
                    throw std::runtime_error("rolled back");
                }));
                QFAIL("the transaction did not fail");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), u"rolled back"_s);
            }
        } else if (write == u"transaction of several rows") {
            // Two rows change in one transaction: Top goes to 70000, and Elsewhere joins home's
            // group at 80000.
            runTask(f.db.transaction([&](SQLite::Database &db) {
                executeSql(db, "UPDATE items SET sort_order = 70000 WHERE id = ?", {top});
                executeSql(db, "UPDATE items SET group_id = ?, sort_order = 80000 WHERE id = ?",
                           {f.homeGroup, elsewhere});
            }));
        } else if (write == u"moveTo") {
            runTask(f.repo.moveTo(top, f.home, f.homeGroup));
        } else if (write == u"reorder") {
            runTask(f.repo.reorder({inGroup, top}));
        } else if (write == u"remove") {
            runTask(f.repo.remove(inGroup));
        } else if (write == u"workspace deleted") {
            runTask(workspaces.remove(f.home));
        } else if (write == u"group deleted") {
            runTask(groups.remove(f.homeGroup));
            // Deleting the group keeps its items and moves them to the top level.
            QCOMPARE(f.stored(inGroup).groupId, std::nullopt);
        } else {
            runTask(f.repo.updateFromBrowser(inGroup, u"Renamed"_s, std::nullopt));
        }

        QList<std::optional<qint64>> parents{std::nullopt, f.homeGroup};
        // With home deleted there is no place left to insert into, and with the group deleted only
        // the top level remains.
        if (write == u"workspace deleted")
            parents.clear();
        else if (write == u"group deleted")
            parents.removeLast();
        // For each remaining parent, the new item must land 1000 past the largest sort order in
        // the table. COALESCE gives 0 for an empty place, and IS matches a null group.
        for (const std::optional<qint64> &group : parents) {
            const QList<Item> before = f.all();
            const QVariant largest = runTask(f.db.queryValue(
                "SELECT COALESCE(MAX(sort_order), 0) FROM items WHERE workspace_id = ? AND group_id IS ?",
                {f.home, sqlArg(group)}));
            QCOMPARE(f.stored(f.add(u"New"_s, f.home, group)).sortOrder, largest.toLongLong() + 1000);
            QCOMPARE(f.all().size(), before.size() + 1);
        }

        // Matches on group id alone, so an item the raw statement moved in from work also counts.
        const auto idsInHomeGroup = [&] {
            QList<qint64> ids;
            for (const Item &item : f.all()) {
                if (item.groupId == f.homeGroup)
                    ids.append(item.id);
            }
            return ids;
        };
        const QList<qint64> members = idsInHomeGroup();
        const qsizetype total = f.all().size();
        // deleteByGroupId must delete exactly the current members and no other row.
        QCOMPARE(runTask(f.repo.deleteByGroupId(f.homeGroup)), members.size());
        QVERIFY(idsInHomeGroup().isEmpty());
        QCOMPARE(f.all().size(), total - members.size());
    }

    void nothingIsReportedWithoutCallback()
    {
        Fixture f;
        // Reporting is switched off with nullptr. Every write must still happen, and sync ids are
        // still generated.
        f.repo.onSyncChange = nullptr;
        const qint64 a = f.add(u"A"_s, f.home);
        const qint64 b = f.add(u"B"_s, f.home, f.homeGroup);
        QVERIFY(isSyncId(f.syncIdOf(a)));
        runTask(f.repo.updateItem(a, u"A2"_s, u"https://a2.example/"_s));
        runTask(f.repo.markTitleCustom(a));
        runTask(f.repo.updateFromBrowser(b, u"B2"_s, std::nullopt));
        runTask(f.repo.reorder({b}));
        runTask(f.repo.moveTo(a, f.work));
        // Only B is still in home's group, because A has moved to work's top level.
        QCOMPARE(runTask(f.repo.deleteByGroupId(f.homeGroup)), 1);
        QCOMPARE(f.stored(a).workspaceId, f.work);
        QCOMPARE(f.stored(a).title, u"A2"_s);
        QVERIFY(f.stored(a).isTitleCustom);
        QCOMPARE(runTask(f.repo.remove(a)), 1);
        QVERIFY(f.all().isEmpty());
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // The callback is read after the write: removing it while a write is under way silences it.
    void callbackRemovedDuringAWriteIsNotCalled()
    {
        Fixture f;
        const qint64 a = f.add(u"A"_s, f.home);
        const qint64 b = f.add(u"B"_s, f.home);
        f.recorder.changes.clear();
        // insert and remove return tasks that carry a result, so they are wrapped in coroutines to
        // fit QCoro::Task<>.
        const QList<std::function<QCoro::Task<>()>> operations{
            [&]() -> QCoro::Task<> {
                auto inserting = f.repo.insert(u"C"_s, u"https://c.example/"_s, f.home);
                co_await inserting;
            },
            [&] { return f.repo.updateItem(a, u"A2"_s); },
            [&] { return f.repo.markTitleCustom(a); },
            [&] { return f.repo.updateFromBrowser(b, u"B2"_s, u"https://b2.example/"_s); },
            [&] {
                return f.repo.reorder({b, a});
            },
            [&] { return f.repo.moveTo(a, f.work); },
            [&]() -> QCoro::Task<> {
                auto removing = f.repo.remove(b);
                co_await removing;
            },
        };
        // Each operation starts with the callback set and runs until it first suspends. The
        // callback is then cleared before the task is finished, so no report may appear.
        for (const auto &operation : operations) {
            f.repo.onSyncChange = f.recorder.callback();
            QCoro::Task<> running = operation(); // runs up to its first wait
            f.repo.onSyncChange = nullptr;
            runTask(std::move(running));
        }
        QCOMPARE(described(f.recorder), QStringList());
        // a and b, plus the inserted C, minus the removed b, leave two rows.
        QCOMPARE(f.all().size(), 2); // every write still happened
        QCOMPARE(f.stored(a).workspaceId, f.work);
    }

    void watchesFollowEveryChange()
    {
        Fixture f;
        const qint64 a = f.add(u"A"_s, f.home);
        const qint64 b = f.add(u"B"_s, f.home);
        Deliveries<Item> all;
        const WatchSubscription watchAll = f.repo.watchAll(all.callback());
        // The first delivery is in sort order: A at 1000, then B at 2000.
        QCOMPARE(titlesOf(all.waitForCount(1)), (QStringList{u"A"_s, u"B"_s}));
        QList<std::optional<Item>> ofA;
        const WatchSubscription watchA =
            f.repo.watchById(a, [&](const std::optional<Item> &item) { ofA.append(item); });
        QVERIFY(QTest::qWaitFor([&] { return !ofA.isEmpty(); }, 10000));
        QCOMPARE(ofA.last()->title, u"A"_s);

        runTask(f.repo.reorder({b, a}));
        // The reorder puts B at 1000 and A at 2000, so the list order flips.
        QCOMPARE(titlesOf(all.waitForCount(2)), (QStringList{u"B"_s, u"A"_s}));
        runTask(f.repo.updateItem(b, u"B2"_s));
        QCOMPARE(titlesOf(all.waitForCount(3)), (QStringList{u"B2"_s, u"A"_s}));
        runTask(f.repo.remove(a));
        QCOMPARE(titlesOf(all.waitForCount(4)), QStringList{u"B2"_s});
        // After A is removed, its watch delivers an empty optional.
        QVERIFY(QTest::qWaitFor([&] { return !ofA.isEmpty() && !ofA.last().has_value(); }, 10000));
    }
};

// Provides main with a non-GUI application object and runs each private slot as a test.
QTEST_GUILESS_MAIN(ItemRepositoryTest)
#include "itemrepository_test.moc"
