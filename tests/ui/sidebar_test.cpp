/*
 * Tests the sidebar's sync button, sync menu, theme toggle and sidebar model. The look and click
 * functions are checked against data tables, and SyncButtonModel is driven through FakeHolders,
 * whose lambdas read the fixture's fields at each call, so a test can change state between the
 * model's reads and see which action it invoked. The last test uses a real server, bridge and
 * settings, reached through a FakeExtension.
 */
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "store/repositories/databaseprovider.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/sidebar/sidebarlogic.h"
#include "ui/sidebar/sidebarmodel.h"
#include "ui/sidebar/syncbuttonmodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Registers the enum with the meta-type system so QTest::addColumn and QFETCH can carry it in the
// data tables.
Q_DECLARE_METATYPE(SyncButtonClick)

namespace {

// Holders the test sets by hand, recording which action the button calls.
struct FakeHolders {
    FakeHolders(bool authenticated, SyncState state, bool isSuperAdmin = false, bool syncLogOpen = false)
        : authenticated(authenticated)
        , state(state)
        , isSuperAdmin(isSuperAdmin)
        , syncLogOpen(syncLogOpen)
    {}

    bool authenticated;
    SyncState state;
    std::optional<Json> user;
    bool isSuperAdmin;
    bool syncLogOpen;
    QStringList calls;

    // Every lambda captures this and reads the field when called, so the FakeHolders must outlive
    // any model given these holders, and a field changed after setHolders is seen at the model's
    // next read.
    SyncButtonModel::Holders holders()
    {
        // Builds an action that only appends its name to calls, so a test compares calls with the
        // single action it expects, or with an empty list when none should run.
        auto record = [this](const char *name) {
            return [this, name] { calls.append(QString::fromLatin1(name)); };
        };
        return {
            .authenticated = [this] { return authenticated; },
            .syncState = [this] { return state; },
            .user = [this] { return user; },
            .isSuperAdmin = [this] { return isSuperAdmin; },
            .syncLogOpen = [this] { return syncLogOpen; },
            .startSync = record("startSync"),
            .syncNow = record("syncNow"),
            .startSyncLog = record("startSyncLog"),
            .stopSyncLog = record("stopSyncLog"),
            .logout = record("logout"),
        };
    }
};

} // namespace

class SidebarTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncButton_data();
    void syncButton();
    void syncMenuEntries_data();
    void syncMenuEntries();
    void syncMenuChoice_data();
    void syncMenuChoice();
    void conflictDialogOpensByItselfOnce();
    void themeToggle_data();
    void themeToggle();
    void modelFollowsTheThemeAndTheExtension();
};

void SidebarTest::syncButton_data()
{
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<SyncState>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<SyncButtonClick>("click");

    // This list and names below are matched by index; a new state needs an entry in both.
    const QList<SyncState> states{SyncState::disconnected, SyncState::connecting,      SyncState::connected,
                                  SyncState::syncing,      SyncState::needsResolution, SyncState::error};
    const QStringList names{u"disconnected"_s, u"connecting"_s,      u"connected"_s,
                            u"syncing"_s,      u"needsResolution"_s, u"error"_s};
    // Not signed in: the same look and the account dialog, whatever the sync state.
    for (qsizetype i = 0; i < states.size(); ++i)
        QTest::addRow("signed out, %s", qPrintable(names[i]))
            << false << states[i] << u"cloud_off"_s << u"Sign in to sync"_s
            << SyncButtonClick::openAuthDialog;

    using C = SyncButtonClick;
    QTest::addRow("disconnected") << true << SyncState::disconnected << u"cloud_queue"_s
                                  << u"Sync disconnected"_s << C::openSyncMenu;
    QTest::addRow("connecting") << true << SyncState::connecting << u"cloud_queue"_s << u"Connecting..."_s
                                << C::openSyncMenu;
    QTest::addRow("connected") << true << SyncState::connected << u"cloud_done"_s << u"Sync active"_s
                               << C::openSyncMenu;
    QTest::addRow("syncing") << true << SyncState::syncing << u"cloud_sync"_s << u"Syncing..."_s
                             << C::openSyncMenu;
    // The one signed-in state whose click goes straight to the conflict dialog; it shares the
    // syncing icon.
    QTest::addRow("needsResolution") << true << SyncState::needsResolution << u"cloud_sync"_s
                                     << u"Resolve sync conflict"_s << C::openConflictDialog;
    QTest::addRow("error") << true << SyncState::error << u"cloud_off"_s << u"Sync error"_s
                           << C::openSyncMenu;
}

