/*
 * Drives the home screen's layout and keyboard shortcuts. start, once providers are set, reads the
 * saved widths and tab orientation, connects the bridge's tabClosed and restores the last active
 * item; stop undoes only that connection. Drags change widths in memory and emit layoutChanged,
 * and the end of a drag saves them. The window's event filter turns Control+K, W and P into a
 * search request, closing the active tab and toggling its pin, using activeTab to find the active
 * item among the open tabs.
 */
#include "homecontroller.h"

#include "bridge/extensionbridge.h"
#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace {

// The candidate width when it lies within the limits (inclusive), else the width unchanged.
qreal dragged(qreal width, qreal dx, qreal min, qreal max)
{
    // With width 250, dx 30 and limits 200 to 400, the result is 280; with dx 200 it would be 450,
    // beyond the limit, so 250 stays.
    const qreal candidate = width + dx;
    return candidate >= min && candidate <= max ? candidate : width;
}

QCoro::Task<> restore(QPointer<HomeController> screen, QPointer<AppProviders> providers)
{
    SessionManager *settings = providers->sessionManager();
    const std::optional<qint64> id = settings->lastActiveItemId();
    if (!id) {
        // When no item was stored, restored is emitted at once, with no read.
        if (screen)
            Q_EMIT screen->restored();
        co_return;
    }
    auto reading = providers->databaseProvider()->itemRepo->getById(*id);
    // The screen and the registry may be destroyed while the read is awaited, so each QPointer is
    // checked after it.
    const std::optional<Item> item = co_await std::move(reading);
    if (!providers)
        co_return;
    if (!item) {
        // The item was deleted meanwhile: forget it.
        auto forgetting = providers->sessionManager()->saveLastActiveItemId(std::nullopt);
        // The clearing is awaited, so restored follows the stored setting being cleared.
        co_await std::move(forgetting);
    } else if (screen) {
        // Only the content area follows: no tree node, no tab, no message to the browser.
        providers->selectionNotifier()->setActiveItemId(*id);
    }
    if (screen)
        Q_EMIT screen->restored();
}

} // namespace

HomeController::HomeController(QObject *parent)
    : QObject(parent)
{}

HomeController::~HomeController()
{
    // Removes the event filter from the window before this object goes.
    setWindow(nullptr);
}

void HomeController::setProviders(AppProviders *providers)
{
    if (m_providers == providers)
        return;
    m_providers = providers;
    Q_EMIT providersChanged();
}

QQuickWindow *HomeController::window() const
{
    return m_window;
}

void HomeController::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    // Only one window is filtered at a time: the old one is released before the new one is taken.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // Watching the window itself, ahead of whatever item has the focus, lets the shortcuts work in text
    // fields too, which would otherwise take Control+K for themselves.
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT windowChanged();
}

void HomeController::setShortcutsEnabled(bool enabled)
{
    if (m_shortcutsEnabled == enabled)
        return;
    m_shortcutsEnabled = enabled;
    Q_EMIT shortcutsEnabledChanged();
}

ExtensionBridge *HomeController::bridge() const
{
    return m_providers ? m_providers->extensionBridge() : nullptr;
}

void HomeController::start()
{
    if (m_started || !m_providers)
        return;
    m_started = true;

    // The shortcuts read the open-tab list: follow it from now on, whoever else shows it.
    m_providers->openStatesNotifier();

    m_bridge = bridge();
    if (m_bridge)
        m_tabClosed = connect(m_bridge, &ExtensionBridge::tabClosed, this, &HomeController::onTabClosed);

    const SessionManager *settings = m_providers->sessionManager();
    // A sidebar width that was never saved gets the default; the tab values come from the settings
    // as they are.
    m_sidebarWidth = settings->sidebarWidth().value_or(defaultSidebarWidth);
    m_verticalTabs = settings->verticalTabs();
    m_verticalTabsWidth = settings->verticalTabsWidth();
    Q_EMIT layoutChanged();

    restoreLastActiveItem();
}

void HomeController::stop()
{
    // Because m_started is reset, start may run again after stop and read the layout anew.
    disconnect(m_tabClosed);
    m_started = false;
}

void HomeController::restoreLastActiveItem()
{
    detach(restore(this, m_providers), "Restoring the last active item", lcUi);
}

