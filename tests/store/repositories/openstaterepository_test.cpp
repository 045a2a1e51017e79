/*
 * Checks the open-tab repository against a fresh AppDatabase under a TempHome: preview, permanent
 * and pinned modes, sort-order numbering, reordering, closing, sync reports and watch queries.
 * Each test builds a Fixture with two synced workspaces, adds items with chosen ids, drives the
 * repository through runTask, then reads rows straight from the table and compares the recorder's
 * reports as text via describe. Several tests also pin down timing between coroutines: overlapping
 * opens, a callback removed after a task's first suspension, a long reorder that must finish
 * before a later insert, and a reorder that fails partway.
 */
#include "store/repositories/openstaterepository.h"

#include "itemtabtesting.h"
#include "support/temphome.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace itemtab;

namespace {

// Two workspaces ("ws-home", "ws-work"); items are made with the id and sync id a test asks for
// ("i-<id>"), so that reports can be compared as text.
struct Fixture {
    // Members are initialized in declaration order, so tempHome exists before db opens, repo
    // receives an already-built db, and the two workspaces are inserted only after both; moving
    // these fields would break that order.
    TempHome tempHome;
    AppDatabase db;
    OpenStateRepository repo{&db};
    SyncRecorder recorder;
    // The workspace sync ids "ws-home" and "ws-work" reappear as workspace_sync_id in reported
    // create data.
    qint64 home = addWorkspace(db, u"ws-home"_s);
    qint64 work = addWorkspace(db, u"ws-work"_s);

    // Every test records reports by default; tests that need silence set onSyncChange to nullptr
    // afterwards.
    Fixture() { repo.onSyncChange = recorder.callback(); }

    // With synced false the item's sync id is null, which makes the repository report item_sync_id
    // as null.
    qint64 item(qint64 id, qint64 workspace, bool synced = true)
    {
        return runTask(db.items.insert({.id = id,
                                        .workspaceId = workspace,
                                        .syncId = synced ? std::optional(u"i-%1"_s.arg(id)) : std::nullopt}));
    }
    // Returns an empty optional when the item has no tab, which is how tests check that a close
    // took effect.
    std::optional<OpenState> tabOf(qint64 itemId) { return runTask(repo.getByItemId(itemId)); }
    QList<OpenState> tabsOf(qint64 workspace)
    {
        // Reads the table directly and orders by id, that is by creation order, not sort order; so
        // in the preview test home[0] is the permanent tab created before the replacing preview.
        return runTask(db.openStates.select(Where("workspace_id = ?", {workspace}), "id ASC"));
    }
    void set(qint64 tabId, OpenStatesCompanion changes)
    {
        // Writes columns directly to the table, so nothing is reported; tests use it to back-date
        // stamps so that isFresh proves a later operation rewrote them.
        runTask(db.openStates.update(std::move(changes), Where::id(tabId)));
    }
};

QList<qint64> itemIdsOf(const QList<OpenState> &tabs)
{
    QList<qint64> ids;
    for (const OpenState &tab : tabs)
        ids.append(tab.itemId);
    return ids;
}

} // namespace

class OpenStateRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // openPreview deletes only this workspace's previous preview row. Work's preview and item 3's
    // permanent tab survive, and item 3 ends with two tabs. Previews get no sync id, so nothing is
    // reported.
    void previewReplacesTheWorkspacesPreviewOnly()
    {
        Fixture f;
        f.item(1, f.home);
        f.item(2, f.work);
        f.item(3, f.home);
        const qint64 first = runTask(f.repo.openPreview(f.home, 1));
        const qint64 other = runTask(f.repo.openPreview(f.work, 2));
        const qint64 permanent = runTask(f.repo.openPermanent(f.home, 3));
        f.recorder.changes.clear();

        const qint64 second = runTask(f.repo.openPreview(f.home, 3));
        QVERIFY(second != first);
        const QList<OpenState> home = f.tabsOf(f.home);
        QCOMPARE(itemIdsOf(home), (QList<qint64>{3, 3})); // openPreview leaves other modes alone
        QCOMPARE(home[0].id, permanent);
        const OpenState &preview = home[1];
        QCOMPARE(preview.mode, u"preview"_s);
        // A preview sorts at 0, ahead of permanent tabs, which are numbered from 1000.
        QCOMPARE(preview.sortOrder, 0);
        QCOMPARE(preview.syncId, std::optional<QString>());
        QCOMPARE(f.tabsOf(f.work).value(0).id, other);
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // Reopening the same item as a preview still deletes and inserts, so the id changes while the
    // workspace keeps one tab.
    void reopeningAPreviewMakesANewRow()
    {
        Fixture f;
        f.item(1, f.home);
        const qint64 first = runTask(f.repo.openPreview(f.home, 1));
        const qint64 again = runTask(f.repo.openPreview(f.home, 1));
        QVERIFY(again != first);
        QCOMPARE(f.tabsOf(f.home).size(), 1);
        QCOMPARE(f.tabOf(1)->id, again);
    }

    void openPermanentCreatesASyncedTabLast_data()
    {
        // With sync ids, the create data carries the item's and workspace's sync ids; without them
        // both are JSON null.
        QTest::addColumn<bool>("referencesSynced");
        QTest::addColumn<QString>("references");
        QTest::addRow("synced item and workspace")
            << true << uR"("item_sync_id":"i-1","workspace_sync_id":"ws-home")"_s;
        QTest::addRow("without sync ids") << false << uR"("item_sync_id":null,"workspace_sync_id":null)"_s;
    }
    void openPermanentCreatesASyncedTabLast()
    {
        QFETCH(bool, referencesSynced);
        QFETCH(QString, references);
        Fixture f;
        f.item(1, f.home, referencesSynced);
        // Clears the workspace's sync id so both references come out null.
        if (!referencesSynced)
            runTask(f.db.workspaces.update({.syncId = std::optional<QString>()}, Where::id(f.home)));
        // isFresh compares whole seconds, so a stamp written in the same second as start still
        // counts as fresh.
        const QDateTime start = QDateTime::currentDateTime();

        const qint64 id = runTask(f.repo.openPermanent(f.home, 1));

        const OpenState tab = f.tabOf(1).value();
        QCOMPARE(tab.id, id);
        QCOMPARE(tab.mode, u"permanent"_s);
        // With no other tab in the workspace, the first permanent tab gets 1000.
        QCOMPARE(tab.sortOrder, 1000);
        QVERIFY(isFresh(tab.lastOpenedAt, start));
        QVERIFY2(isSyncId(tab.syncId.value_or(QString())), qPrintable(tab.syncId.value_or(u"none"_s)));
        QCOMPARE(f.recorder.changes.size(), 1);
        // json::value returns "" when the key is missing, and the pattern check below then fails
        // with the empty text.
        const std::string openedAt = f.recorder.changes[0].data.value("last_opened_at", "");
        const QDateTime reportedTime =
            QDateTime::fromString(QString::fromStdString(openedAt), Qt::ISODateWithMs);
        // Requires local ISO time with exactly three millisecond digits and no zone suffix.
        QVERIFY2(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"_s)
                     .match(QString::fromStdString(openedAt))
                     .hasMatch(),
                 openedAt.c_str());
        QVERIFY(reportedTime >= start && reportedTime <= QDateTime::currentDateTime());
        // describe keeps the data map's key order, so this also fixes the key order: references,
        // mode, sort_order, last_opened_at.
        QCOMPARE(
            describe(f.recorder.changes[0]),
            uR"(open_state %1 create {%2,"mode":"permanent","sort_order":1000,"last_opened_at":"%3"})"_s.arg(
                *tab.syncId, references, QString::fromStdString(openedAt)));
    }

    // Reopening an item with a tab reuses that tab. The workspace argument does not move it, a
    // pinned tab becomes permanent, its sort order is kept, both stamps are refreshed, and the
    // update reports only mode and last_opened_at.
    void openPermanentOfAnOpenItemReusesItsTab()
    {
        Fixture f;
        for (qint64 id : {1, 2, 3})
            f.item(id, f.home);
        runTask(f.repo.openPreview(f.home, 3));
        const qint64 first = runTask(f.repo.openPermanent(f.home, 1));
        // Back-dated so that the freshness checks below show the stamps were rewritten.
        f.set(first, {.lastOpenedAt = longAgo(), .updatedAt = longAgo()});
        runTask(f.repo.pin(1));
        // Item 2 gets a new row; its sort order counts the pinned tab (1000), giving 2000.
        QCOMPARE(runTask(f.repo.openPermanent(f.home, 2)), first + 1);
        QCOMPARE(f.tabOf(2)->sortOrder, 2000); // largest of any mode + 1000
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        QCOMPARE(runTask(f.repo.openPermanent(f.work, 1)), first);
        const OpenState tab = f.tabOf(1).value();
        QCOMPARE(tab.mode, u"permanent"_s); // a pinned tab becomes permanent
        QCOMPARE(tab.workspaceId, f.home);
        QCOMPARE(tab.sortOrder, 1000);
        QVERIFY(isFresh(tab.lastOpenedAt, start));
        QVERIFY(isFresh(tab.updatedAt, start));
        QCOMPARE(f.recorder.changes.size(), 1);
        const std::string openedAt = f.recorder.changes[0].data.value("last_opened_at", "");
        QCOMPARE(describe(f.recorder.changes[0]),
                 uR"(open_state %1 update {"mode":"permanent","last_opened_at":"%2"})"_s.arg(
                     *tab.syncId, QString::fromStdString(openedAt)));
    }

    // Promoting a preview keeps its row id and sort order 0. Since the row has no sync id, nothing
    // is reported.
    void openPermanentPromotesAPreviewInPlace()
    {
        Fixture f;
        f.item(1, f.home);
        f.item(2, f.home);
        runTask(f.repo.openPermanent(f.home, 2));
        const qint64 preview = runTask(f.repo.openPreview(f.home, 1));
        f.recorder.changes.clear();

        QCOMPARE(runTask(f.repo.openPermanent(f.home, 1)), preview);
        const OpenState tab = f.tabOf(1).value();
        QCOMPARE(tab.mode, u"permanent"_s);
        QCOMPARE(tab.sortOrder, 0);                     // before the workspace's other tabs
        QCOMPARE(tab.syncId, std::optional<QString>()); // the sync engine gives it one later
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // QCoro tasks start running when created, so both calls are in flight before either is
    // awaited. The second sees the first's row and takes the reuse path, producing one row with a
    // create report followed by an update report.
    void overlappingOpenPermanentsMakeOneTab()
    {
        Fixture f;
        f.item(1, f.home);
        QCoro::Task<qint64> first = f.repo.openPermanent(f.home, 1);
        QCoro::Task<qint64> second = f.repo.openPermanent(f.home, 1);
        QCOMPARE(runTask(std::move(first)), runTask(std::move(second)));
        QCOMPARE(f.tabsOf(f.home).size(), 1);
        QCOMPARE(f.recorder.changes.size(), 2);
        QCOMPARE(f.recorder.changes[0].action, u"create"_s);
        QCOMPARE(f.recorder.changes[1].action, u"update"_s);
    }

    // The insert fails on the item foreign key. No row is left and nothing is reported.
    void openPermanentOfAMissingItemFailsAndReportsNothing()
    {
        Fixture f;
        QVERIFY(errorOf(f.repo.openPermanent(f.home, 999)).contains(u"FOREIGN KEY"_s));
        QVERIFY(runTask(f.repo.getAll()).isEmpty());
        QVERIFY(f.recorder.changes.isEmpty());
    }

    void modeChanges_data()
    {
        // Previews carry no sync id, so operations on them report nothing and their rows have an
        // empty reported list.
        QTest::addColumn<bool>("fromPreview");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("reported"); // data maps
        QTest::addRow("pin then unpin")
            << false << QStringList{u"pin"_s, u"unpin"_s} << u"permanent"_s
            << QStringList{uR"({"mode":"pinned"})"_s, uR"({"mode":"permanent"})"_s};
        QTest::addRow("pin") << false << QStringList{u"pin"_s} << u"pinned"_s
                             << QStringList{uR"({"mode":"pinned"})"_s};
        QTest::addRow("promote a pinned tab")
            << false << QStringList{u"pin"_s, u"promote"_s} << u"permanent"_s
            << QStringList{uR"({"mode":"pinned"})"_s, uR"({"mode":"permanent"})"_s};
        QTest::addRow("promote a preview")
            << true << QStringList{u"promote"_s} << u"permanent"_s << QStringList();
        QTest::addRow("pin a preview") << true << QStringList{u"pin"_s} << u"pinned"_s << QStringList();
    }
    void modeChanges()
    {
        QFETCH(bool, fromPreview);
        QFETCH(QStringList, operations);
        QFETCH(QString, mode);
        QFETCH(QStringList, reported);
        Fixture f;
        f.item(1, f.home);
        f.item(2, f.home);
        runTask(f.repo.openPermanent(f.home, 2));
        const qint64 id =
            fromPreview ? runTask(f.repo.openPreview(f.home, 1)) : runTask(f.repo.openPermanent(f.home, 1));
        const OpenState before = f.tabOf(1).value();
        // Only updatedAt is back-dated; lastOpenedAt must come out equal to before.
        f.set(id, {.updatedAt = longAgo()});
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        // Any name other than pin or unpin means promote.
        for (const QString &operation : operations) {
            if (operation == u"pin")
                runTask(f.repo.pin(1));
            else if (operation == u"unpin")
                runTask(f.repo.unpin(1));
            else
                runTask(f.repo.promoteToPermament(1));
        }
        // Absent item ids are no error.
        runTask(f.repo.pin(999));
        runTask(f.repo.promoteToPermament(999));

        const OpenState after = f.tabOf(1).value();
        QCOMPARE(after.mode, mode);
        // Mode changes keep sort order and opening time; only updated_at is refreshed.
        QCOMPARE(after.sortOrder, before.sortOrder);
        QCOMPARE(after.lastOpenedAt, before.lastOpenedAt);
        QVERIFY(isFresh(after.updatedAt, start));
        QStringList expected;
        for (const QString &data : reported)
            expected.append(u"open_state %1 update %2"_s.arg(*after.syncId, data));
        QCOMPARE(described(f.recorder), expected);
    }

    // touch refreshes both stamps, leaves mode and sort order alone, reports nothing even for a
    // synced tab, and ignores an item without a tab.
    void touchRefreshesTheOpeningTime()
    {
        Fixture f;
        f.item(1, f.home);
        const qint64 id = runTask(f.repo.openPermanent(f.home, 1));
        f.set(id, {.lastOpenedAt = longAgo(), .updatedAt = longAgo()});
        f.recorder.changes.clear();
        const QDateTime start = QDateTime::currentDateTime();

        runTask(f.repo.touch(1));
        runTask(f.repo.touch(999));
        const OpenState tab = f.tabOf(1).value();
        QVERIFY(isFresh(tab.lastOpenedAt, start));
        QVERIFY(isFresh(tab.updatedAt, start));
        QCOMPARE(tab.sortOrder, 1000);
        QCOMPARE(tab.mode, u"permanent"_s);
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // Closing an item with no tab does nothing, and closing the unsynced preview deletes silently.
    // Only the synced permanent tab reports a delete, with empty data.
    void closeDeletesAndReportsSyncedTabs()
    {
        Fixture f;
        f.item(1, f.home);
        f.item(2, f.home);
        runTask(f.repo.openPermanent(f.home, 1));
        runTask(f.repo.openPreview(f.home, 2));
        // Read before closing, since the row is gone afterwards.
        const QString syncId = *f.tabOf(1)->syncId;
        f.recorder.changes.clear();

        runTask(f.repo.close(999));
        runTask(f.repo.close(2));
        runTask(f.repo.close(1));
        QVERIFY(runTask(f.repo.getAll()).isEmpty());
        QCOMPARE(described(f.recorder), QStringList{u"open_state %1 delete {}"_s.arg(syncId)});
    }

    // Listed items are numbered 1000, 2000 and so on by list position. Each synced row reports an
    // update, and reordered is emitted after all reports; the handler records the report count at
    // that moment, 2. Without a callback, reordered still fires.
    void reorderByItemIdsRenumbersThenRunsOnReordered()
    {
        Fixture f;
        f.item(3, f.work);
        f.item(7, f.home);
        f.item(5, f.home);
        runTask(f.repo.openPermanent(f.work, 3));
        runTask(f.repo.openPermanent(f.home, 7));
        runTask(f.repo.openPermanent(f.home, 5));
        f.recorder.changes.clear();
        QList<qsizetype> reportsWhenReordered;
        // Records how many reports existed when the signal fired, proving the signal follows the
        // reports.
        connect(&f.repo, &OpenStateRepository::reordered, this,
                [&] { reportsWhenReordered.append(f.recorder.changes.size()); });

        runTask(f.repo.reorderByItemIds({7, 3}));

        QCOMPARE(f.tabOf(7)->sortOrder, 1000);
        QCOMPARE(f.tabOf(3)->sortOrder, 2000); // one sequence across workspaces
        QCOMPARE(described(f.recorder),
                 (QStringList{u"open_state %1 update {\"sort_order\":1000}"_s.arg(*f.tabOf(7)->syncId),
                              u"open_state %1 update {\"sort_order\":2000}"_s.arg(*f.tabOf(3)->syncId)}));
        QCOMPARE(reportsWhenReordered, QList<qsizetype>{2});

        f.repo.onSyncChange = nullptr;
        // Positions count even for ids without a tab: 3 at position 1 gets 1000, 42 uses 2000 and
        // writes nothing, 7 at position 3 gets 3000.
        runTask(f.repo.reorderByItemIds({3, 42, 7})); // 42 has no tab
        QCOMPARE(f.tabOf(3)->sortOrder, 1000);
        QCOMPARE(f.tabOf(7)->sortOrder, 3000);
        QCOMPARE(f.tabOf(5)->sortOrder, 2000); // never listed: unchanged
        QCOMPARE(reportsWhenReordered, (QList<qsizetype>{2, 2}));
    }

    void reorderFindsEveryTabOfEachListedItem_data()
    {
        QTest::addColumn<QList<qint64>>("itemIds");
        // Setup order gives tab ids: item 1 permanent, item 2 permanent, item 2 preview in work,
        // item 3 permanent, at 1000, 2000, 0 and 3000.
        QTest::addColumn<QStringList>("tabs");     // "<item> <mode> <sort order>", by tab id
        QTest::addColumn<QStringList>("reported"); // "<item> <sort order>"
        // Item 2 has two tabs: a permanent one (listed first, with the sync id) and a preview elsewhere.
        QTest::addRow("an item with two tabs") << QList<qint64>{2, 1}
                                               << QStringList{u"1 permanent 2000"_s, u"2 permanent 1000"_s,
                                                              u"2 preview 1000"_s, u"3 permanent 3000"_s}
                                               << QStringList{u"2 1000"_s, u"1 2000"_s};
        // Item 1 is written at position 1 and again at position 3, so it ends at 3000 and is
        // reported twice, in list order; item 2 is untouched.
        QTest::addRow("an item listed twice") << QList<qint64>{1, 3, 1}
                                              << QStringList{u"1 permanent 3000"_s, u"2 permanent 2000"_s,
                                                             u"2 preview 0"_s, u"3 permanent 2000"_s}
                                              << QStringList{u"1 1000"_s, u"3 2000"_s, u"1 3000"_s};
        // Only item 3 at position 2 has a tab; both positions of 42 write nothing.
        QTest::addRow("an item without tab listed twice")
            << QList<qint64>{42, 3, 42}
            << QStringList{u"1 permanent 1000"_s, u"2 permanent 2000"_s, u"2 preview 0"_s,
                           u"3 permanent 2000"_s}
            << QStringList{u"3 2000"_s};
    }

    void reorderFindsEveryTabOfEachListedItem()
    {
        QFETCH(QList<qint64>, itemIds);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, reported);
        Fixture f;
        for (qint64 id : {1, 2, 3})
            f.item(id, f.home);
        runTask(f.repo.openPermanent(f.home, 1));
        runTask(f.repo.openPermanent(f.home, 2));
        runTask(f.repo.openPreview(f.work, 2));
        runTask(f.repo.openPermanent(f.home, 3));
        f.recorder.changes.clear();

        runTask(f.repo.reorderByItemIds(itemIds));

        QStringList written;
        for (const OpenState &tab : runTask(f.db.openStates.select({}, "id ASC")))
            written.append(u"%1 %2 %3"_s.arg(tab.itemId).arg(tab.mode).arg(tab.sortOrder));
        QCOMPARE(written, tabs);
        QStringList expected;
        for (const QString &line : reported) {
            const QStringList parts = line.split(u' ');
            // For item 2 this relies on tabOf returning its permanent tab, the one that has a sync
            // id.
            expected.append(u"open_state %1 update {\"sort_order\":%2}"_s.arg(
                *f.tabOf(parts[0].toLongLong())->syncId, parts[1]));
        }
        QCOMPARE(described(f.recorder), expected);
    }

    // A throwing callback does not stop renumbering or the signal. Each of the two synced updates
    // logs one warning, and ignoreMessage makes the test expect exactly those two.
    void throwingCallbackStillRenumbersAndTellsReordered()
    {
        Fixture f;
        f.item(3, f.home);
        f.item(7, f.home);
        runTask(f.repo.openPermanent(f.home, 3));
        runTask(f.repo.openPermanent(f.home, 7));
        f.repo.onSyncChange = [](const QString &, const QString &, const QString &, const Json &) {
            throw std::runtime_error("listener broke");
        };
        QSignalSpy reordered(&f.repo, &OpenStateRepository::reordered);
        for (int n = 0; n < 2; ++n)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Sync change callback failed"_s));
        runTask(f.repo.reorderByItemIds({7, 3}));
        QCOMPARE(reordered.count(), 1);
        QCOMPARE(f.tabOf(7)->sortOrder, 1000);
        QCOMPARE(f.tabOf(3)->sortOrder, 2000);
    }

    // The insert starts after the reorder, yet must finish after reordered fires, so the 200
    // 000-position reorder completes before the store runs the next write.
    void longReorderFinishesBeforeTheNextWrite()
    {
        Fixture f;
        for (qint64 id : {1, 2, 3}) {
            f.item(id, f.home);
            runTask(f.repo.openPermanent(f.home, id));
        }
        f.recorder.changes.clear();
        // 200 000 ids, almost all without a tab, as a browser with many windows may send them.
        QList<qint64> ids;
        for (qint64 id = 0; id < 200'000; ++id)
            ids.append(100 + id);
        // Position times 1000: index 0 gives 1000, index 100 000 gives 100 001 000, index 199 999
        // gives 200 000 000.
        ids[0] = 3;
        ids[100'000] = 1;
        ids[199'999] = 2;
        QStringList finished;
        connect(&f.repo, &OpenStateRepository::reordered, this, [&] { finished.append(u"reorder"_s); });

        QCoro::Task<> reordering = f.repo.reorderByItemIds(ids);
        // The fixture and list are passed as parameters because a coroutine copies parameters into
        // its frame, while the captures of a temporary lambda would be destroyed once the call
        // returns.
        QCoro::Task<> inserting = [](Fixture *f, QStringList *finished) -> QCoro::Task<> {
            auto insert = f->db.items.insert({.workspaceId = f->home, .url = u"https://later.example/"_s});
            co_await insert;
            finished->append(u"insert"_s);
        }(&f, &finished);
        runTask(std::move(reordering));
        runTask(std::move(inserting));

        QCOMPARE(finished, (QStringList{u"reorder"_s, u"insert"_s}));
        QCOMPARE(f.tabOf(3)->sortOrder, 1000);
        QCOMPARE(f.tabOf(1)->sortOrder, 100'001'000);
        QCOMPARE(f.tabOf(2)->sortOrder, 200'000'000);
        QCOMPARE(f.recorder.changes.size(), 3);
    }

    void failedReorderKeepsTheRowsBeforeTheFailure()
    {
        Fixture f;
        for (qint64 id : {7, 3, 5}) {
            f.item(id, f.home);
            runTask(f.repo.openPermanent(f.home, id)); // 1000, 2000, 3000
        }
        f.recorder.changes.clear();
        // A TEMP trigger exists only on this connection; it rejects the write for the list
        // position worth 2000.
        runTask(f.db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF sort_order ON open_states "
                             "WHEN NEW.sort_order = 2000 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QSignalSpy reordered(&f.repo, &OpenStateRepository::reordered);

        // List {5, 7, 3}: 5 is written at 1000 and kept, 7 at 2000 is refused and stays 1000, 3 is
        // never reached and stays 2000. Nothing is reported and no signal is emitted.
        QVERIFY_THROWS_EXCEPTION(DatabaseException, runTask(f.repo.reorderByItemIds({5, 7, 3})));

        QCOMPARE(f.tabOf(5)->sortOrder, 1000); // written before the failure, and kept
        QCOMPARE(f.tabOf(7)->sortOrder, 1000); // refused: unchanged
        QCOMPARE(f.tabOf(3)->sortOrder, 2000); // never reached
        QVERIFY(f.recorder.changes.isEmpty());
        QCOMPARE(reordered.size(), 0);
        // The store takes the next write as usual.
        runTask(f.db.execute("DROP TRIGGER temp.refuse"));
        // With the trigger gone, position 2 gives item 5 its 2000.
        runTask(f.repo.reorderByItemIds({3, 5}));
        QCOMPARE(f.tabOf(5)->sortOrder, 2000);
    }

    // Without a callback, every operation still writes, and a permanent tab still gets a sync id;
    // the reorder {2, 1} puts item 1 at 2000, and item 2's preview is promoted.
    void nothingIsReportedWithoutCallback()
    {
        Fixture f;
        f.repo.onSyncChange = nullptr;
        f.item(1, f.home);
        f.item(2, f.home);
        runTask(f.repo.openPreview(f.home, 2));
        runTask(f.repo.openPermanent(f.home, 1));
        runTask(f.repo.openPermanent(f.home, 1));
        runTask(f.repo.pin(1));
        runTask(f.repo.unpin(1));
        runTask(f.repo.promoteToPermament(2));
        runTask(f.repo.touch(1));
        runTask(f.repo.reorderByItemIds({2, 1}));
        const OpenState tab = f.tabOf(1).value();
        QVERIFY(isSyncId(tab.syncId.value_or(QString()))); // drawn even while sync is off
        QCOMPARE(tab.mode, u"permanent"_s);
        QCOMPARE(tab.sortOrder, 2000);
        QCOMPARE(f.tabOf(2)->mode, u"permanent"_s);
        runTask(f.repo.close(1));
        QVERIFY(!f.tabOf(1));
        QVERIFY(f.recorder.changes.isEmpty());
    }

    // Each operation starts with the callback set, runs to its first suspension, and then the
    // callback is cleared. The empty result shows the callback present after the write, here none,
    // is the one used.
    void callbackRemovedDuringAWriteIsNotCalled()
    {
        Fixture f;
        f.item(1, f.home);
        f.item(2, f.home);
        runTask(f.repo.openPermanent(f.home, 2));
        f.recorder.changes.clear();
        const QList<std::function<QCoro::Task<>()>> operations{
            [&]() -> QCoro::Task<> {
                auto opening = f.repo.openPermanent(f.home, 1);
                co_await opening;
            },
            [&] { return f.repo.pin(1); },
            [&] {
                return f.repo.reorderByItemIds({1, 2});
            },
            [&] { return f.repo.close(2); },
        };
        for (const auto &operation : operations) {
            f.repo.onSyncChange = f.recorder.callback();
            QCoro::Task<> running = operation(); // runs up to its first wait
            f.repo.onSyncChange = nullptr;
            runTask(std::move(running));
        }
        QCOMPARE(described(f.recorder), QStringList());
        // The pin and the close took effect even though nothing was reported.
        QCOMPARE(f.tabOf(1)->mode, u"pinned"_s);
        QVERIFY(!f.tabOf(2));
    }

    // Item 3's preview sorts at 0 ahead of the reordered 2 (1000) and 1 (2000). getNonPreview
    // drops previews, and watchAll delivers a first list, then a new list after each change.
    void readsAndWatchesAreOrderedBySortOrder()
    {
        Fixture f;
        for (qint64 id : {1, 2, 3})
            f.item(id, id == 3 ? f.work : f.home);
        runTask(f.repo.openPermanent(f.home, 1));
        runTask(f.repo.openPermanent(f.home, 2));
        runTask(f.repo.openPreview(f.work, 3));
        runTask(f.repo.reorderByItemIds({2, 1}));

        QCOMPARE(itemIdsOf(runTask(f.repo.getAll())), (QList<qint64>{3, 2, 1}));
        QCOMPARE(itemIdsOf(runTask(f.repo.getNonPreview())), (QList<qint64>{2, 1}));
        Deliveries<OpenState> deliveries;
        // deliveries is declared before watch, so it outlives the subscription whose callback
        // holds its address.
        const WatchSubscription watch = f.repo.watchAll(deliveries.callback());
        QCOMPARE(itemIdsOf(deliveries.waitForCount(1)), (QList<qint64>{3, 2, 1}));
        runTask(f.repo.close(2));
        QCOMPARE(itemIdsOf(deliveries.waitForCount(2)), (QList<qint64>{3, 1}));
        runTask(f.repo.openPreview(f.work, 1)); // a second tab for item 1, in another workspace
        // The new preview replaces item 3's preview in work, leaving item 1's preview (0) and its
        // permanent tab (2000).
        QCOMPARE(itemIdsOf(deliveries.waitForCount(3)), (QList<qint64>{1, 1}));
    }
};

// The generated main creates a QCoreApplication, whose event loop the waits and watch deliveries
// need; the moc include is required because the Q_OBJECT class is in this file.
QTEST_GUILESS_MAIN(OpenStateRepositoryTest)
#include "openstaterepository_test.moc"