void SidebarTest::syncButton()
{
    QFETCH(bool, authenticated);
    QFETCH(SyncState, state);
    QFETCH(QString, icon);
    QFETCH(QString, tooltip);
    QFETCH(SyncButtonClick, click);

    // The brace list is wrapped in parentheses so its comma does not split the macro's arguments.
    QCOMPARE(syncButtonLook(authenticated, state), (IconAndTooltip{icon, tooltip}));
    QCOMPARE(syncButtonClick(authenticated, state), click);

    // The model shows the same, and a click leads to the same place.
    FakeHolders fake(authenticated, state);
    SyncButtonModel model;
    model.setHolders(fake.holders());
    QCOMPARE(model.icon(), icon);
    QCOMPARE(model.tooltip(), tooltip);
    QSignalSpy auth(&model, &SyncButtonModel::authDialogRequested);
    QSignalSpy conflict(&model, &SyncButtonModel::conflictDialogRequested);
    QSignalSpy menu(&model, &SyncButtonModel::menuRequested);
    // Each click emits exactly the signal named by the click column and none of the others.
    model.click();
    QCOMPARE(auth.count(), click == SyncButtonClick::openAuthDialog ? 1 : 0);
    QCOMPARE(menu.count(), click == SyncButtonClick::openSyncMenu ? 1 : 0);
    // A click's conflict dialog is not the automatic one.
    const bool clickedConflict = click == SyncButtonClick::openConflictDialog;
    QCOMPARE(conflict.count(), clickedConflict ? 1 : 0);
    if (clickedConflict)
        QCOMPARE(conflict.first().first().toBool(), false);
    // The button's look and click only read the holders and emit signals; no sync action runs.
    QVERIFY(fake.calls.isEmpty());
}

void SidebarTest::syncMenuEntries_data()
{
    // The user column is JSON text; an empty string leaves the user record unset.
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("isSuperAdmin");
    QTest::addColumn<bool>("syncLogOpen");
    QTest::addColumn<QString>("userLine");
    QTest::addColumn<QString>("syncLogEntry"); // empty: no entry

    QTest::addRow("e-mail") << uR"({"email":"ann@example.org"})"_s << false << false << u"ann@example.org"_s
                            << QString();
    QTest::addRow("no e-mail") << uR"({"name":"Ann"})"_s << false << false << u"Signed in"_s << QString();
    // An email that is not a string falls back to the same Signed in line as a missing one.
    QTest::addRow("e-mail not text") << uR"({"email":7})"_s << false << false << u"Signed in"_s << QString();
    QTest::addRow("no user record") << QString() << false << false << u"Signed in"_s << QString();
    // Only a super admin gets a sync log entry, and its wording follows whether the log is open.
    QTest::addRow("super admin, log closed")
        << uR"({"email":"a@b.c"})"_s << true << false << u"a@b.c"_s << u"Show sync log"_s;
    QTest::addRow("super admin, log open")
        << uR"({"email":"a@b.c"})"_s << true << true << u"a@b.c"_s << u"Hide sync log"_s;
    QTest::addRow("not a super admin, log open")
        << uR"({"email":"a@b.c"})"_s << false << true << u"a@b.c"_s << QString();
}

void SidebarTest::syncMenuEntries()
{
    QFETCH(QString, user);
    QFETCH(bool, isSuperAdmin);
    QFETCH(bool, syncLogOpen);
    QFETCH(QString, userLine);
    QFETCH(QString, syncLogEntry);

    FakeHolders fake(true, SyncState::connected, isSuperAdmin, syncLogOpen);
    if (!user.isEmpty())
        fake.user = Json::parse(user.toStdString());
    SyncButtonModel model;
    model.setHolders(fake.holders());
    QSignalSpy menuChanged(&model, &SyncButtonModel::menuChanged);
    model.click();
    // Opening the menu reads the holders and emits menuChanged a single time.
    QCOMPARE(menuChanged.count(), 1);
    QCOMPARE(model.menuUserLine(), userLine);
    QCOMPARE(model.menuHasSyncLog(), !syncLogEntry.isEmpty());
    QCOMPARE(model.menuSyncLogText(), syncLogEntry);

    // Read once at opening: later changes of the holders leave the open menu alone.
    fake.user = Json{{"email", "changed@example.org"}};
    fake.isSuperAdmin = !isSuperAdmin;
    model.refresh();
    QCOMPARE(model.menuUserLine(), userLine);
    QCOMPARE(model.menuHasSyncLog(), !syncLogEntry.isEmpty());
}

