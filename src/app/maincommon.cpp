#include "app/maincommon.h"

#include "app/singleinstance.h"
#include "common/datafolder.h"
#include "common/detach.h"
#include "common/logging.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

namespace {

struct StartupOptions {
    bool exitAfterFirstFrame = false;
};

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

QCoro::Task<> mainCommon(QQmlApplicationEngine &engine, StartupOptions options)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kelvra/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        qCCritical(lcApp) << "The user interface could not be loaded";
        QCoreApplication::exit(1);
        co_return;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        qCCritical(lcApp) << "The user interface root is not a window";
        QCoreApplication::exit(1);
        co_return;
    }
    if (options.exitAfterFirstFrame) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, qApp, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
    }
    showWindow(window);
    co_return;
}

} // namespace

int runApplication(int argc, char *argv[], Flavor flavor)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvra Workspaces"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.4"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvra-workspaces"));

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

    QQmlApplicationEngine engine;
    StartupOptions options;
    options.exitAfterFirstFrame = flavor != Flavor::prod && parser.isSet(exitAfterFirstFrame);
    QObject::connect(&instance, &SingleInstance::activationRequested, &engine, [&engine] {
        if (!engine.rootObjects().isEmpty())
            if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()))
                showWindow(window);
    });
    detach(mainCommon(engine, options), "Start-up", lcApp);
    return app.exec();
}
