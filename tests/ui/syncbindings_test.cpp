/*
 * Builds AppProviders by hand, installs it as the global instance, and loads an inline QML
 * component that binds to it. The providers are built from a temporary home, a database, a
 * settings holder preloaded with a token and a user, and a client that never connects. The
 * component turns each holder's state into booleans and strings that the test reads as properties,
 * and it wraps the holders' actions in functions that the test invokes by name. The checks depend
 * on their order: signed in from the saved token, then logout, then opening the log, then sync and
 * conflict resolution while disconnected.
 */
#include "common/environment.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "store/repositories/databaseprovider.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "sync/wsclient.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Makes the linked Kelvra QML module available to the `import Kelvra` in the component below.
Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace Qt::StringLiterals;

// What QML reaches of the sign-in, sync and sync log holders through AppProviders: their states as
// enumerations, the user record, the log as a list model, and the actions.
class SyncBindingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Environment::initialize(Flavor::dev); }

    void holdersAreReachableFromQml()
    {
        TempHome home;
        DatabaseProvider database;
        SessionManager settings;
        // The saved token and user make the auth holder start out authenticated with this email,
        // as the first checks expect.
        runTask(settings.load());
        runTask(settings.saveSyncToken(u"token"_s));
        runTask(settings.saveSyncUser(Json{{"email", "a@example.org"}, {"is_super_admin", false}}));
        WsClientOptions options;
        options.endpoint = u"wss://127.0.0.1:9/v1/socket"_s; // never connected here
        const std::unique_ptr<WsClient> client = WsClient::msgpack({}, options);
        // The log reports this syncEndpoint, not the client's own endpoint.
        AppProviders providers({.database = &database,
                                .sessionManager = &settings,
                                .wsClient = client.get(),
                                .syncEndpoint = u"wss://sync.example/v1/socket"_s});
        // Must be in place before the component is created, since its bindings reach the holders
        // through this instance. It is cleared at the end, before `providers` goes out of scope.
        AppProviders::setInstance(&providers);

        QQmlEngine engine;
        // The module's QML files are looked up under this resource prefix.
        engine.addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Kelvra
Item {
    readonly property bool syncDisconnected: AppProviders.sync.state === SyncNotifier.Disconnected
    readonly property bool syncInError: AppProviders.sync.state === SyncNotifier.Error
    readonly property bool signedIn: AppProviders.auth.state === AuthNotifier.Authenticated
    readonly property bool signedOut: AppProviders.auth.state === AuthNotifier.Unauthenticated
    readonly property string userEmail: AppProviders.auth.user.email ?? ""
    readonly property bool logOpen: AppProviders.syncLog.syncLogOpen
    property string firstLine
    Repeater {
        model: AppProviders.syncLog.entries
        delegate: Text { required property string timeText; required property string message
                         required property bool isError
                         text: "[" + timeText + "] " + message + (isError ? " !" : "") }
        onItemAdded: (index, item) => { if (index === 0) firstLine = item.text }
    }
    function openLog() { AppProviders.syncLog.start() }
    function logout() { AppProviders.auth.logout() }
    function resolve() { AppProviders.sync.resolveConflict(SyncNotifier.Combine) }
    function syncNow() { AppProviders.sync.syncNow() }
}
)",
                          QUrl());
        // Owns the created root; on failure the component's errors become the failure message.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        QVERIFY(root->property("signedIn").toBool());
        QCOMPARE(root->property("userEmail").toString(), u"a@example.org"_s);
        QVERIFY(!root->property("logOpen").toBool());

        QMetaObject::invokeMethod(root.get(), "logout");
        // Logout completes asynchronously; the user record then empties and the sync holder drops
        // to Disconnected.
        QTRY_VERIFY(root->property("signedOut").toBool());
        QCOMPARE(root->property("userEmail").toString(), QString());
        QTRY_VERIFY(root->property("syncDisconnected").toBool());

        QMetaObject::invokeMethod(root.get(), "openLog");
        // The log opens at once, but its first entry arrives later, so that check is polled. Only
        // the ending is compared, because the entry starts with a time.
        QVERIFY(root->property("logOpen").toBool());
        QTRY_VERIFY(
            root->property("firstLine").toString().endsWith(u"] Endpoint: wss://sync.example/v1/socket"_s));

        QMetaObject::invokeMethod(root.get(), "syncNow"); // not connected: nothing happens
        QVERIFY(root->property("syncDisconnected").toBool());
        // Without a connection the resolution fails, and the state shows it.
        QMetaObject::invokeMethod(root.get(), "resolve");
        // Polled because the failure is reported after the call returns.
        QTRY_VERIFY(root->property("syncInError").toBool());
        // Cleared before `providers` is destroyed at the end of this scope.
        AppProviders::setInstance(nullptr);
    }
};

QTEST_MAIN(SyncBindingsTest)
#include "syncbindings_test.moc"