void SidebarTest::syncMenuChoice_data()
{
    QTest::addColumn<SyncState>("stateAtOpening");
    QTest::addColumn<SyncState>("stateAtChoice");
    QTest::addColumn<bool>("logOpenAtChoice");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("call"); // empty: nothing called

    using S = SyncState;
    // Error and disconnected start a new sync with startSync; connected and connecting ask for one
    // at once with syncNow.
    QTest::addRow("sync now, error: starts over")
        << S::error << S::error << false << u"sync_now"_s << u"startSync"_s;
    QTest::addRow("sync now, disconnected")
        << S::disconnected << S::disconnected << false << u"sync_now"_s << u"startSync"_s;
    QTest::addRow("sync now, connected")
        << S::connected << S::connected << false << u"sync_now"_s << u"syncNow"_s;
    QTest::addRow("sync now, connecting")
        << S::connecting << S::connecting << false << u"sync_now"_s << u"syncNow"_s;
    // The state read when the menu opened decides, not the one at the choice.
    QTest::addRow("sync now, error at opening, connected since")
        << S::error << S::connected << false << u"sync_now"_s << u"startSync"_s;
    QTest::addRow("sync now, connected at opening, error since")
        << S::connected << S::error << false << u"sync_now"_s << u"syncNow"_s;
    // The entry toggles: startSyncLog when the log is closed at the choice, stopSyncLog when it is
    // open.
    QTest::addRow("sync log while closed")
        << S::connected << S::connected << false << u"sync_log"_s << u"startSyncLog"_s;
    QTest::addRow("sync log while open")
        << S::connected << S::connected << true << u"sync_log"_s << u"stopSyncLog"_s;
    QTest::addRow("sign out") << S::syncing << S::syncing << false << u"logout"_s << u"logout"_s;
    // An empty value stands for closing the menu without a choice: no action is called.
    QTest::addRow("dismissed") << S::error << S::error << false << QString() << QString();
}

void SidebarTest::syncMenuChoice()
{
    QFETCH(SyncState, stateAtOpening);
    QFETCH(SyncState, stateAtChoice);
    QFETCH(bool, logOpenAtChoice);
    QFETCH(QString, value);
    QFETCH(QString, call);

    // The log is read at the choice: the menu opened while it was in the other state.
    FakeHolders fake(true, stateAtOpening, true, !logOpenAtChoice);
    SyncButtonModel model;
    model.setHolders(fake.holders());
    // openMenu takes the snapshot of the sync state that decides the sync now action; the two
    // lines after it change the holders between opening and choosing.
    model.openMenu();
    fake.state = stateAtChoice;
    fake.syncLogOpen = logOpenAtChoice;
    model.chooseMenuEntry(value);
    QCOMPARE(fake.calls, call.isEmpty() ? QStringList() : QStringList{call});
}

void SidebarTest::conflictDialogOpensByItselfOnce()
{
    FakeHolders fake(false, SyncState::connected);
    SyncButtonModel model;
    model.setHolders(fake.holders());
    QSignalSpy opened(&model, &SyncButtonModel::conflictDialogRequested);

    // Signed in or not, the state asking for a resolution opens the dialog, after the frame.
    fake.state = SyncState::needsResolution;
    model.refresh();
    // The request is deferred: none is emitted during refresh, and wait runs the event loop until
    // it arrives.
    QCOMPARE(opened.count(), 0);
    QVERIFY(opened.wait());
    // True marks the dialog the model opened by itself, unlike the false of a click.
    QCOMPARE(opened.first().first().toBool(), true);

    // Further notifications while it is showing open no second one.
    fake.authenticated = true;
    model.refresh();
    model.refresh();
    // Short waits let any deferred step run, so an unchanged count shows none was scheduled.
    QTest::qWait(20);
    QCOMPARE(opened.count(), 1);

    // Closed while still needed: it opens again at the next notification, not before.
    model.conflictDialogClosed();
    QTest::qWait(20);
    QCOMPARE(opened.count(), 1);
    model.refresh();
    QVERIFY(opened.wait());
    QCOMPARE(opened.count(), 2);

    // Resolved: a closed dialog stays closed.
    model.conflictDialogClosed();
    // Leaving needsResolution, refresh schedules no dialog after the last one closed.
    fake.state = SyncState::syncing;
    model.refresh();
    QTest::qWait(20);
    QCOMPARE(opened.count(), 2);

    // A button that is gone before its scheduled step opens nothing; a new one starts with a clear flag.
    int openedByLater = 0;
    {
        fake.state = SyncState::needsResolution;
        // gone schedules its step in setHolders and is destroyed at the block's end before the
        // event loop runs, so its step must emit nothing.
        SyncButtonModel gone;
        connect(&gone, &SyncButtonModel::conflictDialogRequested, this, [&] { ++openedByLater; });
        gone.setHolders(fake.holders());
        QVERIFY(gone.conflictDialogPending());
    }
    SyncButtonModel recreated;
    connect(&recreated, &SyncButtonModel::conflictDialogRequested, this, [&] { ++openedByLater; });
    recreated.setHolders(fake.holders());
    // Both connections add to openedByLater, so exactly one emission, from recreated, means gone's
    // step stayed silent and recreated did not inherit a showing-dialog flag.
    QTRY_COMPARE(openedByLater, 1);
    QTest::qWait(20);
    QCOMPARE(openedByLater, 1);
}

