/*
 * Turns application actions into JSON commands for the browser extension and routes the
 * extension's messages by their type to coroutine handlers. Every handler is started detached
 * through start. announcingEnd wraps it so that messageHandled fires whether it succeeds or
 * throws, and the error still reaches the detach logger. Repository calls inside the handlers are
 * themselves detached, so messageHandled can come before the storage work ends. m_pause sleeps for
 * real unless setRefreshPause replaces it.
 */
#include "bridge/extensionbridge.h"

#include "bridge/messagefields.h"
#include "common/detach.h"
#include "common/logging.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"

#include <QCoroTimer>
#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;
using namespace messagefields;

namespace {

// Gives an object holding only "type"; each caller adds its own fields.
Json command(const char *type)
{
    Json message = Json::object();
    message["type"] = type;
    return message;
}

// A repository deleted while the task waited makes this return without inserting. The nullopt
// argument places the item at the top level, with no group.
QCoro::Task<> insertItem(QPointer<ItemRepository> items, QString url, QString title,
                         std::optional<QString> icon, qint64 workspaceId)
{
    if (!items)
        co_return;
    auto inserting = items->insert(title, url, workspaceId, std::nullopt, icon);
    co_await inserting;
}

} // namespace

ExtensionBridge::ExtensionBridge(WebSocketServer *server, ItemRepository *itemRepo,
                                 OpenStateRepository *openStateRepo, WorkspaceRepository *workspaceRepo,
                                 QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_items(itemRepo)
    , m_openStates(openStateRepo)
    , m_workspaces(workspaceRepo)
    , m_pause([](std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); })
{
    // The server's flag is passed on signal to signal, with no copy kept here.
    connect(m_server, &WebSocketServer::connectionChanged, this, &ExtensionBridge::connectionChanged);
    // Every message the server announces goes to receive.
    connect(m_server, &WebSocketServer::messageReceived, this, &ExtensionBridge::receive);
}

void ExtensionBridge::setRefreshPause(Pause pause)
{
    m_pause = std::move(pause);
}

bool ExtensionBridge::isConnected() const
{
    return m_server->isConnected();
}

// Outbound --------------------------------------------------------------------------------------------

void ExtensionBridge::send(const Json &message)
{
    // Sent with no connection check and no reply awaited.
    m_server->send(message);
}

void ExtensionBridge::sendOpen(const char *type, const Item &item, const QString &workspaceName,
                               const std::optional<QString> &groupColor)
{
    Json message = command(type);
    message["url"] = item.url.toStdString();
    message["workspaceId"] = item.workspaceId;
    message["itemId"] = item.id;
    message["workspaceName"] = workspaceName.toStdString();
    // With no colour, the key is left out instead of being sent as null.
    if (groupColor)
        message["groupColor"] = groupColor->toStdString();
    send(message);
}

void ExtensionBridge::openPreview(const Item &item, const QString &workspaceName,
                                  const std::optional<QString> &groupColor)
{
    sendOpen("open_preview", item, workspaceName, groupColor);
}

void ExtensionBridge::openPermanent(const Item &item, const QString &workspaceName,
                                    const std::optional<QString> &groupColor)
{
    sendOpen("open_permanent", item, workspaceName, groupColor);
}

void ExtensionBridge::focusTab(qint64 itemId)
{
    Json message = command("focus_tab");
    message["itemId"] = itemId;
    send(message);
}

void ExtensionBridge::closeTab(qint64 itemId)
{
    Json message = command("close_tab");
    message["itemId"] = itemId;
    send(message);
}

void ExtensionBridge::navigateTab(qint64 itemId, const QString &url)
{
    Json message = command("navigate_tab");
    message["itemId"] = itemId;
    message["url"] = url.toStdString();
    send(message);
}

void ExtensionBridge::promoteTab(qint64 itemId, qint64 workspaceId)
{
    Json message = command("promote_tab");
    message["itemId"] = itemId;
    message["workspaceId"] = workspaceId;
    send(message);
}

void ExtensionBridge::reorderTabGroups(const QList<qint64> &workspaceIds)
{
    Json message = command("reorder_tab_groups");
    // The ids keep the caller's order; an empty list sends [].
    Json ids = Json::array();
    for (qint64 id : workspaceIds)
        ids.push_back(id);
    message["workspaceIds"] = std::move(ids);
    send(message);
}

void ExtensionBridge::refreshAllTabs()
{
    send(command("refresh_all_tabs"));
}

void ExtensionBridge::pullTabs()
{
    send(command("pull_tabs"));
}

