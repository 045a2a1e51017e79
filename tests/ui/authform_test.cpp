/*
 * Tests the account form model end to end. Each test builds a SignInFixture, which loads a
 * session, starts a TLS fake sync server and stacks a WsClient, AuthService and AuthNotifier on
 * it, then connects an AuthFormModel to the notifier through four callbacks. Submissions run
 * either through runTask on submitForm, which waits for the outcome, or through submit, which does
 * not. Results are read from the form's error, busy flag and closeRequested signal, from the
 * server's recorded requests and connection count, and from the notifier's state. By default every
 * request is rejected with kRejected; holderOutcome skips the fixture and supplies its own
 * callbacks.
 */
#include "common/environment.h"
#include "common/jsonvariant.h"
#include "settings/credentialstore.h"
#include "settings/sessionmanager.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/temphome.h"
#include "sync/authnotifier.h"
#include "sync/authservice.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"
#include "ui/account/authformmodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The default answer for every request. Its code and msg come back to the form as the text
// "ApiException(403): Invalid credentials", which the data rows below expect.
const Json kRejected = Json::parse(R"({"data":{"error":{"code":403,"msg":"Invalid credentials"}}})");

// The sign-in holder on a connection to the TLS fake server, as the registry builds it.
struct SignInFixture {
    SignInFixture()
    {
        // The session is loaded first, because the client's token getter built below reads from
        // it.
        runTask(session.load());
        // The run aborts here, so a server that failed to start is not reported as a string of
        // unrelated comparison failures.
        if (!server.start())
            qFatal("The fake sync server did not start: %s", qPrintable(server.errorString()));
        WsClientOptions options;
        options.endpoint = server.endpoint();
        options.extraCaCertificates = {server.certificate()};
        // Heartbeat and reconnect delays of an hour keep the client quiet during a test, so the
        // server's request list holds only what the form sent.
        options.heartbeatInterval = 1h;
        options.reconnectBaseDelay = 1h;
        // The getter captures this, so the fixture must stay where it was built. Session is
        // declared before client, so it outlives it.
        client = WsClient::msgpack([this] { return session.syncToken(); }, options);
        service = std::make_unique<AuthService>(client.get(), &session);
        auth = std::make_unique<AuthNotifier>(service.get(), &session, client.get());
        auth->initialize();
        // The rejection is installed as the default. A test that wants success calls answerWith
        // again, which replaces the responder.
        answerWith(kRejected);
    }

    // Clears the credential store so that a sign-in saved by one test does not leave the next one
    // authenticated. It runs while the TempHome member still exists.
    ~SignInFixture() { runTask(CredentialStore().remove()); }

    // Every request is answered with this body and its own msg_id.
    void answerWith(const Json &body)
    {
        // The body is captured by value, so the responder does not depend on the caller's Json
        // living on.
        server.setResponder([body](const Json &frame) -> QList<Json> {
            // Pings get no reply. Only real service calls are answered.
            if (frame.value("service", "") == "ping")
                return {};
            Json reply = body;
            // The client matches a reply to its pending request by msg_id, so each reply copies
            // the id of the frame it answers.
            reply["msg_id"] = frame["msg_id"];
            return {reply};
        });
    }

    // The form, wired to the holder the way the dialog is.
    void wire(AuthFormModel &form)
    {
        // The callbacks hold a raw pointer to the notifier, so the form must be destroyed before
        // the fixture. Each test declares the form after f so that this happens.
        AuthNotifier *holder = auth.get();
        form.setHolder({
            .login = [holder](QString email, QString password) { return holder->login(email, password); },
            .registerAccount =
                [holder](QString email, QString fullName, QString password) {
                    return holder->registerAccount(email, fullName, password);
                },
            .authenticated = [holder] { return holder->state() == AuthState::authenticated; },
            .error = [holder] { return holder->errorText(); },
        });
    }

    // Members are built in this order and destroyed in reverse. Each later member takes pointers
    // to earlier ones: auth uses service, session and client; service uses client and session.
    // Reordering them would leave dangling pointers during teardown.
    TempHome home;
    SessionManager session;
    FakeSyncServer server;
    std::unique_ptr<WsClient> client;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<AuthNotifier> auth;
};

} // namespace

