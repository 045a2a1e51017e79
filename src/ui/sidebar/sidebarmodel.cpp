/*
 * Exposes the theme toggle and the extension connection to QML. It re-emits the providers' theme
 * and connection notifiers' signals as its own, and maps the theme mode through themeToggleLook.
 * The tab commands are forwarded to the providers' extension bridge.
 */
#include "sidebarmodel.h"

#include "bridge/connectionnotifier.h"
#include "bridge/extensionbridge.h"
#include "sidebarlogic.h"
#include "state/appproviders.h"
#include "state/thememodenotifier.h"

namespace {

IconAndTooltip themeLook(AppProviders *providers)
{
    // Without providers, the System look is shown.
    return themeToggleLook(providers ? providers->themeModeNotifier()->themeMode()
                                     : ThemeModeNotifier::Mode::System);
}

} // namespace

void SidebarModel::setProviders(AppProviders *providers)
{
    if (m_providers == providers)
        return;
    // Old connections are dropped before new ones are made, so only the current notifiers drive
    // the signals.
    disconnect(m_themeConnection);
    disconnect(m_connectionConnection);
    m_providers = providers;
    if (providers) {
        m_themeConnection = connect(providers->themeModeNotifier(), &ThemeModeNotifier::changed, this,
                                    &SidebarModel::themeChanged);
        m_connectionConnection =
            connect(providers->connectionNotifier(), &ConnectionNotifier::connectedChanged, this,
                    &SidebarModel::connectionChanged);
    }
    Q_EMIT providersChanged();
    // Any property may differ under the new providers, so all three signals are emitted.
    Q_EMIT themeChanged();
    Q_EMIT connectionChanged();
}

QString SidebarModel::themeIcon() const
{
    return themeLook(m_providers).icon;
}

QString SidebarModel::themeTooltip() const
{
    return themeLook(m_providers).tooltip;
}

bool SidebarModel::extensionConnected() const
{
    return m_providers && m_providers->connectionNotifier()->isConnected();
}

void SidebarModel::cycleTheme()
{
    if (m_providers)
        m_providers->themeModeNotifier()->cycle();
}

void SidebarModel::syncTabs()
{
    // Does nothing when there are no providers or no bridge.
    if (ExtensionBridge *bridge = m_providers ? m_providers->extensionBridge() : nullptr)
        bridge->syncTabs();
}

void SidebarModel::pullTabs()
{
    if (ExtensionBridge *bridge = m_providers ? m_providers->extensionBridge() : nullptr)
        bridge->pullTabs();
}

void SidebarModel::pushTabs()
{
    // Push maps to the bridge's refreshAllTabs.
    if (ExtensionBridge *bridge = m_providers ? m_providers->extensionBridge() : nullptr)
        bridge->refreshAllTabs();
}