void ExtensionBridge::syncTabs()
{
    send(command("sync_tabs"));
}

// Inbound ---------------------------------------------------------------------------------------------

void ExtensionBridge::receive(const SharedJson &message)
{
    // A message whose "type" is missing or not text is dropped without a messageHandled.
    const std::optional<QString> typeText = textMember(*message, "type");
    if (!typeText)
        return;
    const std::string type = typeText->toStdString();
    // Exact, case-sensitive; the first equal type wins and anything else is ignored unanswered.
    if (type == "tab_closed")
        start("tab_closed", handleTabClosed(message));
    else if (type == "tab_updated")
        start("tab_updated", handleTabUpdated(message));
    else if (type == "add_current_tab")
        start("add_current_tab", handleAddCurrentTab(message));
    else if (type == "extension_connected")
        Q_EMIT messageHandled(u"extension_connected"_s);
    else if (type == "request_refresh")
        start("request_refresh", handleRefresh());
    else if (type == "pull_tabs_response")
        start("pull_tabs_response", handlePullTabsResponse(message));
    else if (type == "sync_tabs_response")
        start("sync_tabs_response", handleSyncTabsResponse(message));
    else if (type == "tabs_reordered")
        start("tabs_reordered", handleTabsReordered(message));
}

void ExtensionBridge::start(const char *type, QCoro::Task<> handler)
{
    // The same name labels the log lines and is carried by messageHandled.
    detach(announcingEnd(std::move(handler), QString::fromLatin1(type)), type, lcBridge);
}

QCoro::Task<> ExtensionBridge::announcingEnd(QCoro::Task<> handler, QString type)
{
    // The bridge may be destroyed while the handler is suspended; the guard stops the emit in that
    // case.
    const QPointer<ExtensionBridge> self(this);
    std::exception_ptr failure;
    try {
        co_await handler;
    } catch (...) {
        // The error is held so the signal goes out first. It is then thrown again for detach to
        // log.
        failure = std::current_exception();
    }
    if (self)
        Q_EMIT self->messageHandled(type);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ExtensionBridge::handleTabClosed(SharedJson message)
{
    // Without an item id, nothing is closed and no tabClosed is emitted.
    const std::optional<qint64> itemId = integerMember(*message, "itemId");
    if (!itemId)
        co_return;
    // Any mode, pinned included: the browser has already closed it.
    detach(m_openStates->close(*itemId), "tab_closed: closing the tab", lcBridge);
    // Emitted as soon as the close has started, not after it has finished.
    Q_EMIT tabClosed(*itemId);
}

QCoro::Task<> ExtensionBridge::handleTabUpdated(SharedJson message)
{
    const std::optional<qint64> itemId = integerMember(*message, "itemId");
    if (!itemId)
        co_return;
    // Either field may be absent; both are passed on as they are.
    const std::optional<QString> url = textMember(*message, "url");
    const std::optional<QString> title = textMember(*message, "title");
    detach(m_items->updateFromBrowser(*itemId, title, url), "tab_updated: storing the tab", lcBridge);
}

QCoro::Task<> ExtensionBridge::handleAddCurrentTab(SharedJson message)
{
    const std::optional<QString> url = textMember(*message, "url");
    const std::optional<QString> title = textMember(*message, "title");
    const std::optional<QString> favIconUrl = textMember(*message, "favIconUrl");
    const std::optional<qint64> workspaceId = integerMember(*message, "workspaceId");
    // Only favIconUrl is optional; a message missing any of the other three is dropped.
    if (!url || !title || !workspaceId)
        co_return;
    // The copy lives in this frame until the callback's task ends: a capturing lambda coroutine reads
    // its captures from the closure, which must outlive the task even if onAddCurrentTab is replaced.
    const AddCurrentTabHandler callback = onAddCurrentTab;
    // With no handler set, the message is dropped.
    if (!callback)
        co_return;
    // Awaited, so messageHandled for this type comes only after the callback's task ends.
    auto adding = callback(*url, *title, favIconUrl, *workspaceId);
    co_await adding;
}

ExtensionBridge::AddCurrentTabHandler insertingItems(ItemRepository *itemRepo)
{
    // The QPointer capture makes a handler that outlives the repository insert nothing.
    return [items = QPointer<ItemRepository>(itemRepo)](QString url, QString title,
                                                        std::optional<QString> icon, qint64 workspaceId) {
        return insertItem(items, std::move(url), std::move(title), std::move(icon), workspaceId);
    };
}
