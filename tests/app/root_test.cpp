/*
 * Starts the application through mainCommon in a temporary home. It checks the window, the version
 * label, the sidebar colour across a theme change, the settings file, QML access to the providers
 * singleton, and that a tab sent by a fake extension through the bridge becomes an item. A
 * data-driven test checks that a start-up coroutine throwing before or after its first suspension
 * ends the event loop with status 1 and logs a critical message. initTestCase runs once before
 * both, setting the dev environment and the application setup they share.
 */
#include "app/maincommon.h"
#include "bridge/connectionnotifier.h"
#include "bridge/websocketserver.h"
#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/thememodenotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/theme/theme.h"

#include <QCoroTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

// Starts the real program offscreen: window options, the home screen and the theme reaching pixels.
class RootTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Environment::initialize(Flavor::dev);
        setUpApplication();
    }

    void startsWithTheWindowAndHomeScreen()
    {
        // Declared first, so it is destroyed last, after the engine and the application objects
        // that use its folder.
        TempHome home;
        AppObjects objects;
        QQmlApplicationEngine engine;
        // Port 0 lets the system pick a free port, which the extension reads back later through
        // objects.server->port(); runTask drives the start-up to its end.
        QQuickWindow *window = runTask(mainCommon(objects, engine, StartupOptions{.bridgePort = 0}));
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Kelvra Workspaces"));
        QCOMPARE(window->size(), QSize(1280, 800));
        QCOMPARE(window->minimumSize(), QSize(600, 500));
        QVERIFY(window->isVisible());
        // The window must be exposed before grabWindow can return rendered pixels.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto *label = window->findChild<QQuickItem *>(QStringLiteral("versionLabel"));
        QVERIFY(label);
        // The label shows "v" followed by the full version, build suffix included.
        QCOMPARE(label->property("text").toString(), QStringLiteral("v0.1.4+29"));

        // The sidebar is drawn in the light sidebar colour, then fades to the dark one.
        auto *sidebar = window->findChild<QQuickItem *>(QStringLiteral("sidebar"));
        QVERIFY(sidebar);
        // A point inside the sidebar, mapped to window coordinates for the pixel lookups.
        const QPoint inSidebar = sidebar->mapToScene(QPointF(20, 20)).toPoint();
        // Retried until it matches or times out, because rendering happens asynchronously.
        QTRY_COMPARE(window->grabWindow().pixel(inSidebar), qRgb(0xF3, 0xF3, 0xF3));

        ThemeModeNotifier *mode = objects.providers->themeModeNotifier();
        mode->cycle(); // system -> light: nothing to draw differently
        mode->cycle(); // light -> dark
        QVERIFY(objects.theme->dark());
        // The retry also waits out the fade from the light colour.
        QTRY_COMPARE(window->grabWindow().pixel(inSidebar), qRgb(0x18, 0x1B, 0x21));

        // The settings file holds the saved mode.
        QTRY_VERIFY(QFile::exists(home.dataFolder() + QStringLiteral("/settings.json")));

        // The server runs and the bridge is wired: the extension's current tab becomes a top-level item.
        const qint64 workspace = runTask(objects.database->workspaceRepo->insert(QStringLiteral("Home")));

        // QML reaches the registry made at start-up, and its holders, through the AppProviders singleton.
        QQmlComponent probe(&engine);
        // Reads the singleton and one of its holders' counts; the empty URL is enough for inline
        // QML.
        probe.setData("import QtQml\nimport Kelvra\nQtObject {\n"
                      "    property QtObject registry: AppProviders\n"
                      "    property int workspaces: AppProviders.workspaces.count\n}",
                      QUrl());
        std::unique_ptr<QObject> reader(probe.create());
        // On failure, the component's errors appear in the test output.
        QVERIFY2(reader, qPrintable(probe.errorString()));
        QCOMPARE(reader->property("registry").value<QObject *>(), objects.providers.get());
        // Retried, because the count can arrive after the insert returns.
        QTRY_COMPARE(reader->property("workspaces").toInt(), 1);
        ConnectionNotifier *connection = objects.providers->connectionNotifier();
        FakeExtension extension;
        QVERIFY(extension.connectTo(objects.server->port()));
        // Waits until the notifier reports the connection before sending anything.
        QTRY_VERIFY(connection->isConnected());
        ItemsNotifier *items = objects.providers->itemsNotifier();
        extension.sendJson(Json{{"type", "add_current_tab"},
                                {"url", "https://example.org/docs"},
                                {"title", "Docs"},
                                {"favIconUrl", "https://example.org/favicon.ico"},
                                {"workspaceId", workspace}});
        // The item appears only after the bridge has handled the frame.
        QTRY_COMPARE(items->items().size(), 1);
        const Item item = items->items().first();
        QCOMPARE(item.title, QStringLiteral("Docs"));
        QCOMPARE(item.url, QStringLiteral("https://example.org/docs"));
        QCOMPARE(item.workspaceId, workspace);
        QCOMPARE(item.groupId, std::nullopt);
        // The extension's favIconUrl becomes the item's icon.
        QCOMPARE(item.icon, std::optional<QString>(QStringLiteral("https://example.org/favicon.ico")));
    }

    void failedStartUpEndsWithStatusOne_data()
    {
        QTest::addColumn<bool>("afterAWait");
        QTest::newRow("before the event loop runs") << false;
        QTest::newRow("while the event loop runs") << true;
    }

    // As runApplication does it: the start-up is detached, then the event loop runs.
    void failedStartUpEndsWithStatusOne()
    {
        QFETCH(bool, afterAWait);
        // With wait false, the throw happens before any suspension; with true, it happens after
        // the event loop resumes the coroutine.
        auto failing = [](bool wait) -> QCoro::Task<QQuickWindow *> {
            if (wait)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("settings.json is unreadable");
            co_return nullptr;
        };
        // Ends the loop with status 2 after ten seconds, so a start-up that never exits fails the
        // comparison instead of hanging.
        QObject guard; // ends a loop that nothing else would end
        QTimer::singleShot(std::chrono::seconds(10), &guard, [] { QCoreApplication::exit(2); });
        // The test also fails if this critical message is never logged.
        QTest::ignoreMessage(QtCriticalMsg, "Start-up failed: settings.json is unreadable");
        detach(startOrExit(failing(afterAWait)), "Start-up", lcApp);
        // exec returns the status that ends the loop: 1 from the failing start-up, 2 from the
        // guard timer.
        QCOMPARE(QCoreApplication::exec(), 1);
    }
};

// A full application object, which the windows and QML in these tests need.
QTEST_MAIN(RootTest)
#include "root_test.moc"
