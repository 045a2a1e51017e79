/*
 * Tests the sync engine directly against the fake server and a real store, with no controller in
 * between. It covers queued and immediate change pushes, the exact full_sync request, applying
 * replies, the pull and push resolutions, and how overlapping runs, disposal and mid-sync edits
 * are handled. Tests script replies through the fixture's answerer. Often they hold a full_sync
 * request so they can act while a run waits, then release it by msg_id. The store is seeded and
 * compared through the JSON text helpers, and log lines are read from those the fixture collects.
 */
#include "common/detach.h"
#include "common/environment.h"
#include "common/logging.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "storetext.h"
#include "syncfixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

Json parsed(const QString &text)
{
    return Json::parse(text.toStdString());
}

QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Wraps a JSON text as the data of a success frame, for answerers.
std::optional<Json> data(const char *json)
{
    return Json{{"data", Json::parse(json)}};
}

// Runs the task to the end and returns the printed text of any std::exception it throws, or an
// empty string on success, so data rows can compare expected errors as text.
template<typename T>
QString errorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception &e) {
        return printedError(e);
    }
    return {};
}

} // namespace

// The sync engine against the TLS fake server and a real store.
class SyncServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Environment::initialize(Flavor::dev); }

    // Changes pushed before connect() are queued; the count is checked before connecting.
    void queuedChangesGoOutBeforeTheFullSync()
    {
        SyncFixture f;
        runTask(f.service->pushChange(u"item"_s, u"s1"_s, u"update"_s, Json{{"title", "A"}, {"url", "u"}}));
        runTask(f.service->pushChange(u"item"_s, u"s2"_s, u"delete"_s, Json::object()));
        runTask(f.service->pushChange(u"workspace"_s, u"s3"_s, u"create"_s, Json{{"name", "W"}}));
        QCOMPARE(f.service->queuedChanges(), 3);
        f.connect();
        // Refusing s2's push shows that one failed queued push stops neither the rest of the flush
        // nor the full sync.
        f.answerer = [](const QString &subAction, const Json &payload) -> std::optional<Json> {
            if (subAction == u"push_change"_s && payload["sync_id"] == "s2")
                return Json{{"error", {{"code", -500}, {"msg", "no"}}}};
            return Json{{"data", Json::object()}};
        };
        runTask(f.service->fullSync());

        // The queued pushes go out in queue order, before the full_sync request.
        QCOMPARE(f.subActions(),
                 (QStringList{u"push_change"_s, u"push_change"_s, u"push_change"_s, u"full_sync"_s}));
        const QList<Json> pushes = f.payloads(u"push_change"_s);
        QCOMPARE(
            dumped(pushes[0]),
            uR"({"entity_type":"item","sync_id":"s1","action":"update","data":{"title":"A","url":"u"}})"_s);
        // pushes[1], the refused delete, is not compared; the other two carry entity_type,
        // sync_id, action and data in that key order.
        QCOMPARE(dumped(pushes[2]),
                 uR"({"entity_type":"workspace","sync_id":"s3","action":"create","data":{"name":"W"}})"_s);
        QCOMPARE(f.service->queuedChanges(), 0);
        // The log names the update by its title A, the delete by its sync id s2 since its data is
        // empty, and the workspace by its name W.
        QCOMPARE(f.log.mid(0, 4),
                 (QStringList{u"Flushing 3 queued changes..."_s, u"Push queued update item: A"_s,
                              u"Push queued delete item: s2"_s, u"Push queued create workspace: W"_s}));
    }

    void changesGoOutAtOnceWhileConnected()
    {
        SyncFixture f;
        f.connect();
        runTask(f.service->pushChange(u"item"_s, u"s1"_s, u"update"_s, Json{{"url", "https://a"}}));
        // Connected, the push goes out at once and nothing is queued; the data holds only a url,
        // and the log line shows that url.
        QCOMPARE(f.subActions(), QStringList{u"push_change"_s});
        QCOMPARE(f.service->queuedChanges(), 0);
        QCOMPARE(f.log, QStringList{u"Push update item: https://a"_s});
        // A failed push is dropped, not queued, and does not raise.
        f.answerer = [](const QString &, const Json &) -> std::optional<Json> {
            return Json{{"error", "broken"}};
        };
        // runTask returns normally here: the error reply does not surface as an exception.
        runTask(f.service->pushChange(u"item"_s, u"s2"_s, u"update"_s, Json::object()));
        QCOMPARE(f.service->queuedChanges(), 0);
    }

    // Every record of the four kinds, in the shape and key order the server reads; times are local
    // with milliseconds and no zone; links are sync ids of records read in the same go.
    void requestCarriesEveryRecordExactly()
    {
        SyncFixture f;
        // g2's parent g1 is deleted below so that its link points at nothing; the preview open
        // state has no sync id.
        seedStore(*f.database.db, R"({
          "workspaces": [{"sync_id": "w1", "name": "Home", "icon": "star", "sort_order": 1000}],
          "groups": [{"sync_id": "g1", "workspace": "w1", "name": "Reading", "sort_order": 1000},
                     {"sync_id": "g2", "workspace": "w1", "parent": "g1", "name": "Orphan", "sort_order": 2000}],
          "items": [{"sync_id": "i1", "workspace": "w1", "group": "g1", "title": "Docs", "url": "u1",
                     "sort_order": 1000, "is_pinned": true, "notes": "n"}],
          "open_states": [{"sync_id": "t1", "item": "i1", "workspace": "w1", "mode": "pinned", "sort_order": 1000},
                          {"sync_id": null, "item": "i1", "workspace": "w1", "mode": "preview"}]})");
        // A parent deleted outside the normal path leaves a link to nothing: it is sent as null.
        runTask(f.database.db->execute("DELETE FROM \"groups\" WHERE sync_id = 'g1'"));
        // One fixed local time goes into every updated_at and last_opened_at, so the expected text
        // is exact; it comes back with milliseconds and no zone.
        const QString time = u"2024-03-05T14:07:09.000"_s;
        runTask(f.database.db->execute("UPDATE workspaces SET updated_at = ?",
                                       {QDateTime::fromString(time, Qt::ISODate)}));
        runTask(f.database.db->execute("UPDATE \"groups\" SET updated_at = ?",
                                       {QDateTime::fromString(time, Qt::ISODate)}));
        runTask(f.database.db->execute("UPDATE items SET updated_at = ?",
                                       {QDateTime::fromString(time, Qt::ISODate)}));
        runTask(f.database.db->execute(
            "UPDATE open_states SET updated_at = ?, last_opened_at = ?",
            {QDateTime::fromString(time, Qt::ISODate), QDateTime::fromString(time, Qt::ISODate)}));
        // A saved last sync time is sent unchanged.
        runTask(f.settings.saveLastSyncAt(u"2024-03-01T00:00:00Z"_s));
        f.connect();
        runTask(f.service->fullSync());

        // The preview tab is absent from open_states. The parent of g2 and the group of i1 are
        // null because g1 is gone, and the column defaults fill icon and is_title_custom.
        QCOMPARE(
            dumped(f.payloads(u"full_sync"_s).value(0)),
            uR"({"last_sync_at":"2024-03-01T00:00:00Z",)"
            uR"("workspaces":[{"sync_id":"w1","name":"Home","icon":"star","sort_order":1000,"updated_at":"2024-03-05T14:07:09.000"}],)"
            uR"("groups":[{"sync_id":"g2","workspace_sync_id":"w1","parent_group_sync_id":null,"name":"Orphan","sort_order":2000,"updated_at":"2024-03-05T14:07:09.000"}],)"
            uR"("items":[{"sync_id":"i1","workspace_sync_id":"w1","group_sync_id":null,"title":"Docs","url":"u1","icon":null,"sort_order":1000,"is_pinned":true,"is_title_custom":false,"notes":"n","updated_at":"2024-03-05T14:07:09.000"}],)"
            uR"("open_states":[{"sync_id":"t1","item_sync_id":"i1","workspace_sync_id":"w1","mode":"pinned","sort_order":1000,"last_opened_at":"2024-03-05T14:07:09.000","updated_at":"2024-03-05T14:07:09.000"}]})"_s);
    }

    void emptyStoreSendsFourEmptyLists()
    {
        SyncFixture f;
        f.connect();
        runTask(f.service->fullSync());
        // Even an empty store sends all four keys, with last_sync_at null when no time was saved.
        QCOMPARE(dumped(f.payloads(u"full_sync"_s).value(0)),
                 uR"({"last_sync_at":null,"workspaces":[],"groups":[],"items":[],"open_states":[]})"_s);
        QCOMPARE(f.settings.lastSyncAt(), std::nullopt); // the reply had no sync_timestamp
    }

    // Records without a sync id get one, in that column alone; previews never do and are never sent.
    void syncIdsAreGivenToRecordsThatLackOne()
    {
        SyncFixture f;
        seedStore(*f.database.db, R"({
          "workspaces": [{"sync_id": "w1", "name": "Old"}],
          "items": [{"sync_id": "i1", "workspace": "w1"}, {"sync_id": "i2", "workspace": "w1"}],
          "open_states": [{"sync_id": "t1", "item": "i1", "workspace": "w1", "mode": "permanent"},
                          {"sync_id": null, "item": "i2", "workspace": "w1", "mode": "preview"}]})");
        // A fixed edit time shows that giving a record a sync id leaves its updated_at alone.
        const QDateTime edited(QDate(2023, 1, 2), QTime(3, 4, 5));
        // Sync ids are cleared directly in the database, outside the repositories, so these
        // records need new ones.
        runTask(f.database.db->execute("UPDATE workspaces SET sync_id = NULL, updated_at = ?", {edited}));
        runTask(f.database.db->execute("UPDATE open_states SET sync_id = NULL"));
        f.connect();
        runTask(f.service->fullSync());

        const Workspace workspace = runTask(f.database.workspaceRepo->getAll()).value(0);
        // The new id is a random UUID.
        QVERIFY(workspace.syncId && QUuid::fromString(*workspace.syncId).version() == QUuid::Random);
        QCOMPARE(workspace.updatedAt, edited);
        const QList<OpenState> tabs = runTask(f.database.openStateRepo->getAll());
        QCOMPARE(tabs.size(), 2);
        // The order from getAll is not relied on; the preview is picked out by its mode.
        const OpenState preview = tabs[0].mode == u"preview"_s ? tabs[0] : tabs[1];
        const OpenState permanent = tabs[0].mode == u"preview"_s ? tabs[1] : tabs[0];
        QCOMPARE(preview.syncId, std::nullopt);
        QVERIFY(permanent.syncId);

        const Json request = f.payloads(u"full_sync"_s).value(0);
        const auto text = [](const Json &value) { return QString::fromStdString(value.get<std::string>()); };
        // The request carries the new id, and the item's workspace link in the same request uses
        // it too.
        QCOMPARE(text(request["workspaces"][0]["sync_id"]), *workspace.syncId);
        QCOMPARE(text(request["workspaces"][0]["updated_at"]), u"2023-01-02T03:04:05.000"_s);
        QCOMPARE(text(request["items"][0]["workspace_sync_id"]), *workspace.syncId);
        // Only the permanent tab is sent.
        QCOMPARE(request["open_states"].size(), std::size_t(1));
        QCOMPARE(text(request["open_states"][0]["sync_id"]), *permanent.syncId);
    }

    void fullSyncLogsEachStepAndStoresTheTimestamp()
    {
        SyncFixture f;
        f.connect();
        // Every request gets this reply; full_sync is the only request made here.
        f.answerer = [](const QString &, const Json &) {
            return data(R"({"workspaces": [{"sync_id": "w1", "name": "Home"}], "items": [],
                            "sync_timestamp": "ts-2"})");
        };
        runTask(f.service->fullSync());
        // The lines give the saved last sync time, the counts sent, the top-level reply keys in
        // the order they appear, the counts received (a missing list counts as 0), and the new
        // timestamp.
        QCOMPARE(f.log, (QStringList{u"Last sync at: null"_s,
                                     u"Full sync: sending 0 workspaces, 0 groups, 0 items, 0 open tabs"_s,
                                     u"Response keys: [workspaces, items, sync_timestamp]"_s,
                                     u"Received 1 workspaces, 0 groups, 0 items, 0 open tabs from server"_s,
                                     u"Sync timestamp: ts-2"_s}));
        QCOMPARE(f.settings.lastSyncAt(), u"ts-2"_s);
        QCOMPARE(runTask(f.database.workspaceRepo->getAll()).size(), 1);
    }

    void pushToServerSendsNullLastSyncAt()
    {
        SyncFixture f;
        // Even with a time saved, pushToServer sends null; the saved time ends up cleared because
        // this reply carries no sync_timestamp.
        runTask(f.settings.saveLastSyncAt(u"ts-1"_s));
        f.connect();
        runTask(f.service->pushToServer());
        QCOMPARE(dumped(f.payloads(u"full_sync"_s).value(0)["last_sync_at"]), u"null"_s);
        QCOMPARE(f.settings.lastSyncAt(), std::nullopt);
    }

    // The local data goes only once the server's reply is in, in the same transaction as the apply.
    void pullFromServerReplacesLocalData_data()
    {
        // Each row gives the server's reply, the error text expected from pullFromServer (empty on
        // success), and the store expected afterwards.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QString>("expectedStore");
        QTest::addRow("answered") << uR"({"data": {"workspaces": [{"sync_id": "w9", "name": "Server"}],
                                                   "sync_timestamp": "ts-9"}})"_s
                                  << QString()
                                  << uR"({"workspaces": [{"sync_id": "w9", "name": "Server"}]})"_s;
        QTest::addRow("refused")
            << uR"({"error": {"code": -500, "msg": "down"}})"_s << u"ApiException(-500): down"_s
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}], "items": [{"sync_id": "i1"}]})"_s;
    }
    void pullFromServerReplacesLocalData()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedStore);
        SyncFixture f;
        seedStore(*f.database.db, R"({"workspaces": [{"sync_id": "w1", "name": "Home"}],
                                      "items": [{"sync_id": "i1", "workspace": "w1"}]})");
        // A change is queued before connecting; the single request checked below shows that
        // pullFromServer does not flush it.
        runTask(f.service->pushChange(u"item"_s, u"i1"_s, u"update"_s, Json::object()));
        f.connect();
        f.answerer = [answer](const QString &, const Json &) -> std::optional<Json> {
            return parsed(answer);
        };
        // The refused row expects the printed ApiException text built from the -500 error.
        QCOMPARE(errorOf(f.service->pullFromServer()), expectedError);
        // The request asks for everything, sends nothing and flushes nothing.
        QCOMPARE(f.subActions(), QStringList{u"full_sync"_s});
        // Three empty lists and a null last_sync_at, with no open_states key.
        QCOMPARE(dumped(f.payloads(u"full_sync"_s).value(0)),
                 uR"({"last_sync_at":null,"workspaces":[],"groups":[],"items":[]})"_s);
        // Answered: only w9 remains, and w1 and i1 are gone. Refused: w1 and i1 are untouched.
        const QString diff = differences(describeStore(*f.database.db), parsed(expectedStore));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // A timestamp is saved only when the reply was applied.
        QCOMPARE(f.settings.lastSyncAt(), expectedError.isEmpty() ? std::optional(u"ts-9"_s) : std::nullopt);
    }

    // A reply the store cannot take as a whole raises; the store and lastSyncAt stay as they were.
    void failedApplyKeepsStoreAndLastSyncAt_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("refuseInDatabase");
        // A workspaces value that is an object rather than a list cannot be applied.
        QTest::addRow("not a map of lists")
            << uR"({"data": {"workspaces": {"sync_id": "w9"}, "sync_timestamp": "ts-2"}})"_s << false;
        QTest::addRow("database failure half-way")
            << uR"({"data": {"workspaces": [{"sync_id": "w9", "name": "New"}],
                             "items": [{"sync_id": "i9", "workspace_sync_id": "w9", "title": "boom"}],
                             "sync_timestamp": "ts-2"}})"_s
            << true;
    }
    void failedApplyKeepsStoreAndLastSyncAt()
    {
        QFETCH(QString, answer);
        QFETCH(bool, refuseInDatabase);
        SyncFixture f;
        seedStore(*f.database.db, R"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})");
        // The trigger aborts only the insert of the item titled boom, so the failure comes
        // part-way through a reply that also holds a workspace.
        if (refuseInDatabase)
            runTask(
                f.database.db->execute("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.title = 'boom' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        runTask(f.settings.saveLastSyncAt(u"ts-1"_s));
        // A snapshot taken before the sync; the dump afterwards must match it exactly, so nothing
        // the reply applied may survive.
        const Json before = describeStore(*f.database.db);
        f.connect();
        f.answerer = [answer](const QString &, const Json &) -> std::optional<Json> {
            return parsed(answer);
        };
        QVERIFY(!errorOf(f.service->fullSync()).isEmpty());
        QCOMPARE(dumped(describeStore(*f.database.db)), dumped(before));
        QCOMPARE(f.settings.lastSyncAt(), u"ts-1"_s);
    }

    // Full syncs run one at a time; every request made while one runs is served by one more run.
    void requestsDuringASyncGiveExactlyOneMore()
    {
        SyncFixture f;
        f.connect();
        // Subscribing lets the server's sync_update frames reach the engine.
        runTask(f.service->subscribeToUpdates());
        const QString reply =
            uR"({"workspaces": [{"sync_id": "w9", "name": "Server"}], "sync_timestamp": "ts"})"_s;
        // full_sync requests are held until released; every other request is answered empty.
        f.answerer = [](const QString &subAction, const Json &) -> std::optional<Json> {
            if (subAction == u"full_sync"_s)
                return std::nullopt;
            return Json{{"data", Json::object()}};
        };
        QCoro::Task<> first = f.service->fullSync();
        // The first run is now waiting on its held request.
        QTRY_COMPARE(f.held.size(), 1);
        // Update events and a caller of our own, all while the first sync waits for its reply.
        for (int n = 0; n < 3; ++n)
            f.server.sendFrame(
                Json{{"service", "sync"}, {"event_type", "sync_update"}, {"data", {{"n", n}}}});
        QTRY_COMPARE(f.log.count(u"Server pushed update, re-syncing..."_s), 3);
        // Three events plus this call make four requests during the first run, and together they
        // must give only one second run.
        QCoro::Task<> second = f.service->fullSync();
        f.release(f.held.first(), Json{{"data", parsed(reply)}});
        runTask(std::move(first));
        // The second run's request is now held, and exactly two full_syncs have been sent.
        QTRY_COMPARE(f.held.size(), 1);
        QCOMPARE(f.subActions().count(u"full_sync"_s), 2);
        f.release(f.held.first(), Json{{"data", parsed(reply)}});
        runTask(std::move(second));
        // Waits long enough that a third run, had one started, would already have sent its
        // request.
        QTest::qWait(50);
        QCOMPARE(f.subActions().count(u"full_sync"_s), 2);
        QCOMPARE(runTask(f.database.workspaceRepo->getAll()).size(), 1); // the server's record, once
    }

    // Stopping sync (sign-out) ends a run under way: nothing is written after that moment.
    void stoppedSyncWritesNothingAfterwards()
    {
        SyncFixture f;
        f.connect();
        // Every request is held, so the run stays waiting.
        f.answerer = [](const QString &, const Json &) -> std::optional<Json> { return std::nullopt; };
        QCoro::Task<> running = f.service->fullSync();
        QTRY_COMPARE(f.held.size(), 1);
        // dispose() is called while the reply is still outstanding, so the reply released next
        // arrives after the stop.
        f.service->dispose();
        f.release(f.held.first(), Json{{"data", parsed(uR"({"workspaces": [{"sync_id": "w9", "name": "Late"}],
                                                            "sync_timestamp": "ts-late"})"_s)}});
        // The waiting run ends with SyncStoppedException instead of applying Late.
        QVERIFY_THROWS_EXCEPTION(SyncStoppedException, runTask(std::move(running)));
        QVERIFY(runTask(f.database.workspaceRepo->getAll()).isEmpty());
        QCOMPARE(f.settings.lastSyncAt(), std::nullopt);
    }

    // An edit made while a full sync waits for its reply survives the reply and goes out with the next
    // sync, which starts by itself.
    void editDuringASyncIsKeptAndSentNext()
    {
        SyncFixture f;
        seedStore(*f.database.db, R"({"workspaces": [{"sync_id": "w1", "name": "Home"}],
                                      "items": [{"sync_id": "i1", "workspace": "w1", "title": "Old"}]})");
        // Item repository changes are pushed, detached so that updateItem does not wait for the
        // push.
        f.database.itemRepo->onSyncChange = [&f](const QString &type, const QString &syncId,
                                                 const QString &action, const Json &change) {
            detach(f.service->pushChange(type, syncId, action, change), "push", lcSync);
        };
        f.connect();
        f.answerer = [](const QString &subAction, const Json &) -> std::optional<Json> {
            if (subAction == u"full_sync"_s)
                return std::nullopt;
            return Json{{"data", Json::object()}};
        };
        QCoro::Task<> running = f.service->fullSync();
        QTRY_COMPARE(f.held.size(), 1);
        // The local row id is looked up directly, since updateItem takes that id.
        const qint64 item = runTask(f.database.db->items.select()).value(0).id;
        // The rename happens while the full sync is held.
        runTask(f.database.itemRepo->updateItem(item, u"Mine"_s));
        // The server still has the old title.
        f.release(f.held.first(),
                  Json{{"data", parsed(uR"({"items": [{"sync_id": "i1", "workspace_sync_id": "w1",
                                                                         "title": "Old"}]})"_s)}});
        runTask(std::move(running));
        // The reply's old title did not overwrite the local edit.
        QCOMPARE(runTask(f.database.itemRepo->getById(item))->title, u"Mine"_s);
        // Another full_sync starts without any call from the test.
        QTRY_COMPARE(f.held.size(), 1); // the next sync
        // The second request carries the edited title.
        QCOMPARE(f.payloads(u"full_sync"_s).value(1)["items"][0]["title"].get<std::string>(),
                 std::string("Mine"));
        // The held request is answered so that run does not stay waiting.
        f.release(f.held.first(), Json{{"data", Json::object()}});
    }
};

QTEST_GUILESS_MAIN(SyncServiceTest)
#include "syncservice_test.moc"
