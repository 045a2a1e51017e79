#include "app/maincommon.h"

#include "app/singleinstance.h"
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "common/datafolder.h"
#include "common/detach.h"
#include "common/environment.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/thememodenotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "sync/wsclient.h"
#include "ui/imagenetwork.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/systemcolorscheme.h"
#include "ui/theme/theme.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

namespace {

// The Theme singleton follows the theme holder, and the desktop's preference while in system mode.
void setUpTheme(AppObjects &objects)
{
    objects.systemColorScheme = std::make_unique<SystemColorScheme>();
    objects.theme = std::make_unique<Theme>();
    objects.theme->setFonts(loadAppFonts());
    objects.theme->followSystem(objects.systemColorScheme.get());
    ThemeModeNotifier *mode = objects.providers->themeModeNotifier();
    Theme *theme = objects.theme.get();
    theme->setTransitionDuration(std::chrono::milliseconds(0));
    theme->setMode(mode->themeMode());
    theme->setTransitionDuration(Theme::defaultTransition);
    QObject::connect(mode, &ThemeModeNotifier::changed, theme,
                     [theme, mode] { theme->setMode(mode->themeMode()); });
    Theme::setInstance(theme);
}

// Shows the window once the root has produced it: icon first, then shown, raised and focused.
void showWindow(QQuickWindow *window)
{
    window->setIcon(QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/icon.png")));
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

AppObjects::AppObjects() = default;
AppObjects::~AppObjects() = default;

void setUpApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Kelvra Workspaces"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVRA_VERSION_TEXT));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvra-workspaces"));
}

QCoro::Task<QQuickWindow *> mainCommon(AppObjects &objects, QQmlApplicationEngine &engine,
                                       StartupOptions options)
{
    objects.database = std::make_unique<DatabaseProvider>();
    objects.server = std::make_unique<WebSocketServer>(options.bridgePort);

    objects.bridge =
        std::make_unique<ExtensionBridge>(objects.server.get(), objects.database->itemRepo,
                                          objects.database->openStateRepo, objects.database->workspaceRepo);
    // The browser's current tab becomes an item at the workspace's top level.
    objects.bridge->onAddCurrentTab = insertingItems(objects.database->itemRepo);

    objects.settings = std::make_unique<SessionManager>();
    auto loading = objects.settings->load();
    co_await loading;

    SessionManager *settings = objects.settings.get();
    objects.wsClient = WsClient::msgpack([settings] { return settings->syncToken(); });

    try {
        auto starting = objects.server->start();
        co_await starting;
    } catch (const std::exception &e) {
        // Most likely another program holds the port: go on without the browser extension.
        qCWarning(lcApp).noquote() << "The browser extension bridge is off:" << e.what();
    }

    objects.providers = std::make_unique<AppProviders>(AppProviders::StartupObjects{
        .database = objects.database.get(),
        .server = objects.server.get(),
        .bridge = objects.bridge.get(),
        .sessionManager = objects.settings.get(),
        .wsClient = objects.wsClient.get(),
        .syncEndpoint = Environment::current().syncEndpoint,
    });
    // QML's AppProviders singleton hands out this one.
    AppProviders::setInstance(objects.providers.get());
    setUpTheme(objects);

    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Images from the web (favicons) go through one disk cache, so each address is fetched once.
    engine.setNetworkAccessManagerFactory((objects.imageNetwork = std::make_unique<ImageNetworkFactory>()).get());
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kelvra/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        qCCritical(lcApp) << "The user interface could not be loaded";
        QCoreApplication::exit(1);
        co_return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        qCCritical(lcApp) << "The user interface root is not a window";
        QCoreApplication::exit(1);
        co_return nullptr;
    }
    if (options.exitAfterFirstFrame) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, qApp, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
    }
    showWindow(window);
    co_return window;
}

QCoro::Task<> startOrExit(QCoro::Task<QQuickWindow *> startup)
{
    try {
        co_await startup;
    } catch (const std::exception &e) {
        qCCritical(lcApp).noquote() << "Start-up failed:" << e.what();
        // Queued: the failure may come before the event loop runs, when exit() would do nothing.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    }
}

int runApplication(int argc, char *argv[], Flavor flavor)
{
    // Without TZ, every local time conversion re-reads /etc/localtime; reading it once is enough.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QGuiApplication app(argc, argv);
    setUpApplication();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption exitAfterFirstFrame(QStringLiteral("exit-after-first-frame"),
                                           QStringLiteral("Quit as soon as the first frame is drawn."));
    if (flavor != Flavor::prod)
        parser.addOption(exitAfterFirstFrame);
    parser.process(app);

    SingleInstance instance(dataFolderPath());
    if (!instance.acquire()) {
        // Another copy owns this data folder: it has been asked to show its window.
        return 0;
    }

    Environment::initialize(flavor);

    AppObjects objects;
    QQmlApplicationEngine engine;
    StartupOptions options;
    options.bridgePort = Environment::current().bridgePort;
    options.exitAfterFirstFrame = flavor != Flavor::prod && parser.isSet(exitAfterFirstFrame);
    QObject::connect(&instance, &SingleInstance::activationRequested, &engine, [&engine] {
        if (!engine.rootObjects().isEmpty())
            if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()))
                showWindow(window);
    });
    detach(startOrExit(mainCommon(objects, engine, options)), "Start-up", lcApp);
    // The engine is declared after the objects, so the QML root is gone before the holders it reads.
    return app.exec();
}
