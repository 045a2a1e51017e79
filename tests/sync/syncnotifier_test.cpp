/*
 * Drives the sync controller end to end. A real store, settings, auth service and sync log are
 * wired through SyncFixture to the TLS fake server, whose answers are scripted per sub-action.
 * Each test calls watchAuth() to start the controller. It then waits with QTRY_ macros for the
 * controller's state and checks the requests the server saw, the log lines and the saved settings.
 * ControllerFixture records every state reported through changed, so tests can check their order,
 * for example that connecting comes first.
 */
#include "common/environment.h"
#include "settings/credentialstore.h"
#include "storetext.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "sync/authnotifier.h"
#include "sync/authservice.h"
#include "sync/synclognotifier.h"
#include "sync/syncnotifier.h"
#include "syncfixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using State = SyncState;
using Resolution = SyncResolution;

namespace {

// Turns the JSON texts in the data tables into Json values.
Json parsed(const QString &text)
{
    return Json::parse(text.toStdString());
}

// Serializes a value back to text, so a whole payload compares as one string and shows in full
// when the comparison fails.
QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// The sync controller over the sync fixture, signed in from the start, with the sync log open.
struct ControllerFixture {
    // The reconnect delay is passed on to the client; a long delay keeps a dropped connection from
    // coming back during the test.
    explicit ControllerFixture(std::chrono::milliseconds reconnectDelay = std::chrono::milliseconds(20))
        : sync(reconnectDelay)
    {
        // Token, user and open log are saved before any of the objects below exist, so
        // AuthNotifier::initialize() starts signed in and the log notifier starts open.
        runTask(sync.settings.saveSyncToken(u"token"_s));
        runTask(sync.settings.saveSyncUser(Json{{"email", "a@example.org"}}));
        runTask(sync.settings.saveSyncLogOpen(true));
        authService = std::make_unique<AuthService>(sync.client.get(), &sync.settings);
        auth = std::make_unique<AuthNotifier>(authService.get(), &sync.settings, sync.client.get());
        auth->initialize();
        log = std::make_unique<SyncLogNotifier>(&sync.settings, u"wss://sync.example/v1/socket"_s);
        const DatabaseProvider &d = sync.database;
        // The controller gets the four repositories, the settings, the log, the engine and the
        // client.
        controller = std::make_unique<SyncNotifier>(d.groupRepo, d.itemRepo, d.openStateRepo, &sync.settings,
                                                    log.get(), sync.service.get(), d.workspaceRepo,
                                                    sync.client.get());
        // Every changed signal appends the current state, repeats included, so states holds the
        // whole sequence.
        QObject::connect(controller.get(), &SyncNotifier::changed,
                         [this] { states.append(controller->state()); });
    }
    ~ControllerFixture()
    {
        // The controller is disposed before the members are destroyed, and the credential store is
        // cleared so no token carries over into the next test.
        controller->dispose();
        runTask(CredentialStore().remove());
    }

    // The log's lines, error lines with "!" in front.
    [[nodiscard]] QStringList lines() const
    {
        QStringList all;
        for (const SyncLogEntry &entry : log->entries())
            all.append((entry.isError ? u"!"_s : QString()) + entry.message);
        return all;
    }

    void answerStatus(const Json &status)
    {
        // check_status gets the given status as its data, and every other sub-action gets an empty
        // data object, so subscribe and full_sync succeed with nothing to apply.
        sync.answerer = [status](const QString &subAction, const Json &) -> std::optional<Json> {
            if (subAction == u"check_status"_s)
                return Json{{"data", status}};
            return Json{{"data", Json::object()}};
        };
    }

    SyncFixture sync;
    std::unique_ptr<AuthService> authService;
    std::unique_ptr<AuthNotifier> auth;
    std::unique_ptr<SyncLogNotifier> log;
    std::unique_ptr<SyncNotifier> controller;
    QList<State> states;
};

} // namespace

