#pragma once

#include "bridge/websocketserver.h"
#include "common/json.h"
#include "store/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ItemRepository;
class OpenStateRepository;
class WorkspaceRepository;

// The application's side of the conversation with the browser extension. Commands go out through the
// local server without waiting for any answer (and are lost while no extension is connected); the
// extension's messages, announced by the server, are dispatched by their "type" to the repositories,
// to onAddCurrentTab and to tabClosed.
// Tab-list reconciliation (refresh, pull, sync, reorder) lives in tabsync.cpp.
class ExtensionBridge : public QObject
{
    Q_OBJECT

public:
    // The pause between two tabs re-sent on "request_refresh".
    static constexpr std::chrono::milliseconds kRefreshPause{100};

    // Waits for the given time; replaceable so that tests need not sleep.
    using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // The browser asks to save its current tab: url, title, icon URL or nothing, workspace id.
    using AddCurrentTabHandler = std::function<QCoro::Task<>(
        QString url, QString title, std::optional<QString> favIconUrl, qint64 workspaceId)>;

    ExtensionBridge(WebSocketServer *server, ItemRepository *itemRepo, OpenStateRepository *openStateRepo,
                    WorkspaceRepository *workspaceRepo, QObject *parent = nullptr);

    // Started, not awaited, for every "add_current_tab" that carries a URL, a title and a workspace.
    AddCurrentTabHandler onAddCurrentTab;

    void setRefreshPause(Pause pause);

    // Outbound commands. groupColor is a workspace colour name (workspacepalette.h); workspaceName is ""
    // when the caller does not know the workspace.
    void openPreview(const Item &item, const QString &workspaceName,
                     const std::optional<QString> &groupColor);
    void openPermanent(const Item &item, const QString &workspaceName,
                       const std::optional<QString> &groupColor);
    void focusTab(qint64 itemId);
    void closeTab(qint64 itemId);
    void navigateTab(qint64 itemId, const QString &url);
    void promoteTab(qint64 itemId, qint64 workspaceId);
    void reorderTabGroups(const QList<qint64> &workspaceIds);
    void refreshAllTabs();
    void pullTabs();
    void syncTabs();

    // Whether an extension is connected now; connectionChanged carries the server's flags.
    [[nodiscard]] bool isConnected() const;

Q_SIGNALS:
    void connectionChanged(bool connected);
    // Every "tab_closed", after its tab's removal was started.
    void tabClosed(qint64 itemId);
    // The handler of an inbound message of this type has finished, successfully or not.
    void messageHandled(const QString &type);

private:
    // The dispatcher: starts the message's handler and returns at once; a handler's errors are logged
    // (kelvra.bridge), never answered. The server spreads bursts over turns of the loop.
    void receive(const SharedJson &message);
    void start(const char *type, QCoro::Task<> handler);
    QCoro::Task<> announcingEnd(QCoro::Task<> handler, QString type);

    QCoro::Task<> handleTabClosed(SharedJson message);
    QCoro::Task<> handleTabUpdated(SharedJson message);
    QCoro::Task<> handleAddCurrentTab(SharedJson message);
    QCoro::Task<> handleRefresh();
    QCoro::Task<> handlePullTabsResponse(SharedJson message);
    QCoro::Task<> handleSyncTabsResponse(SharedJson message);
    QCoro::Task<> handleTabsReordered(SharedJson message);

    void sendOpen(const char *type, const Item &item, const QString &workspaceName,
                  const std::optional<QString> &groupColor);
    void send(const Json &message);

    WebSocketServer *m_server;
    ItemRepository *m_items;
    OpenStateRepository *m_openStates;
    WorkspaceRepository *m_workspaces;
    Pause m_pause;
};

// The onAddCurrentTab of the application: inserts the tab as a new item at the top level (no group)
// of the workspace, with the tab's icon URL as its icon.
[[nodiscard]] ExtensionBridge::AddCurrentTabHandler insertingItems(ItemRepository *itemRepo);
