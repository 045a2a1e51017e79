#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <type_traits>

class ActiveWorkspaceNotifier;
class AuthNotifier;
class AuthService;
class ConnectionNotifier;
class DatabaseProvider;
class ExtensionBridge;
class GroupsNotifier;
class ItemsNotifier;
class OpenStatesNotifier;
class SelectionNotifier;
class SessionManager;
class SyncLogNotifier;
class SyncNotifier;
class SyncService;
class ThemeModeNotifier;
class WebSocketServer;
class WorkspacesNotifier;
class WsClient;

// The property types below must be complete for the meta-object code.
Q_MOC_INCLUDE("settings/sessionmanager.h")
Q_MOC_INCLUDE("state/activeworkspacenotifier.h")
Q_MOC_INCLUDE("state/listnotifiers.h")
Q_MOC_INCLUDE("state/selectionnotifier.h")
Q_MOC_INCLUDE("state/thememodenotifier.h")
Q_MOC_INCLUDE("bridge/connectionnotifier.h")
Q_MOC_INCLUDE("sync/authnotifier.h")
Q_MOC_INCLUDE("sync/synclognotifier.h")
Q_MOC_INCLUDE("sync/syncnotifier.h")

// The registry from which screens obtain the long-lived objects and the state holders by type.
// The objects made at start-up are handed in ready-made and outlive it; each holder is created on
// its first lookup, once, and disposed with the registry.
class AppProviders : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SessionManager *sessionManager READ sessionManager CONSTANT)
    Q_PROPERTY(WorkspacesNotifier *workspaces READ workspacesNotifier CONSTANT)
    Q_PROPERTY(ActiveWorkspaceNotifier *activeWorkspace READ activeWorkspaceNotifier CONSTANT)
    Q_PROPERTY(GroupsNotifier *groups READ groupsNotifier CONSTANT)
    Q_PROPERTY(ItemsNotifier *items READ itemsNotifier CONSTANT)
    Q_PROPERTY(SelectionNotifier *selection READ selectionNotifier CONSTANT)
    Q_PROPERTY(OpenStatesNotifier *openStates READ openStatesNotifier CONSTANT)
    Q_PROPERTY(ThemeModeNotifier *themeMode READ themeModeNotifier CONSTANT)
    Q_PROPERTY(ConnectionNotifier *connection READ connectionNotifier CONSTANT)
    Q_PROPERTY(SyncLogNotifier *syncLog READ syncLogNotifier CONSTANT)
    Q_PROPERTY(AuthNotifier *auth READ authNotifier CONSTANT)
    Q_PROPERTY(SyncNotifier *sync READ syncNotifier CONSTANT)
    // Why the store cannot be used at all, or empty: the window then shows only this message.
    Q_PROPERTY(QString storeFailure READ storeFailure NOTIFY storeFailureChanged)

public:
    struct StartupObjects {
        DatabaseProvider *database = nullptr;
        WebSocketServer *server = nullptr;
        ExtensionBridge *bridge = nullptr;
        SessionManager *sessionManager = nullptr;
        WsClient *wsClient = nullptr;
        // The sync server's endpoint, as the sync log names it.
        QString syncEndpoint{};
    };

    explicit AppProviders(StartupObjects objects, QObject *parent = nullptr);
    ~AppProviders() override;

    // The start-up objects.
    [[nodiscard]] DatabaseProvider *databaseProvider() const { return m_objects.database; }
    [[nodiscard]] WebSocketServer *webSocketServer() const { return m_objects.server; }
    [[nodiscard]] ExtensionBridge *extensionBridge() const { return m_objects.bridge; }
    [[nodiscard]] SessionManager *sessionManager() const { return m_objects.sessionManager; }
    [[nodiscard]] WsClient *wsClient() const { return m_objects.wsClient; }

    // The holders.
    WorkspacesNotifier *workspacesNotifier();
    ActiveWorkspaceNotifier *activeWorkspaceNotifier();
    GroupsNotifier *groupsNotifier();
    ItemsNotifier *itemsNotifier();
    SelectionNotifier *selectionNotifier();
    OpenStatesNotifier *openStatesNotifier();
    ThemeModeNotifier *themeModeNotifier();
    ConnectionNotifier *connectionNotifier();
    // Made with the registry; nothing without a SessionManager.
    [[nodiscard]] SyncLogNotifier *syncLogNotifier() const { return m_syncLog; }
    // Nothing without a SessionManager and a WsClient.
    AuthNotifier *authNotifier();
    // Follows authNotifier(). Nothing without the database, a SessionManager and a WsClient.
    SyncNotifier *syncNotifier();

    [[nodiscard]] QString storeFailure() const;

    // Lookup by type, as screens ask for it: get<ItemsNotifier>().
    template<typename T>
    T *get();

    // Disposes every holder this registry created; the start-up objects are left alone.
    void dispose();

    // The registry that QML sees; set once at start-up (tests may set their own).
    static AppProviders *instance();
    static void setInstance(AppProviders *providers);

Q_SIGNALS:
    void storeFailureChanged();

private:
    StartupObjects m_objects;
    WorkspacesNotifier *m_workspaces = nullptr;
    ActiveWorkspaceNotifier *m_activeWorkspace = nullptr;
    GroupsNotifier *m_groups = nullptr;
    ItemsNotifier *m_items = nullptr;
    SelectionNotifier *m_selection = nullptr;
    OpenStatesNotifier *m_openStates = nullptr;
    ThemeModeNotifier *m_themeMode = nullptr;
    ConnectionNotifier *m_connection = nullptr;
    // Made with the registry and not registered themselves: the sync engine and the sign-in calls.
    std::unique_ptr<AuthService> m_authService;
    SyncService *m_syncService = nullptr;
    SyncLogNotifier *m_syncLog = nullptr;
    AuthNotifier *m_auth = nullptr;
    SyncNotifier *m_sync = nullptr;
};

template<typename T>
T *AppProviders::get()
{
    if constexpr (std::is_same_v<T, DatabaseProvider>)
        return databaseProvider();
    else if constexpr (std::is_same_v<T, WebSocketServer>)
        return webSocketServer();
    else if constexpr (std::is_same_v<T, ExtensionBridge>)
        return extensionBridge();
    else if constexpr (std::is_same_v<T, SessionManager>)
        return sessionManager();
    else if constexpr (std::is_same_v<T, WsClient>)
        return wsClient();
    else if constexpr (std::is_same_v<T, WorkspacesNotifier>)
        return workspacesNotifier();
    else if constexpr (std::is_same_v<T, ActiveWorkspaceNotifier>)
        return activeWorkspaceNotifier();
    else if constexpr (std::is_same_v<T, GroupsNotifier>)
        return groupsNotifier();
    else if constexpr (std::is_same_v<T, ItemsNotifier>)
        return itemsNotifier();
    else if constexpr (std::is_same_v<T, SelectionNotifier>)
        return selectionNotifier();
    else if constexpr (std::is_same_v<T, OpenStatesNotifier>)
        return openStatesNotifier();
    else if constexpr (std::is_same_v<T, ThemeModeNotifier>)
        return themeModeNotifier();
    else if constexpr (std::is_same_v<T, ConnectionNotifier>)
        return connectionNotifier();
    else if constexpr (std::is_same_v<T, SyncLogNotifier>)
        return syncLogNotifier();
    else if constexpr (std::is_same_v<T, AuthNotifier>)
        return authNotifier();
    else if constexpr (std::is_same_v<T, SyncNotifier>)
        return syncNotifier();
    else
        static_assert(!sizeof(T), "not provided by AppProviders");
}