// The sync controller: following the sign-in, the initial sync and its conflict stop, the
// resolutions, manual syncs, lost connections and rejected tokens.
class SyncNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sets the dev flavor once, before any fixture builds settings or clients.
    void initTestCase() { Environment::initialize(Flavor::dev); }

    // Each row gives: whether the store has a workspace, whether a last sync time is saved, the
    // check_status reply, the state sync should settle in, and the sub-actions the server should
    // see, in order.
    void initialSyncStopsOnlyForAConflict_data()
    {
        QTest::addColumn<bool>("localData");
        QTest::addColumn<bool>("syncedBefore");
        QTest::addColumn<QString>("status");
        QTest::addColumn<State>("expected");
        QTest::addColumn<QStringList>("requests");
        const QStringList checkOnly{u"check_status"_s};
        const QStringList everything{u"check_status"_s, u"subscribe"_s, u"full_sync"_s};
        // Only a server with data plus a store with workspaces stops the sync: the status is asked
        // for and nothing else is sent.
        QTest::addRow("data on both sides") << true << false << uR"({"has_data": true, "workspace_count": 2})"_s
                                            << State::needsResolution << checkOnly;
        QTest::addRow("server without data") << true << false << uR"({"has_data": false})"_s << State::connected
                                             << everything;
        // A status without has_data counts as a server with no data.
        QTest::addRow("status without has_data") << true << false << u"{}"_s << State::connected << everything;
        QTest::addRow("no local workspaces") << false << false << uR"({"has_data": true})"_s << State::connected
                                             << everything;
        // With a last sync time saved, check_status is skipped and sync goes straight to subscribe
        // and full_sync.
        QTest::addRow("synced before: no status asked")
            << true << true << uR"({"has_data": true})"_s << State::connected
            << QStringList{u"subscribe"_s, u"full_sync"_s};
    }
    void initialSyncStopsOnlyForAConflict()
    {
        QFETCH(bool, localData);
        QFETCH(bool, syncedBefore);
        QFETCH(QString, status);
        QFETCH(State, expected);
        QFETCH(QStringList, requests);
        ControllerFixture f;
        if (localData)
            seedStore(*f.sync.database.db, R"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})");
        if (syncedBefore)
            runTask(f.sync.settings.saveLastSyncAt(u"ts-1"_s));
        f.answerStatus(parsed(status));
        // The auth notifier is already signed in, so watchAuth starts the initial sync right away.
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), expected);
        // After the state settles, a short wait lets any late request reach subActions before the
        // comparison.
        QTest::qWait(50); // nothing more is sent
        QCOMPARE(f.sync.subActions(), requests);
        // The first state reported is connecting in every row.
        QCOMPARE(f.states.first(), State::connecting);
        if (expected == State::needsResolution) {
            // The raw status is kept for the conflict prompt; the 2 comes from the "data on both
            // sides" row.
            QCOMPARE(f.controller->serverStatusMap().value(u"workspace_count"_s).toInt(), 2);
        } else {
            QVERIFY(f.lines().contains(u"Connected and synced"_s));
            // The rows that sync through leave no server status behind.
            QVERIFY(!f.controller->serverStatus());
        }
    }

    // Each row gives the resolution, the full_sync payload cut down to last_sync_at and workspace
    // sync ids, and the store expected once the server's w9 is applied. Pull sends empty lists;
    // push and combine both send w1 and end up with w1 and w9.
    void resolutions_data()
    {
        QTest::addColumn<Resolution>("resolution");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("store");
        const QString server = uR"({"workspaces": [{"sync_id": "w9", "name": "Server"}]})"_s;
        QTest::addRow("pull from server") << Resolution::pullFromServer
                                          << uR"({"last_sync_at":null,"workspaces":[],"groups":[],"items":[]})"_s
                                          << server;
        QTest::addRow("push to server") << Resolution::pushToServer
                                        << uR"({"last_sync_at":null,"workspaces":[{"sync_id":"w1"}]})"_s
                                        << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w9"}]})"_s;
        QTest::addRow("combine") << Resolution::combine
                                 << uR"({"last_sync_at":null,"workspaces":[{"sync_id":"w1"}]})"_s
                                 << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w9"}]})"_s;
    }
    void resolutions()
    {
        QFETCH(Resolution, resolution);
        QFETCH(QString, request);
        QFETCH(QString, store);
        ControllerFixture f;
        seedStore(*f.sync.database.db, R"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})");
        // check_status reports data, so the sync stops for a resolution; full_sync always answers
        // with the server's w9 and timestamp ts-9.
        f.sync.answerer = [](const QString &subAction, const Json &) -> std::optional<Json> {
            if (subAction == u"check_status"_s)
                return Json{{"data", {{"has_data", true}}}};
            if (subAction == u"full_sync"_s)
                return Json{{"data", {{"workspaces", {{{"sync_id", "w9"}, {"name", "Server"}}}},
                                      {"sync_timestamp", "ts-9"}}}};
            return Json{{"data", Json::object()}};
        };
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), State::needsResolution);

        // runTask waits for resolveConflict to finish, so the state is compared at once without
        // QTRY.
        runTask(f.controller->resolveConflict(resolution));
        QCOMPARE(f.controller->state(), State::connected);
        QVERIFY(!f.controller->serverStatus());
        QCOMPARE(f.sync.subActions(), (QStringList{u"check_status"_s, u"subscribe"_s, u"full_sync"_s}));
        // The request, cut down to what tells the resolutions apart.
        Json sent = f.sync.payloads(u"full_sync"_s).value(0);
        // Only requests that carry open_states are cut down; the pull request has no open_states
        // key and is compared whole.
        if (sent.contains("open_states")) {
            for (Json &workspace : sent["workspaces"])
                workspace = Json{{"sync_id", workspace["sync_id"]}};
            // Keeps just last_sync_at and the workspace ids; for push this gives
            // {"last_sync_at":null,"workspaces":[{"sync_id":"w1"}]}.
            sent = Json{{"last_sync_at", sent["last_sync_at"]}, {"workspaces", sent["workspaces"]}};
        }
        QCOMPARE(dumped(sent), request);
        // Every kind must hold the same records, but only the fields named in the expectation are
        // compared, so sync ids are enough here.
        const QString diff = differences(describeStore(*f.sync.database.db), parsed(store));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // All three resolutions save the server's timestamp.
        QCOMPARE(f.sync.settings.lastSyncAt(), u"ts-9"_s);
    }

    // The server rejects the token: an answer to the initial sync with -401, or a push frame with -401.
    // Either way the user is signed out and sync ends disconnected, not in error.
    void rejectedTokenSignsOut_data()
    {
        QTest::addColumn<bool>("duringInitialSync");
        QTest::addColumn<QStringList>("expectedLines");
        // A -401 in the answer to the initial sync logs two error lines; a pushed -401 logs only
        // the first.
        QTest::addRow("answer to the initial sync")
            << true << QStringList{u"!Unauthorized (-401), logging out"_s, u"!Session expired, logging out"_s};
        QTest::addRow("push frame") << false << QStringList{u"!Unauthorized (-401), logging out"_s};
    }
    void rejectedTokenSignsOut()
    {
        QFETCH(bool, duringInitialSync);
        QFETCH(QStringList, expectedLines);
        ControllerFixture f;
        // A saved last sync time skips check_status; sign-out must clear it, which is checked at
        // the end.
        runTask(f.sync.settings.saveLastSyncAt(u"ts-1"_s));
        if (duringInitialSync) {
            // Only full_sync is refused with -401; subscribe succeeds.
            f.sync.answerer = [](const QString &subAction, const Json &) -> std::optional<Json> {
                if (subAction == u"full_sync"_s)
                    return Json{{"error", {{"code", -401}, {"msg", "expired"}}}};
                return Json{{"data", Json::object()}};
            };
        }
        f.controller->watchAuth(f.auth.get());
        if (!duringInitialSync) {
            QTRY_COMPARE(f.controller->state(), State::connected);
            // The frame has no msg_id, so it answers no request and arrives as an unsolicited push
            // carrying -401.
            f.sync.server.sendFrame(Json{{"error", {{"code", -401}, {"msg", "token revoked"}}}});
        }
        // The auth notifier signs out first; the controller then settles on disconnected.
        QTRY_COMPARE(f.auth->state(), AuthState::unauthenticated);
        QTRY_COMPARE(f.controller->state(), State::disconnected);
        for (const QString &line : expectedLines)
            QVERIFY2(f.lines().contains(line), qPrintable(f.lines().join(u'\n')));
        // No state along the way is error, not even briefly.
        QVERIFY(!f.states.contains(State::error));
        // Signing out also clears the saved last sync time.
        QCOMPARE(f.sync.settings.lastSyncAt(), std::nullopt);
        QCOMPARE(f.sync.client->state(), WsConnectionState::disconnected);
    }

    void lostConnectionRunsTheInitialSyncAgain()
    {
        ControllerFixture f;
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), State::connected);
        // The history is cleared so that only the states from the reconnect are checked.
        f.states.clear();
        // Dropping every client connection makes the client reconnect after the 20 ms default
        // delay, and the controller then runs the initial sync again, which sends a second
        // full_sync.
        f.sync.server.abortClients();
        QTRY_COMPARE(f.sync.subActions().count(u"full_sync"_s), 2);
        QTRY_COMPARE(f.controller->state(), State::connected);
        QCOMPARE(f.states.first(), State::connecting);
        QVERIFY(f.states.contains(State::syncing));
        // Each initial sync logs its own success line.
        QCOMPARE(f.lines().count(u"Connected and synced"_s), 2);
    }

    void syncNowNeedsAConnection()
    {
        // A reconnect delay of one hour keeps the client reconnecting for the rest of the test, so
        // the second syncNow meets a connection that is down.
        ControllerFixture f(std::chrono::hours(1));
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), State::connected);
        // While connected, syncNow runs a full sync at once; that is the second full_sync after
        // the initial one.
        runTask(f.controller->syncNow());
        QCOMPARE(f.lines().last(), u"Sync complete"_s);
        QCOMPARE(f.sync.subActions().count(u"full_sync"_s), 2);

        f.sync.server.abortClients();
        QTRY_COMPARE(f.sync.client->state(), WsConnectionState::reconnecting);
        QTRY_COMPARE(f.controller->state(), State::connecting);
        // Without a connection, syncNow must return without logging anything or changing the
        // state.
        const QStringList before = f.lines();
        runTask(f.controller->syncNow());
        QCOMPARE(f.lines(), before);
        QCOMPARE(f.controller->state(), State::connecting);
    }

    // A client that stops trying to reconnect leaves sync in error, from which "Sync now" (startSync)
    // starts over.
    void givingUpReconnectingIsAnErrorToStartOverFrom()
    {
        ControllerFixture f;
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), State::connected);
        // Emitting the client's signal directly drives the controller's give-up path without
        // waiting for retries to run out.
        Q_EMIT f.sync.client->reconnectGaveUp();
        QTRY_COMPARE(f.controller->state(), State::error);
        QCOMPARE(f.lines().last(), u"!Gave up reconnecting to the sync server"_s);
        // From error, startSync reconnects and syncs; runTask waits for it, so connected holds at
        // once.
        runTask(f.controller->startSync());
        QCOMPARE(f.controller->state(), State::connected);
    }

    // While signed in every repository change goes to the server; after sign-out none is reported.
    void signOutStopsSyncing()
    {
        ControllerFixture f;
        f.controller->watchAuth(f.auth.get());
        QTRY_COMPARE(f.controller->state(), State::connected);
        // An insert through the repository reaches the server as a push_change, because the
        // controller has hooked the repositories to the engine.
        runTask(f.sync.database.workspaceRepo->insert(u"Home"_s));
        QTRY_COMPARE(f.sync.subActions().count(u"push_change"_s), 1);
        QCOMPARE(f.sync.payloads(u"push_change"_s).value(0)["entity_type"].get<std::string>(),
                 std::string("workspace"));

        // Logging out stops sync synchronously: both states are compared without waiting.
        runTask(f.auth->logout());
        QCOMPARE(f.controller->state(), State::disconnected);
        QCOMPARE(f.sync.client->state(), WsConnectionState::disconnected);
        runTask(f.sync.database.workspaceRepo->insert(u"Work"_s));
        // Lets any pending events run, so a push set off by the insert after sign-out would
        // already have been counted.
        QCoreApplication::processEvents();
        QCOMPARE(f.sync.service->queuedChanges(), 0);
        // The repository hook is cleared on sign-out, checked here on the item repository.
        QVERIFY(!f.sync.database.itemRepo->onSyncChange);
    }
};

QTEST_GUILESS_MAIN(SyncNotifierTest)
#include "syncnotifier_test.moc"