void SidebarTest::themeToggle_data()
{
    QTest::addColumn<ThemeModeNotifier::Mode>("mode");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("tooltip");

    QTest::addRow("system") << ThemeModeNotifier::Mode::System << u"brightness_auto"_s << u"Theme: System"_s;
    QTest::addRow("light") << ThemeModeNotifier::Mode::Light << u"light_mode"_s << u"Theme: Light"_s;
    QTest::addRow("dark") << ThemeModeNotifier::Mode::Dark << u"dark_mode"_s << u"Theme: Dark"_s;
}

void SidebarTest::themeToggle()
{
    QFETCH(ThemeModeNotifier::Mode, mode);
    QFETCH(QString, icon);
    QFETCH(QString, tooltip);
    QCOMPARE(themeToggleLook(mode), (IconAndTooltip{icon, tooltip}));
}

// The sidebar model on a real registry: the theme cycles and is saved, the connection row follows the
// extension, and the three tab buttons send their commands to it.
void SidebarTest::modelFollowsTheThemeAndTheExtension()
{
    // Declared first, so it is constructed before and destroyed after every object below.
    TempHome home;
    DatabaseProvider database;
    SessionManager settings;
    runTask(settings.load());
    // Port 0 leaves the choice of port to the system; the extension connects through
    // server.port().
    WebSocketServer server(0);
    runTask(server.start());
    ExtensionBridge bridge(&server, database.itemRepo, database.openStateRepo, database.workspaceRepo);
    // The registry holds pointers to the objects above, which outlive it because locals are
    // destroyed in reverse order.
    AppProviders providers(
        {.database = &database, .server = &server, .bridge = &bridge, .sessionManager = &settings});
    SidebarModel model;
    model.setProviders(&providers);

    QCOMPARE(model.themeIcon(), u"brightness_auto"_s);
    QSignalSpy theme(&model, &SidebarModel::themeChanged);
    // Cycling from System goes to Light, emits themeChanged once and writes light to the session
    // settings.
    model.cycleTheme();
    QCOMPARE(theme.count(), 1);
    QCOMPARE(model.themeTooltip(), u"Theme: Light"_s);
    QCOMPARE(settings.themeMode(), u"light"_s);

    QVERIFY(!model.extensionConnected());
    QSignalSpy connection(&model, &SidebarModel::connectionChanged);
    FakeExtension extension;
    QVERIFY(extension.connectTo(server.port()));
    QTRY_VERIFY(model.extensionConnected());

    model.syncTabs();
    model.pullTabs();
    model.pushTabs();
    // The three commands reach the extension in call order; pushTabs is the one sent as
    // refresh_all_tabs.
    QVERIFY(extension.waitForMessages(3));
    QStringList types;
    // A message without a type counts as an empty string and fails the comparison.
    for (const Json &message : extension.messages())
        types.append(QString::fromStdString(message.value("type", "")));
    QCOMPARE(types, (QStringList{u"sync_tabs"_s, u"pull_tabs"_s, u"refresh_all_tabs"_s}));

    extension.close();
    QTRY_VERIFY(!model.extensionConnected());
    // At least two changes, connect and disconnect; more are allowed.
    QVERIFY(connection.count() >= 2);
}

QTEST_MAIN(SidebarTest)
#include "sidebar_test.moc"
