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

namespace {
QPointer<AppProviders> g_instance;
} // namespace

AppProviders::AppProviders(StartupObjects objects, QObject *parent)
    : QObject(parent)
    , m_objects(objects)
{
    if (m_objects.database) {
        connect(m_objects.database->db, &AppDatabase::openFailed, this, &AppProviders::storeFailureChanged);
    }
}

QString AppProviders::storeFailure() const
{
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
        if (m_objects.bridge)
            m_connection->watch(m_objects.bridge);
        else if (m_objects.server)
            m_connection->watch(m_objects.server);
    }
    return m_connection;
}

void AppProviders::dispose()
{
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
         std::initializer_list<QObject *>{m_workspaces, m_activeWorkspace, m_groups, m_items, m_selection,
                                          m_openStates, m_themeMode, m_connection})
        delete holder;
    m_workspaces = nullptr;
    m_activeWorkspace = nullptr;
    m_groups = nullptr;
    m_items = nullptr;
    m_selection = nullptr;
    m_openStates = nullptr;
    m_themeMode = nullptr;
    m_connection = nullptr;
}
