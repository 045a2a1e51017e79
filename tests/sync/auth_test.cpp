/*
 * Drives sign-in, registration and sign-out end to end: an AuthNotifier over an AuthService over a
 * msgpack WsClient, with a SessionManager holding the settings file and the token store, all
 * talking to a FakeSyncServer. init gives each test a fresh temporary HOME, a started server and
 * an emptied credential store. A test then sets how the server answers, calls build() to wire the
 * objects, and checks the state, the stored token, the settings file and the logs. cleanup tears
 * the objects down notifier first, because each one was handed raw pointers to those built before
 * it, and empties the store again before HOME is restored.
 */
#include "common/environment.h"
#include "logcapture.h"
#include "settings/credentialstore.h"
#include "settings/sessionmanager.h"
#include "support/credentials/refusingcredentialstore.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/temphome.h"
#include "sync/authnotifier.h"
#include "sync/authservice.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Compact text of a Json value, so tests can compare it with a literal written without spaces.
QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Returns a null Json when the settings file cannot be opened, which is how tests see that nothing
// was written; content that is not JSON makes the parse throw.
Json fileSettings()
{
    QFile file(SessionManager::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return Json::parse(file.readAll().toStdString());
}

void writeSettings(const QString &json)
{
    // The temporary HOME starts empty, so the folders above the settings file are made first or
    // the open below would fail.
    QDir().mkpath(QFileInfo(SessionManager::filePath()).absolutePath());
    QFile file(SessionManager::filePath());
    // QVERIFY returns from this helper only; the calling test carries on, and the later checks are
    // what fail.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json.toUtf8());
}

// What the desktop's credential store holds now, read by a store of our own.
std::optional<QString> keyringToken()
{
    // A separate store instance, so the answer comes from the desktop store itself and not from
    // the session's own object.
    CredentialStore store;
    const auto token = runTask(store.read());
    // qFatal ends the whole test process rather than failing one test function.
    if (store.usingMemoryFallback())
        qFatal("These tests need a running Secret Service (see scripts/test)");
    return token;
}

} // namespace

class AuthTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<FakeSyncServer> m_server;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<WsClient> m_client;
    std::unique_ptr<AuthService> m_service;
    std::unique_ptr<AuthNotifier> m_notifier;

    // Must run after init has started m_server, whose endpoint and certificate it reads. The
    // session loads settings and token first; the client then reads the token through the lambda
    // on each request, so a token saved by a later sign-in reaches the next frame without
    // rebuilding, which signIn checks. Heartbeat and reconnect delays of an hour keep them from
    // firing during a test; connectWait is 20s unless a test passes a shorter one.
    void build(std::optional<QString> endpoint = std::nullopt,
               std::unique_ptr<CredentialStore> store = std::make_unique<CredentialStore>(),
               std::chrono::milliseconds connectWait = 20s)
    {
        m_session = std::make_unique<SessionManager>(std::move(store));
        runTask(m_session->load());
        WsClientOptions options;
        options.endpoint = endpoint.value_or(m_server->endpoint());
        // The fake server presents its own certificate, so the client is told to trust it in
        // addition to its usual authorities.
        options.extraCaCertificates = {m_server->certificate()};
        options.heartbeatInterval = 1h;
        options.connectWait = connectWait;
        options.reconnectBaseDelay = 1h;
        // A raw pointer is enough because cleanup resets the client before the session.
        SessionManager *session = m_session.get();
        m_client = WsClient::msgpack([session] { return session->syncToken(); }, options);
        m_service = std::make_unique<AuthService>(m_client.get(), m_session.get());
        m_notifier = std::make_unique<AuthNotifier>(m_service.get(), m_session.get(), m_client.get());
        m_notifier->initialize();
    }

    // Installs a responder that answers each request frame with one reply. The request's msg_id is
    // copied in so the client can match the reply to its request; update then merges the answer's
    // top-level keys over it, so an answer that held its own msg_id would replace it.
    void answerSignInWith(const QString &answer)
    {
        m_server->setResponder([answer](const Json &frame) -> QList<Json> {
            Json reply{{"msg_id", frame.at("msg_id")}};
            reply.update(Json::parse(answer.toStdString()));
            return {reply};
        });
    }

