/*
 * initTestCase sets up the shared state: a temporary home, loaded session settings, a database,
 * app providers with a fixed sync endpoint and an adjustable clock, and a theme without
 * transitions. It then builds one inline QML window holding a DialogHost and a SyncLogPanel. Every
 * test uses that one window, and cleanup waits until the host reports no dialog open. Tests open
 * dialogs through functions of the window, fetch the created dialog's model or form through its
 * properties, and install a holder of lambdas that record calls. They then act through mouse
 * clicks at item centres and typed keys. Teardown clears the global instances before freeing the
 * objects they point to.
 */
#include "windowinput.h"

#include "common/environment.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "store/repositories/databaseprovider.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "sync/completion.h"
#include "sync/synclognotifier.h"
#include "ui/account/authformmodel.h"
#include "ui/account/syncconflictmodel.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Links the statically built QML plugin so that the inline component's module import can be
// resolved.
Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The account dialog, the sync conflict dialog and the sync log panel, drawn in an offscreen window
// and used through it: the dialogs opened by their host, clicked and typed into.
class AccountDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void serverCounts_data();
    void serverCounts();
    void conflictChoice_data();
    void conflictChoice();
    void conflictDialogWaitsForAChoice();
    void authDialogThroughTheWindow();
    void logLines();
    void logFollowsTheEnd();

private:
    // The popups' layer lies under the content item of a plain window.
    QQuickItem *rootItem() const
    {
        QQuickItem *content = m_window->contentItem();
        // Falls back to the content item itself when it has no parent.
        return content->parentItem() ? content->parentItem() : content;
    }

    // A shown item of that name anywhere in the scene, popups included.
    QQuickItem *shown(const QString &objectName, QQuickItem *below = nullptr) const
    {
        // Searches from below when it is given, otherwise from rootItem, so a search inside the
        // panel does not reach into the dialogs.
        return shownItem(below ? below : rootItem(), objectName);
    }

    QList<QQuickItem *> shownAll(const QString &objectName, QQuickItem *below) const
    {
        QList<QQuickItem *> found;
        // Invisible children are skipped together with their subtrees; the matches come out in
        // depth-first order of the item tree, not in screen order.
        for (QQuickItem *child : below->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == objectName)
                found.append(child);
            found.append(shownAll(objectName, child));
        }
        return found;
    }

    void settle()
    {
        // The spy is made before the update is asked for, so the swapped frame cannot be missed.
        QSignalSpy frame(m_window.get(), &QQuickWindow::frameSwapped);
        m_window->update();
        // Fails the current test if no frame arrives within the spy's default timeout.
        QVERIFY(frame.wait());
    }

    void click(QQuickItem *item)
    {
        QVERIFY(item);
        settle();
        // The item's centre, mapped to scene coordinates: a 100 by 40 button is clicked at its
        // local point (50, 20).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Found by the objectName given in the inline QML.
    QObject *host() const { return m_window->findChild<QObject *>(u"host"_s); }
    QObject *openDialog(const char *objectName) const
    {
        // Dialogs are looked up among the host's children; tests treat a null result as proof that
        // the dialog has gone.
        return host()->findChild<QObject *>(QString::fromLatin1(objectName));
    }

    // Declared in the order of creation; cleanupTestCase resets them explicitly in reverse.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<SessionManager> m_settings;
    std::unique_ptr<DatabaseProvider> m_database;
    std::unique_ptr<AppProviders> m_providers;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // The time the log notifier's clock returns; the tests change it to set the stamp of the next
    // line.
    QDateTime m_now;
};