// The account form: the order of its checks, what it sends, and every way a submission ends.
class AuthFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests, so every fixture sees the dev environment.
    void initTestCase() { Environment::initialize(Flavor::dev); }

    void submission_data()
    {
        QTest::addColumn<bool>("createMode");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("subAction"); // empty: nothing sent
        QTest::addColumn<QVariantMap>("sent");

        const QString required = u"Email and password are required"_s;
        // The printed form of the kRejected body: exception type, code in parentheses, then msg.
        const QString rejected = u"ApiException(403): Invalid credentials"_s;
        QTest::addRow("nothing typed")
            << false << QString() << QString() << QString() << required << QString() << QVariantMap();
        QTest::addRow("white-space e-mail")
            << false << QString() << u" \t "_s << u"pw"_s << required << QString() << QVariantMap();
        QTest::addRow("no password") << false << QString() << u"a@b.c"_s << QString() << required << QString()
                                     << QVariantMap();
        // The password is neither trimmed nor checked for blankness, so three spaces pass the
        // local check and reach the server.
        QTest::addRow("spaces-only password is sent as typed")
            << false << QString() << u"a@b.c"_s << u"   "_s << rejected << u"login"_s
            << QVariantMap{{u"email"_s, u"a@b.c"_s}, {u"password"_s, u"   "_s}};
        QTest::addRow("e-mail trimmed, password not")
            << false << QString() << u"  a@b.c \n"_s << u" pw "_s << rejected << u"login"_s
            << QVariantMap{{u"email"_s, u"a@b.c"_s}, {u"password"_s, u" pw "_s}};
        QTest::addRow("sign-in ignores the full name")
            << false << u"Ann"_s << u"a@b.c"_s << u"pw"_s << rejected << u"login"_s
            << QVariantMap{{u"email"_s, u"a@b.c"_s}, {u"password"_s, u"pw"_s}};
        // Both the e-mail and the full name are missing here, yet the e-mail/password message is
        // shown, which fixes the order of the checks.
        QTest::addRow("create: e-mail and password are checked before the full name")
            << true << QString() << QString() << u"pw"_s << required << QString() << QVariantMap();
        QTest::addRow("create: no full name") << true << QString() << u"a@b.c"_s << u"pw"_s
                                              << u"Full name is required"_s << QString() << QVariantMap();
        QTest::addRow("create: white-space full name")
            << true << u"  "_s << u"a@b.c"_s << u"pw"_s << u"Full name is required"_s << QString()
            << QVariantMap();
        // The full name is sent as full_name, trimmed the same way the e-mail is.
        QTest::addRow("create: full name trimmed")
            << true << u" Ann Lee "_s << u"a@b.c"_s << u"pw"_s << rejected << u"register"_s
            << QVariantMap{
                   {u"email"_s, u"a@b.c"_s}, {u"password"_s, u"pw"_s}, {u"full_name"_s, u"Ann Lee"_s}};
    }

    // Against a server that rejects every sign-in: a form that passes its checks shows the server's
    // printed error; one that does not shows its message and never connects.
    void submission()
    {
        QFETCH(bool, createMode);
        QFETCH(QString, fullName);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QFETCH(QString, subAction);
        QFETCH(QVariantMap, sent);

        SignInFixture f;
        AuthFormModel form;
        f.wire(form);
        // Mode is switched before the fields are filled. Switching keeps the fields anyway, as
        // tested below.
        if (createMode)
            form.switchMode();
        form.setFullName(fullName);
        form.setEmail(email);
        form.setPassword(password);
        QSignalSpy closing(&form, &AuthFormModel::closeRequested);
        QSignalSpy busy(&form, &AuthFormModel::busyChanged);

        // runTask drives the event loop until submitForm has finished, including any server round
        // trip.
        runTask(form.submitForm());
        QCOMPARE(form.error(), error);
        QVERIFY(!form.busy());
        QCOMPARE(closing.count(), 0);
        if (subAction.isEmpty()) {
            // A submission stopped by a local check never toggles busy and never opens a
            // connection.
            QCOMPARE(busy.count(), 0);
            QCOMPARE(f.server.connectionCount(), 0);
            QCOMPARE(f.auth->state(), AuthState::unauthenticated);
            return;
        }
        QCOMPARE(busy.count(), 2); // on, then off
        const QList<Json> requests = f.server.requests();
        QCOMPARE(requests.size(), 1);
        // The service payload sits under data.data of the recorded frame. Its action names the
        // call and its data holds the fields that were sent.
        const Json &request = requests.first()["data"]["data"];
        QCOMPARE(QString::fromStdString(request.value("action", "")), subAction);
        QCOMPARE(toVariantMap(request["data"]), sent);
        // What was typed stays for the next attempt.
        QCOMPARE(form.email(), email);
        QCOMPARE(form.password(), password);
    }

    void busyWhileWaiting()
    {
        SignInFixture f;
        // Returning no frames leaves the request pending until the test answers it by hand with
        // sendFrame.
        f.server.setResponder([](const Json &) { return QList<Json>(); }); // holds every request
        AuthFormModel form;
        f.wire(form);
        form.setEmail(u"a@b.c"_s);
        // This first attempt fails locally because there is no password, so the error is set
        // before the real submission starts.
        runTask(form.submitForm());
        QCOMPARE(form.error(), u"Email and password are required"_s);
        form.setPassword(u"pw"_s);
        QSignalSpy received(&f.server, &FakeSyncServer::frameReceived);

        // submit starts the submission without awaiting it, so busy is already true and the old
        // error is already cleared when it returns.
        form.submit();
        QVERIFY(form.busy());
        QVERIFY(form.error().isEmpty());
        QVERIFY(received.wait());
        // Enter in the password field while waiting sends nothing more.
        form.submit();
        // No second frame arrives within 100 ms: a submission already in flight absorbs the
        // repeat.
        QVERIFY(!received.wait(100));
        QCOMPARE(f.server.requests().size(), 1);

        Json answer = kRejected;
        // The answer must carry the pending request's msg_id, or the client would not settle the
        // login.
        answer["msg_id"] = f.server.requests().first()["msg_id"];
        f.server.sendFrame(answer);
        // QTRY_VERIFY spins the event loop until the reply has been processed and busy drops.
        QTRY_VERIFY(!form.busy());
        QCOMPARE(form.error(), u"ApiException(403): Invalid credentials"_s);
    }

    void signedInClosesTheDialog()
    {
        SignInFixture f;
        // A success body with a token and a user. The notifier takes the signed-in e-mail from
        // user.email.
        f.answerWith(Json::parse(R"({"data":{"token":"tok","user":{"email":"a@b.c"}}})"));
        AuthFormModel form;
        f.wire(form);
        form.switchMode();
        form.setFullName(u"Ann"_s);
        form.setEmail(u"a@b.c"_s);
        form.setPassword(u"pw"_s);
        QSignalSpy closing(&form, &AuthFormModel::closeRequested);

        runTask(form.submitForm());
        // A successful registration requests the close exactly once and leaves no error.
        QCOMPARE(closing.count(), 1);
        QCOMPARE(f.auth->state(), AuthState::authenticated);
        QCOMPARE(f.auth->email(), u"a@b.c"_s);
        QVERIFY(form.error().isEmpty());
    }

    void switchingModeClearsTheErrorAndKeepsTheFields()
    {
        SignInFixture f;
        AuthFormModel form;
        f.wire(form);
        QCOMPARE(form.title(), u"Sign In"_s);
        QCOMPARE(form.submitText(), u"Sign In"_s);
        QCOMPARE(form.switchText(), u"No account? Create one"_s);
        form.setEmail(u"a@b.c"_s);
        form.setPassword(u"pw"_s);
        runTask(form.submitForm());
        // A server error is on screen before the switch, so the test can show that switching
        // clears it.
        QCOMPARE(form.error(), u"ApiException(403): Invalid credentials"_s);

        QSignalSpy errorChanged(&form, &AuthFormModel::errorChanged);
        form.switchMode();
        QVERIFY(form.createMode());
        QVERIFY(form.error().isEmpty());
        // Clearing the error emits errorChanged exactly once.
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(form.title(), u"Create Account"_s);
        QCOMPARE(form.submitText(), u"Register"_s);
        QCOMPARE(form.switchText(), u"Already have an account? Sign in"_s);
        QCOMPARE(form.email(), u"a@b.c"_s);
        QCOMPARE(form.password(), u"pw"_s);

        // The create form's own check, then back: the error goes again and the fields stay.
        runTask(form.submitForm());
        // The full-name check belongs only to create mode, so it appears after the switch even
        // though the server was never asked.
        QCOMPARE(form.error(), u"Full name is required"_s);
        form.switchMode();
        QVERIFY(!form.createMode());
        QVERIFY(form.error().isEmpty());
        QCOMPARE(form.email(), u"a@b.c"_s);
    }

    // How a holder's outcome becomes the error text when the server's answer does not say.
    void holderOutcome_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("error");
        // Outcome 0 returns normally with no error text and not authenticated, so the form falls
        // back to a fixed message.
        QTest::addRow("not signed in, no error text") << 0 << u"Authentication failed"_s;
        QTest::addRow("the holder's error text") << 1 << u"ApiException(-500): WebSocket not connected"_s;
        // A raised TimeoutException is printed as type, code in parentheses, then message.
        QTest::addRow("a raised sync error") << 2 << u"TimeoutException(7): Request timed out"_s;
        // Any other exception is shown as its plain what() text.
        QTest::addRow("a raised other error") << 3 << u"disk full"_s;
    }

    void holderOutcome()
    {
        QFETCH(int, outcome);
        QFETCH(QString, error);
        // No fixture or server here: the callbacks alone decide how the submission ends.
        AuthFormModel form;
        int calls = 0;
        form.setHolder({
            .login = [&calls, outcome](QString, QString) -> QCoro::Task<> {
                ++calls;
                // Both throw paths run inside the coroutine, so the form sees them when it awaits
                // the task.
                if (outcome == 2)
                    throw TimeoutException(u"Request timed out"_s, 7);
                if (outcome == 3)
                    throw std::runtime_error("disk full");
                co_return;
            },
            .registerAccount = {},
            .authenticated = [] { return false; },
            .error =
                [outcome] {
                    return outcome == 1 ? u"ApiException(-500): WebSocket not connected"_s : QString();
                },
        });
        form.setEmail(u"a@b.c"_s);
        form.setPassword(u"pw"_s);
        QSignalSpy closing(&form, &AuthFormModel::closeRequested);
        runTask(form.submitForm());
        // Exactly one call: the form neither retries nor calls login again after a failure.
        QCOMPARE(calls, 1);
        QCOMPARE(form.error(), error);
        QVERIFY(!form.busy());
        QCOMPARE(closing.count(), 0);
    }
};

// Creates the application object and runs every private slot of AuthFormTest as a test.
QTEST_MAIN(AuthFormTest)
#include "authform_test.moc"