private Q_SLOTS:
    // Runs once before all test functions, not before each.
    void initTestCase() { Environment::initialize(Flavor::dev); }

    void init()
    {
        // HOME is replaced before anything reads settings, so SessionManager::filePath() points
        // into the fresh folder.
        m_home = std::make_unique<TempHome>();
        m_server = std::make_unique<FakeSyncServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // The credential store is desktop state outside HOME, so a token left by an earlier test
        // or run is removed before the test starts.
        CredentialStore store;
        runTask(store.remove());
    }

    void cleanup()
    {
        // Reverse order of build(): each object is destroyed before those it points to.
        m_notifier.reset();
        m_service.reset();
        m_client.reset();
        m_session.reset();
        m_server.reset();
        // The token is removed once more so the desktop store is left empty for the next test.
        runTask(CredentialStore().remove());
        m_home.reset();
    }

    // A stored sign-in is trusted only when both a non-empty token and a user map are present. The
    // null token column means nothing is written to the store, while the empty text writes an
    // empty token; both rows end unauthenticated. The last row has no stored token at all but a
    // syncToken inside the settings file, and is still trusted with its user.
    void initializeTrustsStoredSignIn_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("token"); // null: none stored
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("user");

        QTest::addRow("token and user") << uR"({"syncUser":{"email":"a@b.c"}})"_s << u"tok"_s
                                        << u"AuthState.authenticated"_s << uR"({"email":"a@b.c"})"_s;
        QTest::addRow("user but empty token")
            << uR"({"syncUser":{"email":"a@b.c"}})"_s << u""_s << u"AuthState.unauthenticated"_s << QString();
        QTest::addRow("user but no token") << uR"({"syncUser":{"email":"a@b.c"}})"_s << QString()
                                           << u"AuthState.unauthenticated"_s << QString();
        QTest::addRow("token but no user")
            << uR"({})"_s << u"tok"_s << u"AuthState.unauthenticated"_s << QString();
        QTest::addRow("token, user null")
            << uR"({"syncUser":null})"_s << u"tok"_s << u"AuthState.unauthenticated"_s << QString();
        QTest::addRow("token from an earlier version's file")
            << uR"({"syncToken":"old","syncUser":{"id":1}})"_s << QString() << u"AuthState.authenticated"_s
            << uR"({"id":1})"_s;
    }

    // Besides the resulting state and user, the last two checks show that starting up never opens
    // a connection to the server.
    void initializeTrustsStoredSignIn()
    {
        QFETCH(QString, settings);
        QFETCH(QString, token);
        QFETCH(QString, state);
        QFETCH(QString, user);
        writeSettings(settings);
        if (!token.isNull()) {
            CredentialStore store;
            runTask(store.write(token));
        }
        build();

        QCOMPARE(toString(m_notifier->state()), state);
        QCOMPARE(m_notifier->user() ? dumped(*m_notifier->user()) : QString(), user);
        QVERIFY(!m_notifier->error());
        QCOMPARE(m_client->state(), WsConnectionState::disconnected);
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // The password carries leading spaces and a tab and must reach the server exactly as typed;
    // registering adds full_name beside email and password.
    void signIn_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("request");
        QTest::addRow("login") << false
                               << uR"({"action":"email","data":{"action":"login","data":)"
                                  uR"({"email":"a@b.c","password":"  pa ss\t"}}})"_s;
        QTest::addRow("register") << true
                                  << uR"({"action":"email","data":{"action":"register","data":)"
                                     uR"({"email":"a@b.c","password":"  pa ss\t","full_name":"Ann Bee"}}})"_s;
    }

    // Checks the request frame, where the token went (the desktop store, not the file), that the
    // user record was saved, and that logs exist but contain neither the password nor the returned
    // token.
    void signIn()
    {
        QFETCH(bool, registering);
        QFETCH(QString, request);
        LogCapture log;
        answerSignInWith(uR"({"data":{"token":"tok-1","user":{"email":"a@b.c","superadmin":false}}})"_s);
        build();
        QSignalSpy changed(m_notifier.get(), &AuthNotifier::changed);

        const QString password = u"  pa ss\t"_s;
        if (registering)
            runTask(m_notifier->registerAccount(u"a@b.c"_s, u"Ann Bee"_s, password));
        else
            runTask(m_notifier->login(u"a@b.c"_s, password));

        // With the server answering at once, exactly two notifications come: one as the attempt
        // starts, one with the result.
        QCOMPARE(changed.size(), 2); // loading, then the outcome
        QCOMPARE(m_notifier->state(), AuthState::authenticated);
        QVERIFY(!m_notifier->error());
        QCOMPARE(m_notifier->email(), u"a@b.c"_s);
        QVERIFY(!m_notifier->isSuperAdmin());

        const Json frame = m_server->requests().first();
        QCOMPARE(dumped(frame["service"]), uR"("auth")"_s);
        // No token is stored before signing in, so the auth request carries an empty auth_token.
        QCOMPARE(dumped(frame["auth_token"]), uR"("")"_s);
        QCOMPARE(dumped(frame["data"]), request);

        QCOMPARE(keyringToken(), std::optional(u"tok-1"_s));
        QCOMPARE(dumped(fileSettings()["syncUser"]), uR"({"email":"a@b.c","superadmin":false})"_s);
        QVERIFY(!fileSettings().contains("syncToken"));
        // Some log line must exist, or the two checks below would pass without proving anything.
        QVERIFY(!LogCapture::lines().isEmpty());
        QVERIFY(LogCapture::matching(password).isEmpty());
        QVERIFY(LogCapture::matching(u"tok-1"_s).isEmpty());

        // The connection was not rebuilt, yet the next request carries the new token.
        m_server->answerEveryRequestWith(Json::object());
        runTask(m_client->sendWithSubAction(u"sync"_s, u"sync"_s, u"pull"_s));
        QCOMPARE(dumped(m_server->requests().last()["auth_token"]), uR"("tok-1")"_s);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    // A reply with a token but no user still signs in; the session keeps no user and the email
    // reads as empty.
    void tokenWithoutUser()
    {
        answerSignInWith(uR"({"data":{"token":"tok-2"}})"_s);
        build();
        runTask(m_notifier->login(u"a@b.c"_s, u"pw"_s));
        QCOMPARE(m_notifier->state(), AuthState::authenticated);
        QVERIFY(!m_notifier->user());
        QCOMPARE(m_notifier->email(), QString());
        QCOMPARE(keyringToken(), std::optional(u"tok-2"_s));
        QVERIFY(!m_session->syncUser());
    }

    // Each answer must leave the user signed out with the given error text. Malformed tokens
    // (number, missing, empty, or data null) all give the same message, and a user that is not a
    // map is named separately. Both forms of a 401 come out as ApiException(-401), the bare text
    // form with the message Unauthorized.
    void failedSignInStoresNothing_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::addRow("rejected") << uR"({"data":{"error":{"code":403,"msg":"Invalid credentials"}}})"_s
                                  << u"ApiException(403): Invalid credentials"_s;
        QTest::addRow("token not text")
            << uR"({"data":{"token":5,"user":{"email":"a"}}})"_s << u"Expected text for \"token\""_s;
        QTest::addRow("user not a map")
            << uR"({"data":{"token":"t","user":[1]}})"_s << u"Expected Map for \"user\""_s;
        QTest::addRow("no token") << uR"({"data":{"user":{"email":"a"}}})"_s
                                  << u"Expected text for \"token\""_s;
        QTest::addRow("empty token") << uR"({"data":{"token":"","user":{"email":"a"}}})"_s
                                     << u"Expected text for \"token\""_s;
        QTest::addRow("data null") << uR"({"data":null})"_s << u"Expected text for \"token\""_s;
        // A wrong password answered with -401 is shown, and signs nobody out.
        QTest::addRow("wrong password, -401")
            << uR"({"data":{"error":{"code":-401,"msg":"Invalid credentials"}}})"_s
            << u"ApiException(-401): Invalid credentials"_s;
        QTest::addRow("wrong password, 401 text")
            << uR"({"error":"401 Unauthorized"})"_s << u"ApiException(-401): Unauthorized"_s;
    }

    void failedSignInStoresNothing()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        answerSignInWith(answer);
        build();
        // Even the 401 answers must not raise the client's unauthorized signal: a failed sign-in
        // is shown as an error and signs nobody out.
        QSignalSpy unauthorized(m_client.get(), &WsClient::unauthorized);
        runTask(m_notifier->login(u"a@b.c"_s, u"wrong"_s));
        QCOMPARE(unauthorized.size(), 0);

        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
        QCOMPARE(m_notifier->error(), std::optional(error));
        QVERIFY(!m_notifier->user());
        QCOMPARE(keyringToken(), std::nullopt);
        QVERIFY(!m_session->syncToken());
        // Not even the settings file is created by a failed attempt.
        QVERIFY(!QFile::exists(SessionManager::filePath()));

        // A new attempt clears the old error while it runs.
        answerSignInWith(uR"({"data":{"token":"t","user":{}}})"_s);
        QStringList errorsSeen;
        // Records the error text at each notification, so the list shows what the UI saw while the
        // retry ran.
        connect(m_notifier.get(), &AuthNotifier::changed, this,
                [this, &errorsSeen] { errorsSeen << m_notifier->errorText(); });
        runTask(m_notifier->login(u"a@b.c"_s, u"right"_s));
        // Two empty texts: the error is already cleared at the notification that starts the
        // attempt, and the successful outcome has none.
        QCOMPARE(errorsSeen, (QStringList{QString(), QString()}));
        QCOMPARE(m_notifier->state(), AuthState::authenticated);
    }

    void signInWithoutServer_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::addRow("nothing listening") << false;
        QTest::addRow("handshake never answered") << true;
    }

    // The probe binds port 0 to get a free local port. Closed, the connection is refused; left
    // listening, the TCP connection is accepted but no TLS handshake is ever answered, so only the
    // 200ms connectWait ends the attempt. Both ways give the same -500 error and store nothing.
    void signInWithoutServer()
    {
        QFETCH(bool, stalled);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        if (!stalled)
            probe.close();
        build(u"wss://127.0.0.1:%1/v1/socket"_s.arg(port), std::make_unique<CredentialStore>(), 200ms);
        runTask(m_notifier->login(u"a@b.c"_s, u"pw"_s));
        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
        QCOMPARE(m_notifier->errorText(), u"ApiException(-500): WebSocket not connected"_s);
        QCOMPARE(keyringToken(), std::nullopt);
        m_client->disconnect();
    }

    // The sign-in task is made before the notifier is destroyed and only run afterwards; runTask
    // rethrows a task's failure, so getting past it shows the orphaned sign-in finishes quietly.
    // The client still connects, but no auth frame is sent and no token is stored.
    void notifierGoneWhileConnecting()
    {
        build();
        m_server->answerEveryRequestWith(Json::object());
        auto signingIn = m_notifier->login(u"a@b.c"_s, u"pw"_s);
        m_notifier.reset();
        runTask(std::move(signingIn));
        QCOMPARE(m_client->state(), WsConnectionState::connected);
        // Frames arrive in order: had the sign-in gone out, it would come before this probe.
        runTask(m_client->send(u"probe"_s, u"probe"_s, Json::object()));
        const QList<Json> requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(dumped(requests.first()["service"]), uR"("probe")"_s);
        QCOMPARE(keyringToken(), std::nullopt);
    }

    // Only the JSON value true counts; false, absent, null and the text "true" all read as not
    // superadmin, and with no stored user the notifier is not even authenticated.
    void isSuperAdmin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("superAdmin");
        QTest::addRow("true") << uR"({"superadmin":true})"_s << true;
        QTest::addRow("false") << uR"({"superadmin":false})"_s << false;
        QTest::addRow("absent") << uR"({"email":"a"})"_s << false;
        QTest::addRow("null") << uR"({"superadmin":null})"_s << false;
        QTest::addRow("text true") << uR"({"superadmin":"true"})"_s << false;
        QTest::addRow("no user") << QString() << false;
    }

    void isSuperAdmin()
    {
        QFETCH(QString, user);
        QFETCH(bool, superAdmin);
        // The user text is placed under syncUser; the no-user row writes an empty map instead.
        writeSettings(user.isNull() ? u"{}"_s : uR"({"syncUser":%1})"_s.arg(user));
        runTask(CredentialStore().write(u"tok"_s));
        build();
        QCOMPARE(m_notifier->state(), user.isNull() ? AuthState::unauthenticated : AuthState::authenticated);
        QCOMPARE(m_notifier->isSuperAdmin(), superAdmin);
    }

    // Signs in, saves a last sync time, leaves one request waiting, then signs out. Sign-out must
    // clear the state, disconnect, remove the token, and write syncUser and lastSyncAt as explicit
    // nulls; the waiting request fails with WebSocket disconnected, and a fresh build from the
    // same HOME finds no sign-in.
    void logoutForgetsEverything()
    {
        answerSignInWith(uR"({"data":{"token":"tok-3","user":{"email":"a@b.c"}}})"_s);
        build();
        runTask(m_notifier->login(u"a@b.c"_s, u"pw"_s));
        runTask(m_session->saveLastSyncAt(u"2024-03-05T14:07:09.000"_s));
        QCOMPARE(keyringToken(), std::optional(u"tok-3"_s));

        // A request still waiting when the user signs out fails at once.
        m_server->setResponder({});
        auto waiting = m_client->send(u"sync"_s, u"sync"_s, Json::object());
        QSignalSpy frames(m_server.get(), &FakeSyncServer::frameReceived);
        // Waits until the frame has reached the server, so the sign-out happens while the request
        // is truly in flight.
        QVERIFY(frames.wait(10000));

        runTask(m_notifier->logout());

        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
        QVERIFY(!m_notifier->user());
        QVERIFY(!m_notifier->error());
        QCOMPARE(m_client->state(), WsConnectionState::disconnected);
        QCOMPARE(keyringToken(), std::nullopt);
        QVERIFY(!m_session->syncToken());
        const Json settings = fileSettings();
        QVERIFY(settings.contains("syncUser") && settings["syncUser"].is_null());
        QVERIFY(settings.contains("lastSyncAt") && settings["lastSyncAt"].is_null());
        try {
            runTask(std::move(waiting));
            QFAIL("the waiting request succeeded");
        } catch (const SyncException &e) {
            QCOMPARE(e.toString(), u"WebSocket disconnected"_s);
        }

        // The next start finds no sign-in.
        build();
        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
    }

    // A store that will not forget the token must not leave the user signed in for the next start. A
    // rejected token reaches the sign-out by two paths at once.
    void logoutRunsEveryStepWhenTheTokenStays()
    {
        answerSignInWith(uR"({"data":{"token":"tok-4","user":{"email":"a@b.c"}}})"_s);
        // The store refuses every remove, so the token stays in the desktop store throughout the
        // test.
        build(std::nullopt,
              std::make_unique<RefusingCredentialStore>(RefusingCredentialStore::Refuse{.remove = true}));
        runTask(m_notifier->login(u"a@b.c"_s, u"pw"_s));
        runTask(m_session->saveLastSyncAt(u"2024-03-05T14:07:09.000"_s));
        QSignalSpy changed(m_notifier.get(), &AuthNotifier::changed);

        // Both sign-outs are created before either runs. Each must fail with the store's refusal,
        // yet between them the notifier reports a change only once, and the local state is still
        // cleared: disconnected, syncUser and lastSyncAt written as null.
        auto first = m_notifier->logout();
        auto second = m_notifier->logout();
        for (auto *task : {&first, &second}) {
            try {
                runTask(std::move(*task));
                QFAIL("the sign-out reported success");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString::fromUtf8(e.what()), u"Cannot remove the sign-in token: refused"_s);
            }
        }

        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
        QCOMPARE(m_client->state(), WsConnectionState::disconnected);
        const Json settings = fileSettings();
        QVERIFY(settings.contains("syncUser") && settings["syncUser"].is_null());
        QVERIFY(settings.contains("lastSyncAt") && settings["lastSyncAt"].is_null());
        // The token is still in the store; the next build stays signed out only because syncUser
        // was written as null, the same case as the "token, user null" row of
        // initializeTrustsStoredSignIn.
        QCOMPARE(keyringToken(), std::optional(u"tok-4"_s));
        build();
        QCOMPARE(m_notifier->state(), AuthState::unauthenticated);
    }

    // Bytes that are not UTF-8 in the user record are replaced, and every later save still works.
    void userRecordWithInvalidUtf8()
    {
        // The reply is built as Json directly, because the raw bytes 0xff and 0xfe cannot pass
        // through the QString text that answerSignInWith parses.
        m_server->setResponder([](const Json &frame) -> QList<Json> {
            return {Json{
                {"msg_id", frame.at("msg_id")},
                {"data", {{"token", "tok-5"}, {"user", {{"email", "a@b.c"}, {"name", "Ann \xff\xfe"}}}}}}};
        });
        build();
        runTask(m_notifier->login(u"a@b.c"_s, u"pw"_s));
        QCOMPARE(m_notifier->state(), AuthState::authenticated);
        // A later, unrelated save must still succeed and write the whole file.
        runTask(m_session->saveThemeMode(u"dark"_s));

        const Json settings = fileSettings();
        // Each of the two bytes that are not UTF-8 becomes its own U+FFFD.
        QCOMPARE(QString::fromStdString(settings["syncUser"]["name"].get<std::string>()),
                 u"Ann \uFFFD\uFFFD"_s);
        QCOMPARE(dumped(settings["themeMode"]), uR"("dark")"_s);
    }
};

QTEST_GUILESS_MAIN(AuthTest)
#include "auth_test.moc"
