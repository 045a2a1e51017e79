/*
 * Drives the whole application offscreen against a fake sync server over TLS, and checks sign-in
 * through real clicks and key presses. initTestCase starts the server with a responder whose login
 * answer depends on m_acceptSignIn, and writes the server's certificate to a temporary file. It
 * points the program at the server and the file through environment variables, then builds the
 * application and waits for its window to be exposed. The one test tries a rejected sign-in and
 * then an accepted one, and ends by inspecting the frames the server logged. Stored credentials
 * are removed before startup and again after teardown.
 */
#include "windowinput.h"

#include "app/maincommon.h"
#include "settings/credentialstore.h"
#include "state/appproviders.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/temphome.h"
#include "sync/authnotifier.h"
#include "sync/syncnotifier.h"
#include "ui/theme/theme.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

// The real program, offscreen, against the TLS fake sync server: the sync button opens the account
// dialog, a rejected sign-in shows the server's error in it, and a good one closes it and starts sync.
class SignInTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void signInThroughTheDialog();

private:
    // Searches under `below` when one is given, otherwise from the window; callers treat a null
    // result as not found.
    QQuickItem *shown(const QString &objectName, QQuickItem *below = nullptr)
    {
        return below ? shownItem(below, objectName) : shownItem(m_window, objectName);
    }

    // Asks for a repaint and waits for the next frame swap, so geometry and visibility reflect the
    // last change before anything is looked up.
    void settle()
    {
        QSignalSpy frame(m_window, &QQuickWindow::frameSwapped);
        m_window->update();
        QVERIFY(frame.wait());
    }

    // Clicks the centre of the named item, mapped into window coordinates; a 200 by 40 item at
    // scene position (10, 100) is clicked at (110, 120). The settle first keeps the item's
    // geometry current.
    void click(const QString &objectName)
    {
        settle();
        QQuickItem *item = shown(objectName);
        QVERIFY2(item, qPrintable(objectName));
        QTest::mouseClick(m_window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // One entry per logged request, in arrival order; frames without the nested action give an
    // empty string, so indices still line up with m_server.requests().
    [[nodiscard]] QStringList subActions() const
    {
        QStringList names;
        for (const Json &frame : m_server.requests())
            names.append(QString::fromStdString(frame["data"]["data"].value("action", "")));
        return names;
    }

    FakeSyncServer m_server;
    QTemporaryFile m_caFile;
    // The responder reads this on every login frame, so changing it mid-test changes the next
    // answer without restarting the server.
    bool m_acceptSignIn = false;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<AppObjects> m_objects;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

void SignInTest::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // Pings get no reply, and every other frame gets exactly one. Only login gets a payload: a
    // token and user when m_acceptSignIn is set, otherwise a 403 error object.
    m_server.setResponder([this](const Json &frame) -> QList<Json> {
        if (frame.value("service", "") == "ping")
            return {};
        const std::string action = frame["data"]["data"].value("action", "");
        Json reply = Json{{"data", Json::object()}};
        if (action == "login")
            reply = m_acceptSignIn
                        ? Json::parse(R"({"data":{"token":"tok","user":{"email":"ann@example.org"}}})")
                        : Json::parse(R"({"data":{"error":{"code":403,"msg":"Invalid credentials"}}})");
        // Each reply carries the msg_id of the request it answers.
        reply["msg_id"] = frame["msg_id"];
        return {reply};
    });
    // The development build trusts the server's certificate through this file, as a developer's would.
    QVERIFY(m_caFile.open());
    m_caFile.write(m_server.certificate().toPem());
    // Flushed so that a reader opening the file by name sees the whole certificate.
    m_caFile.flush();
    // Both variables are set before the environment and the application are initialized below.
    qputenv("KELVRA_SYNC_ENDPOINT", m_server.endpoint().toUtf8());
    qputenv("KELVRA_CA_FILE", m_caFile.fileName().toUtf8());
    Environment::initialize(Flavor::dev);
    setUpApplication();
    // Starting with no stored credentials is what makes the button read "Sign in to sync" at
    // first.
    runTask(CredentialStore().remove());

    // The home is created before the application objects, and is destroyed after them in
    // cleanupTestCase.
    m_home = std::make_unique<TempHome>();
    m_objects = std::make_unique<AppObjects>();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_window = runTask(mainCommon(*m_objects, *m_engine, StartupOptions{.bridgePort = 0}));
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Zero-length transitions let visibility and colours change at once instead of after an
    // animation.
    m_objects->theme->setTransitionDuration(std::chrono::milliseconds(0));
}

void SignInTest::cleanupTestCase()
{
    // Torn down in reverse order of creation: the engine first, then the objects it uses, then the
    // home.
    m_engine.reset();
    m_objects.reset();
    m_home.reset();
    // Removes the credentials that the accepted sign-in stored, so the next run starts signed out
    // again.
    runTask(CredentialStore().remove());
}

void SignInTest::signInThroughTheDialog()
{
    QQuickItem *syncButton = shown(u"syncButton"_s);
    QVERIFY(syncButton);
    QCOMPARE(syncButton->property("label").toString(), u"Sign in to sync"_s);
    QObject *dialogs = m_window->findChild<QObject *>(u"dialogHost"_s);
    QVERIFY(dialogs);

    click(u"syncButton"_s);
    // Opening the dialog is asynchronous, so this is polled.
    QTRY_VERIFY(dialogs->property("anyOpen").toBool());
    auto *dialog = dialogs->findChild<QObject *>(u"authDialog"_s);
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());

    // Rejected: the dialog stays open with the server's error, printed.
    click(u"authEmailFieldInput"_s);
    typeText(m_window, u"ann@example.org"_s);
    click(u"authPasswordFieldInput"_s);
    typeText(m_window, u"wrong"_s);
    // Return submits the form from the password field.
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(shown(u"authErrorText"_s));
    QCOMPARE(shown(u"authErrorText"_s)->property("text").toString(),
             u"ApiException(403): Invalid credentials"_s);
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(syncButton->property("label").toString(), u"Sign in to sync"_s);

    // Accepted: the dialog closes, the shortcuts come back, and the button follows sync to its end.
    m_acceptSignIn = true;
    // The fields still hold the earlier text, so this second submission resends the same email and
    // password.
    click(u"authSubmitButton"_s);
    QTRY_VERIFY(!dialogs->property("anyOpen").toBool());
    QCOMPARE(m_objects->providers->authNotifier()->state(), AuthState::authenticated);
    QTRY_COMPARE(syncButton->property("label").toString(), u"Sync active"_s);
    QCOMPARE(syncButton->property("iconName").toString(), u"cloud_done"_s);
    const QStringList sent = subActions();
    // The first two actions are the rejected login and the accepted one; sync follows them.
    QCOMPARE(sent.mid(0, 2), (QStringList{u"login"_s, u"login"_s}));
    QVERIFY(sent.contains(u"full_sync"_s));
    const QList<Json> requests = m_server.requests();
    // Request index 1 is the accepted login, whose payload sits one level deeper than its action.
    const Json secondLogin = requests.at(1).at("data").at("data").at("data");
    QCOMPARE(QString::fromStdString(secondLogin.value("email", "")), u"ann@example.org"_s);
    QCOMPARE(QString::fromStdString(secondLogin.value("password", "")), u"wrong"_s);
}

QTEST_MAIN(SignInTest)
#include "signin_test.moc"