void HomeController::dragSidebar(qreal dx)
{
    const qreal width = dragged(m_sidebarWidth, dx, minSidebarWidth, maxSidebarWidth);
    // A drag past either limit is refused whole, so the width stays and no signal is sent.
    if (width == m_sidebarWidth)
        return;
    m_sidebarWidth = width;
    Q_EMIT layoutChanged();
}

void HomeController::endSidebarDrag()
{
    // The width is saved once per drag, not on each move.
    if (m_providers)
        detach(m_providers->sessionManager()->saveSidebarWidth(m_sidebarWidth), "Saving the sidebar width",
               lcUi);
}

void HomeController::dragVerticalTabs(qreal dx)
{
    const qreal width = dragged(m_verticalTabsWidth, dx, minVerticalTabsWidth, maxVerticalTabsWidth);
    if (width == m_verticalTabsWidth)
        return;
    m_verticalTabsWidth = width;
    Q_EMIT layoutChanged();
}

void HomeController::endVerticalTabsDrag()
{
    if (m_providers)
        detach(m_providers->sessionManager()->saveVerticalTabsWidth(m_verticalTabsWidth),
               "Saving the tab column width", lcUi);
}

void HomeController::toggleTabOrientation()
{
    m_verticalTabs = !m_verticalTabs;
    Q_EMIT layoutChanged();
    if (m_providers)
        detach(m_providers->sessionManager()->saveVerticalTabs(m_verticalTabs), "Saving the tab orientation",
               lcUi);
}

std::optional<HomeController::ActiveTab> HomeController::activeTab() const
{
    // No providers, no active item, or an active item without an open tab all give nothing, and
    // then both tab shortcuts do nothing.
    if (!m_providers)
        return std::nullopt;
    const std::optional<qint64> active = m_providers->selectionNotifier()->activeItemId();
    if (!active)
        return std::nullopt;
    for (const OpenState &tab : m_providers->openStatesNotifier()->openStates()) {
        if (tab.itemId == *active)
            return ActiveTab{tab.itemId, tab.mode};
    }
    return std::nullopt;
}

void HomeController::closeActiveTab()
{
    const std::optional<ActiveTab> tab = activeTab();
    if (!tab || tab->mode == OpenStateRepository::pinnedMode)
        return;
    // The browser keeps its tab, and lastActiveItemId stays: only the tab bar's close does those.
    detach(m_providers->databaseProvider()->openStateRepo->close(tab->itemId), "Closing the active tab",
           lcUi);
    // Clearing the active item makes the content area close its editor, which saves what was
    // typed.
    SelectionNotifier *selection = m_providers->selectionNotifier();
    selection->setActiveItemId(std::nullopt);
    selection->selectNode(nullptr);
}

void HomeController::toggleActiveTabPin()
{
    const std::optional<ActiveTab> tab = activeTab();
    if (!tab)
        return;
    OpenStateRepository *tabs = m_providers->databaseProvider()->openStateRepo;
    if (tab->mode == OpenStateRepository::pinnedMode)
        detach(tabs->unpin(tab->itemId), "Unpinning the active tab", lcUi);
    else
        detach(tabs->pin(tab->itemId), "Pinning the active tab", lcUi);
}

void HomeController::onTabClosed(qint64 itemId)
{
    if (!m_providers)
        return;
    SelectionNotifier *selection = m_providers->selectionNotifier();
    // Closing a tab other than the active one changes nothing here.
    if (selection->activeItemId() != itemId)
        return;
    selection->setActiveItemId(std::nullopt);
    selection->selectNode(nullptr);
    // Unlike the shortcut, the browser's close also forgets the last active item, so it is not
    // restored at the next start.
    detach(m_providers->sessionManager()->saveLastActiveItemId(std::nullopt), "Forgetting the closed item",
           lcUi);
}

bool HomeController::eventFilter(QObject *watched, QEvent *event)
{
    // Key releases, other events, and all keys before start or while shortcuts are off go on as
    // usual.
    if (event->type() != QEvent::KeyPress || !m_shortcutsEnabled || !m_started)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Exactly Control (either one) and the letter; key repeats fire again.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
        return QObject::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_K:
        Q_EMIT searchRequested();
        // Returning true consumes the press, so the focused field never sees it.
        return true;
    case Qt::Key_W:
        closeActiveTab();
        return true;
    case Qt::Key_P:
        toggleActiveTabPin();
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}
