#pragma once

#include "common/environment.h"

#include <QCoroTask>
#include <memory>

class AppProviders;
class DatabaseProvider;
class ExtensionBridge;
class QQmlApplicationEngine;
class QQuickWindow;
class SessionManager;
class SystemColorScheme;
class Theme;
class WebSocketServer;
class WsClient;

struct StartupOptions {
    bool exitAfterFirstFrame = false;
    quint16 bridgePort = 9876;
};

// The long-lived objects of start-up, in creation order; they live as long as the process.
struct AppObjects {
    AppObjects();
    ~AppObjects();
    std::unique_ptr<DatabaseProvider> database;
    std::unique_ptr<WebSocketServer> server;
    std::unique_ptr<ExtensionBridge> bridge;
    std::unique_ptr<SessionManager> settings;
    std::unique_ptr<WsClient> wsClient;
    std::unique_ptr<AppProviders> providers;
    std::unique_ptr<SystemColorScheme> systemColorScheme;
    std::unique_ptr<Theme> theme;
};

// Application name, version, locale and style: before any window exists.
void setUpApplication();

// The start-up sequence after the toolkit and the environment: creates and wires the long-lived
// objects, mounts the registry and the QML root, and shows the window (returned; null on failure).
QCoro::Task<QQuickWindow *> mainCommon(AppObjects &objects, QQmlApplicationEngine &engine,
                                       StartupOptions options);

// Runs the start-up sequence. If it fails, the reason is logged and the event loop ends with status 1:
// a start that failed must not leave a process without a window holding the single-instance lock.
QCoro::Task<> startOrExit(QCoro::Task<QQuickWindow *> startup);

// Creates the toolkit, guards against a second instance on the same data folder, runs the start-up
// sequence and then the event loop. Returns the process exit code.
int runApplication(int argc, char *argv[], Flavor flavor);
