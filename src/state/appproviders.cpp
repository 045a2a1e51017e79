/*
 * Builds the registry's state holders on demand and tears them down in order. The constructor
 * makes the sign-in calls, the sync engine and the sync log at once, each only when the start-up
 * objects it needs were handed in. Every other holder is made on its first lookup, parented to the
 * registry, and kept in its member until dispose() deletes it and sets the member back to null.
 * syncNotifier() makes the sign-in holder first and hands it to the sync holder again each time it
 * notifies.
 */
#include "state/appproviders.h"

#include "bridge/connectionnotifier.h"
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/activeworkspacenotifier.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "state/thememodenotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "sync/authnotifier.h"
#include "sync/authservice.h"
#include "sync/synclognotifier.h"
#include "sync/syncnotifier.h"
#include "sync/syncservice.h"

namespace {
// A guarded pointer, so instance() gives null rather than a dangling pointer once the registered
// registry is destroyed.
QPointer<AppProviders> g_instance;
} // namespace

AppProviders::AppProviders(StartupObjects objects, QObject *parent)
    : QObject(parent)
    , m_objects(std::move(objects))
{
    // The sign-in calls are owned through unique_ptr; the sync engine and sync log below are
    // children of the registry instead.
    if (m_objects.wsClient && m_objects.sessionManager)
        m_authService = std::make_unique<AuthService>(m_objects.wsClient, m_objects.sessionManager);
    if (m_objects.database && m_objects.wsClient && m_objects.sessionManager)
        m_syncService =
            new SyncService(m_objects.database->db, m_objects.sessionManager, m_objects.wsClient, this);
    if (m_objects.sessionManager)
        m_syncLog = new SyncLogNotifier(m_objects.sessionManager, m_objects.syncEndpoint, this);
    // Forwarding the store's open failure makes QML read storeFailure() again.
    if (m_objects.database)
        connect(m_objects.database->db, &AppDatabase::openFailed, this, &AppProviders::storeFailureChanged);
}

QString AppProviders::storeFailure() const
{
    // Without a database there is no failure to report, so the result is an empty string.
    return m_objects.database ? m_objects.database->db->openFailure() : QString();
}

AppProviders::~AppProviders()
{
    dispose();
}

AppProviders *AppProviders::instance()
{
    return g_instance;
}

void AppProviders::setInstance(AppProviders *providers)
{
    g_instance = providers;
}

WorkspacesNotifier *AppProviders::workspacesNotifier()
{
    // The database is used without a check here and in the other repository-backed holders, so
    // these lookups need a DatabaseProvider in the start-up objects.
    if (!m_workspaces)
        m_workspaces = new WorkspacesNotifier(*m_objects.database->workspaceRepo, this);
    return m_workspaces;
}

ActiveWorkspaceNotifier *AppProviders::activeWorkspaceNotifier()
{
    if (!m_activeWorkspace)
        m_activeWorkspace = new ActiveWorkspaceNotifier(this);
    return m_activeWorkspace;
}

GroupsNotifier *AppProviders::groupsNotifier()
{
    if (!m_groups)
        m_groups = new GroupsNotifier(*m_objects.database->groupRepo, this);
    return m_groups;
}

ItemsNotifier *AppProviders::itemsNotifier()
{
    if (!m_items)
        m_items = new ItemsNotifier(*m_objects.database->itemRepo, this);
    return m_items;
}

SelectionNotifier *AppProviders::selectionNotifier()
{
    if (!m_selection)
        m_selection = new SelectionNotifier(this);
    return m_selection;
}

OpenStatesNotifier *AppProviders::openStatesNotifier()
{
    if (!m_openStates)
        m_openStates = new OpenStatesNotifier(*m_objects.database->openStateRepo, this);
    return m_openStates;
}

ThemeModeNotifier *AppProviders::themeModeNotifier()
{
    if (!m_themeMode)
        m_themeMode = new ThemeModeNotifier(m_objects.sessionManager, this);
    return m_themeMode;
}

ConnectionNotifier *AppProviders::connectionNotifier()
{
    if (!m_connection) {
        m_connection = new ConnectionNotifier(this);
        // The extension bridge is preferred and the server is watched only when no bridge was
        // handed in; with neither, the holder watches nothing.
        if (m_objects.bridge)
            m_connection->watch(m_objects.bridge);
        else if (m_objects.server)
            m_connection->watch(m_objects.server);
    }
    return m_connection;
}

AuthNotifier *AppProviders::authNotifier()
{
    // Gives null while there is no AuthService; initialize() runs once, right after construction.
    if (!m_auth && m_authService) {
        m_auth = new AuthNotifier(m_authService.get(), m_objects.sessionManager, m_objects.wsClient, this);
        m_auth->initialize();
    }
    return m_auth;
}

SyncNotifier *AppProviders::syncNotifier()
{
    // Gives null unless the constructor made both the sync engine and the sync log.
    if (!m_sync && m_syncService && m_syncLog) {
        // The sign-in holder is made first so the sync holder can watch it; it is non-null here
        // because the sync engine needs the same SessionManager and WsClient that the AuthService
        // does.
        AuthNotifier *auth = authNotifier();
        const DatabaseProvider *database = m_objects.database;
        m_sync = new SyncNotifier(database->groupRepo, database->itemRepo, database->openStateRepo,
                                  m_objects.sessionManager, m_syncLog, m_syncService, database->workspaceRepo,
                                  m_objects.wsClient, this);
        m_sync->watchAuth(auth);
        // A dependent holder: the sign-in holder is handed over again whenever it notifies.
        connect(auth, &AuthNotifier::changed, m_sync, [this] {
            if (m_sync)
                m_sync->watchAuth(authNotifier());
        });
    }
    return m_sync;
}

void AppProviders::dispose()
{
    // Sync stops first: it stops listening to the sign-in holder and unwires the repositories.
    if (m_sync)
        m_sync->dispose();
    // The active workspace, selection, theme mode and sign-in holders have no dispose step and are
    // only deleted below.
    if (m_workspaces)
        m_workspaces->dispose();
    if (m_groups)
        m_groups->dispose();
    if (m_items)
        m_items->dispose();
    if (m_openStates)
        m_openStates->dispose();
    if (m_connection)
        m_connection->dispose();
    // Children are deleted with this object; deleting them here keeps a second dispose harmless.
    for (QObject *holder :
         std::initializer_list<QObject *>{m_sync, m_auth, m_workspaces, m_activeWorkspace, m_groups, m_items,
                                          m_selection, m_openStates, m_themeMode, m_connection})
        delete holder;
    // With the members null, a later lookup makes a new holder instead of returning a deleted one;
    // the sync engine, sync log and AuthService are not reset and live until the registry is
    // destroyed.
    m_sync = nullptr;
    m_auth = nullptr;
    m_workspaces = nullptr;
    m_activeWorkspace = nullptr;
    m_groups = nullptr;
    m_items = nullptr;
    m_selection = nullptr;
    m_openStates = nullptr;
    m_themeMode = nullptr;
    m_connection = nullptr;
}