void AccountDialogsTest::initTestCase()
{
    Environment::initialize(Flavor::dev);
    m_home = std::make_unique<TempHome>();
    m_settings = std::make_unique<SessionManager>();
    // Waits for the settings load to finish before the providers are given the session manager.
    runTask(m_settings->load());
    // No sync connection: the dialogs' holders are set by each test. The store is there for the
    // search overlay, which the dialog host holds too.
    m_database = std::make_unique<DatabaseProvider>();
    // This endpoint shows up again as the first log line in logLines.
    m_providers = std::make_unique<AppProviders>(
        AppProviders::StartupObjects{.database = m_database.get(),
                                     .sessionManager = m_settings.get(),
                                     .syncEndpoint = u"wss://sync.example/v1/socket"_s});
    // Made the global instance so the QML types can reach it; cleanupTestCase clears it before the
    // object is freed.
    AppProviders::setInstance(m_providers.get());
    m_now = QDateTime(QDate(2026, 3, 5), QTime(9, 5, 3));
    // The lambda reads m_now on every call, so setting m_now changes the stamp of the next logged
    // line.
    m_providers->syncLogNotifier()->setClock([this] { return m_now; });

    m_theme = std::make_unique<Theme>();
    m_theme->setFonts(loadAppFonts());
    // Zero-length transitions, so that opened and closed states are reached without waiting for
    // animations.
    m_theme->setTransitionDuration(0ms);
    Theme::setInstance(m_theme.get());

    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(m_engine.get());
    // conflictClosings counts how often the host calls back when a conflict dialog closes; tests
    // call openConflict and openAuth by name.
    component.setData(R"(
import QtQuick
import Kelvra
Window {
    width: 900
    height: 700
    property int conflictClosings: 0
    function openConflict() { host.showSyncConflictDialog(() => conflictClosings++) }
    function openAuth() { host.showAuthDialog() }
    DialogHost { id: host; objectName: "host"; anchors.fill: parent }
    SyncLogPanel { objectName: "panel"; y: 480; width: parent.width; height: 200 }
})",
                      QUrl());
    // create returns a QObject; the cast yields null when the root is not a window or the
    // component failed, and QVERIFY2 then prints the component's errors.
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    m_window->show();
    // Clicks and frame waits need an exposed window.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void AccountDialogsTest::cleanupTestCase()
{
    // The window and engine go first; each instance is cleared before its object is freed.
    m_window.reset();
    m_engine.reset();
    Theme::setInstance(nullptr);
    m_theme.reset();
    AppProviders::setInstance(nullptr);
    m_providers.reset();
    m_database.reset();
    m_settings.reset();
    m_home.reset();
}

void AccountDialogsTest::cleanup()
{
    // Each test leaves no dialog behind.
    QTRY_VERIFY(!host()->property("anyOpen").toBool());
}

void AccountDialogsTest::serverCounts_data()
{
    QTest::addColumn<QString>("status"); // empty: none kept
    QTest::addColumn<QString>("counts");
    // Each count is read from its own key.
    QTest::addRow("all three")
        << uR"({"has_data":true,"workspace_count":3,"group_count":12,"item_count":140})"_s
        << u"3 workspaces, 12 groups, 140 items"_s;
    // Keys that are absent count as 0.
    QTest::addRow("some absent") << uR"({"has_data":true,"group_count":4})"_s
                                 << u"0 workspaces, 4 groups, 0 items"_s;
    QTest::addRow("none given") << uR"({"has_data":true})"_s << u"0 workspaces, 0 groups, 0 items"_s;
    // Values that are not numbers, such as a string, null or an array, also count as 0, and
    // has_data plays no part in the text.
    QTest::addRow("not numbers") << uR"({"workspace_count":"3","group_count":null,"item_count":[1]})"_s
                                 << u"0 workspaces, 0 groups, 0 items"_s;
    // An empty string stands for no kept server status at all.
    QTest::addRow("no server status") << QString() << u"0 workspaces, 0 groups, 0 items"_s;
}

// The counts as the dialog shows them, read from the holder when it is built.
void AccountDialogsTest::serverCounts()
{
    QFETCH(QString, status);
    QFETCH(QString, counts);
    // Parsed only when not empty, so the "no server status" row passes nullopt.
    const std::optional<Json> kept =
        status.isEmpty() ? std::nullopt : std::optional(Json::parse(status.toStdString()));
    // The static formatter is checked first, on its own.
    QCOMPARE(SyncConflictModel::serverCountsOf(kept), counts);

    SyncConflictModel model;
    int reads = 0;
    // reads counts calls to the status function, so the check below shows exactly one call by the
    // time the counts have been read once.
    model.setHolder({.serverStatus =
                         [&] {
                             ++reads;
                             return kept;
                         },
                     .resolve = {}});
    QCOMPARE(model.serverCounts(), counts);
    QCOMPARE(reads, 1);

    // Calls the window's QML function, which asks the host to show the dialog.
    QMetaObject::invokeMethod(m_window.get(), "openConflict");
    QObject *dialog = openDialog("syncConflictDialog");
    QVERIFY(dialog);
    auto *shownModel = qvariant_cast<SyncConflictModel *>(dialog->property("model"));
    QVERIFY(shownModel);
    // The dialog's own model gets a holder here; QTRY waits for the counts text to appear after
    // that.
    shownModel->setHolder({.serverStatus = [&] { return kept; }, .resolve = {}});
    QTRY_VERIFY(shown(u"syncConflictCounts"_s));
    QCOMPARE(shown(u"syncConflictCounts"_s)->property("text").toString(), counts);
    // Closed by hand so that cleanup finds no dialog left open.
    QMetaObject::invokeMethod(dialog, "close");
}

void AccountDialogsTest::conflictChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("label");
    QTest::addColumn<SyncResolution>("resolution");
    QTest::addRow("pull") << u"pullFromServerButton"_s << u"Pull from server"_s
                          << SyncResolution::pullFromServer;
    QTest::addRow("push") << u"pushToServerButton"_s << u"Push to server"_s << SyncResolution::pushToServer;
    QTest::addRow("combine") << u"combineBothButton"_s << u"Combine both"_s << SyncResolution::combine;
}

// Each button closes the dialog first, then starts its resolution.
void AccountDialogsTest::conflictChoice()
{
    QFETCH(QString, button);
    QFETCH(QString, label);
    QFETCH(SyncResolution, resolution);

    // Baseline, since the window's counter keeps growing across tests.
    const int closingsBefore = m_window->property("conflictClosings").toInt();
    QMetaObject::invokeMethod(m_window.get(), "openConflict");
    QObject *dialog = openDialog("syncConflictDialog");
    QVERIFY(dialog);
    auto *model = qvariant_cast<SyncConflictModel *>(dialog->property("model"));
    QVERIFY(model);
    QStringList steps;
    // Both the close signal and the resolve callback append to steps, so their order is recorded.
    connect(model, &SyncConflictModel::closeRequested, this, [&steps] { steps.append(u"close"_s); });
    model->setHolder(
        {.serverStatus = {}, .resolve = [&steps](SyncResolution chosen) { steps.append(toString(chosen)); }});
    QTRY_VERIFY(shown(button));
    QCOMPARE(shown(button)->property("text").toString(), label);
    settle();

    click(shown(button));
    // The dialog's close comes before the resolution starts.
    QCOMPARE(steps, (QStringList{u"close"_s, toString(resolution)}));
    // The callback given to showSyncConflictDialog runs once for this closing.
    QTRY_COMPARE(m_window->property("conflictClosings").toInt(), closingsBefore + 1);
    QVERIFY(!openDialog("syncConflictDialog"));
}

// A conflict dialog can only be left by choosing; several requests share one dialog.
void AccountDialogsTest::conflictDialogWaitsForAChoice()
{
    QMetaObject::invokeMethod(m_window.get(), "openConflict");
    QTRY_VERIFY(shown(u"combineBothButton"_s));
    settle();
    QVERIFY(host()->property("anyOpen").toBool());
    const int closingsBefore = m_window->property("conflictClosings").toInt();

    // Neither a click outside nor Escape closes it, and asking again opens no second one.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    // A second request while the dialog is open creates no new dialog, yet its callback also hears
    // of the closing, hence closingsBefore + 2 below.
    QMetaObject::invokeMethod(m_window.get(), "openConflict");
    settle();
    QVERIFY(shown(u"combineBothButton"_s));
    // One dialog object under the host and one visible button in the whole scene.
    QCOMPARE(host()->findChildren<QObject *>(u"syncConflictDialog"_s).size(), 1);
    QCOMPARE(shownAll(u"combineBothButton"_s, rootItem()).size(), 1);

    // Both askers hear of the one closing.
    click(shown(u"pushToServerButton"_s));
    QTRY_COMPARE(m_window->property("conflictClosings").toInt(), closingsBefore + 2);
}

// Goes through sign-in with an error, the switch to registering, the full-name check, the busy
// state, closing by itself once signed in, and a reset when reopened.
void AccountDialogsTest::authDialogThroughTheWindow()
{
    QMetaObject::invokeMethod(m_window.get(), "openAuth");
    QObject *dialog = openDialog("authDialog");
    QVERIFY(dialog);
    auto *form = qvariant_cast<AuthFormModel *>(dialog->property("form"));
    QVERIFY(form);
    QStringList calls;
    // Shared with the register lambda, which suspends on it, so the form stays busy until complete
    // is called.
    auto gate = std::make_shared<Completion>();
    bool signedIn = false;
    // login returns at once and register waits on the gate; authenticated reads signedIn, and
    // error always returns the same text.
    form->setHolder({
        .login = [&calls](QString email, QString password) -> QCoro::Task<> {
            calls.append(u"login "_s + email + u" "_s + password);
            co_return;
        },
        .registerAccount = [&calls, gate](QString email, QString fullName,
                                          QString password) -> QCoro::Task<> {
            calls.append(u"register "_s + email + u" "_s + fullName + u" "_s + password);
            co_await gate->wait();
        },
        .authenticated = [&signedIn] { return signedIn; },
        .error = [] { return u"ApiException(403): Invalid credentials"_s; },
    });
    QTRY_VERIFY(dialog->property("opened").toBool());
    settle();
    QCOMPARE(dialog->property("title").toString(), u"Sign In"_s);
    // Sign-in mode hides the full-name field, and no error shows before the first attempt.
    QVERIFY(!shown(u"authFullNameField"_s));
    QVERIFY(!shown(u"authErrorText"_s));

    // The e-mail field has the focus at once; Enter there moves on, Enter in the password submits.
    typeText(m_window.get(), u" ann@example.org"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    typeText(m_window.get(), u"s3cret "_s);
    // Masked: seven characters, counting the trailing space, show as seven bullets.
    QCOMPARE(shown(u"authPasswordFieldInput"_s)->property("displayText").toString(), u"•••••••"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    QCOMPARE(calls, QStringList{u"login ann@example.org s3cret "_s});
    // The error shows after login because authenticated still returns false.
    QTRY_VERIFY(shown(u"authErrorText"_s));
    QQuickItem *error = shown(u"authErrorText"_s);
    QCOMPARE(error->property("text").toString(), u"ApiException(403): Invalid credentials"_s);
    QCOMPARE(error->property("color").value<QColor>(), m_theme->error());

    // The mode link: the error goes, the full name appears, what was typed stays.
    click(shown(u"authModeLink"_s));
    QTRY_VERIFY(shown(u"authFullNameField"_s));
    QVERIFY(!shown(u"authErrorText"_s));
    QCOMPARE(dialog->property("title").toString(), u"Create Account"_s);
    QCOMPARE(shown(u"authSubmitButton"_s)->property("text").toString(), u"Register"_s);
    // Switching modes keeps the field's text exactly as typed, leading space included.
    QCOMPARE(shown(u"authEmailFieldInput"_s)->property("text").toString(), u" ann@example.org"_s);
    click(shown(u"authSubmitButton"_s));
    // Registering without a full name is refused before the holder is called; the count of 2 below
    // shows only one register call was made.
    QCOMPARE(shown(u"authErrorText"_s)->property("text").toString(), u"Full name is required"_s);

    // Busy: both buttons off and the progress circle in the main one, until the holder answers.
    click(shown(u"authFullNameFieldInput"_s));
    typeText(m_window.get(), u"Ann Lee"_s);
    click(shown(u"authSubmitButton"_s));
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last(), u"register ann@example.org Ann Lee s3cret "_s);
    // Busy for as long as the gate is open.
    QVERIFY(form->busy());
    QTRY_VERIFY(shown(u"authSubmitButtonProgress"_s));
    QCOMPARE(shown(u"authSubmitButtonProgress"_s)->width(), 16.0);
    QVERIFY(!shown(u"authSubmitButton"_s)->isEnabled());
    QVERIFY(!shown(u"authCancelButton"_s)->isEnabled());
    // Set before the gate opens, so that when register resumes the form finds the user
    // authenticated.
    signedIn = true;
    gate->complete();
    // Signed in: the dialog closes by itself.
    QTRY_VERIFY(!openDialog("authDialog"));

    // Opened again it starts empty, and a click outside closes it.
    QMetaObject::invokeMethod(m_window.get(), "openAuth");
    QTRY_VERIFY(shown(u"authEmailFieldInput"_s));
    // The reopened dialog's fields are empty, and it is in sign-in mode again.
    QCOMPARE(shown(u"authEmailFieldInput"_s)->property("text").toString(), QString());
    QVERIFY(!shown(u"authFullNameField"_s));
    settle();
    // Point (5, 5) lies outside the dialog; unlike the conflict dialog, this one closes on an
    // outside click.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!openDialog("authDialog"));
}

// Log lines carry a time stamp from the clock, error lines take the theme's error colour, others a
// faded onSurface; closing the log empties it.
void AccountDialogsTest::logLines()
{
    SyncLogNotifier *log = m_providers->syncLogNotifier();
    // Starting the log first writes the endpoint, stamped with the current m_now.
    log->start();
    log->log(u"Connected and synced"_s);
    m_now = QDateTime(QDate(2026, 3, 5), QTime(21, 0, 59));
    // The true flag marks an error line, shown in the theme's error colour below.
    log->log(u"Sync failed: ApiException(500): boom"_s, true);
    // Put back so later tests stamp with the starting time.
    m_now = QDateTime(QDate(2026, 3, 5), QTime(9, 5, 3));
    settle();

    QQuickItem *panel = shown(u"panel"_s);
    QVERIFY(panel);
    QCOMPARE(panel->height(), 200.0);
    QList<QQuickItem *> lines = shownAll(u"syncLogLine"_s, panel);
    // Sorted by y, since shownAll returns item-tree order rather than the order on screen.
    std::sort(lines.begin(), lines.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    QStringList texts;
    for (QQuickItem *line : std::as_const(lines))
        texts.append(line->property("text").toString());
    QCOMPARE(texts, (QStringList{u"[09:05:03] Endpoint: wss://sync.example/v1/socket"_s,
                                 u"[09:05:03] Connected and synced"_s,
                                 u"[21:00:59] Sync failed: ApiException(500): boom"_s}));
    // Ordinary lines use onSurface at 0.7 alpha, compared as rgba values.
    QColor faded = m_theme->onSurface();
    faded.setAlphaF(0.7f);
    QCOMPARE(lines[1]->property("color").value<QColor>().rgba(), faded.rgba());
    QCOMPARE(lines[2]->property("color").value<QColor>(), m_theme->error());
    const QFont font = lines[1]->property("font").value<QFont>();
    // Log lines use the theme's monospaced family at 12 pixels.
    QCOMPARE(font.pixelSize(), 12);
    QCOMPARE(font.family(), m_theme->monoFamily());

    // "Close log" stops the log: it empties and records nothing more.
    click(shown(u"syncLogCloseButton"_s, panel));
    QVERIFY(!log->syncLogOpen());
    log->log(u"unheard"_s);
    settle();
    // Nothing logged after the close appears.
    QVERIFY(shownAll(u"syncLogLine"_s, panel).isEmpty());
}

// The entry list follows its end when new lines arrive, even after being scrolled away from it.
void AccountDialogsTest::logFollowsTheEnd()
{
    SyncLogNotifier *log = m_providers->syncLogNotifier();
    log->start();
    // Forty lines, so the content is more than twice as tall as the list.
    for (int i = 1; i <= 40; ++i)
        log->log(u"line %1"_s.arg(i));
    QQuickItem *entries = shown(u"syncLogEntries"_s);
    QVERIFY(entries);
    // QTRY because the list lays out its content after the lines are added.
    QTRY_VERIFY(entries->property("contentHeight").toDouble() > 2 * entries->height());
    QTRY_VERIFY(entries->property("atYEnd").toBool());
    QVERIFY(!entries->property("atYBeginning").toBool());

    // Scrolled up, it stays there until a line arrives, then jumps to the end.
    QMetaObject::invokeMethod(entries, "positionViewAtBeginning");
    // Two frames pass before the position flags are read.
    settle();
    settle();
    QVERIFY(entries->property("atYBeginning").toBool());
    QVERIFY(!entries->property("atYEnd").toBool());
    // A line arriving while scrolled up moves the view back to the end.
    log->log(u"line 41"_s, true);
    QTRY_VERIFY(entries->property("atYEnd").toBool());
    QList<QQuickItem *> lines = shownAll(u"syncLogLine"_s, entries);
    // The lowest line on screen must be the newest one, stamped with the reset m_now.
    const auto last = std::max_element(lines.begin(), lines.end(),
                                       [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    QVERIFY(last != lines.end());
    QCOMPARE((*last)->property("text").toString(), u"[09:05:03] line 41"_s);
    log->stop();
}

// A GUI application is needed, since the test shows a real window.
QTEST_MAIN(AccountDialogsTest)
#include "accountdialogs_test.moc"
