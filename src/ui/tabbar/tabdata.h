#pragma once

#include "store/records.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the bar needs of an item: what a tab shows and what a tap selects.
struct TabItem {
    qint64 id = 0;
    qint64 workspaceId = 0;
    std::optional<qint64> groupId{};
    QString title{};
    QString url{};
    std::optional<QString> icon{};

    bool operator==(const TabItem &) const = default;
};

// What the tab bar draws, resolved from the three lists the holders publish.
struct TabData {
    // Workspace id → ARGB of its palette colour (position in the workspace list, modulo 8).
    QHash<qint64, quint32> colors;
    QHash<qint64, QString> names;
    // The workspaces that have at least one open tab, in workspace-list order.
    QList<qint64> workspaceOrder;
    // The open tabs it was resolved from; tabsByWorkspace points into this list.
    QList<OpenState> openStates;
    // Workspace id → its open tabs: pinned, permanent, preview, each by sort order. Tabs of unknown
    // items are kept here, so that they count, and skipped when drawn.
    QHash<qint64, QList<const OpenState *>> tabsByWorkspace;
    // Item id → item, for the items that have an open tab.
    QHash<qint64, TabItem> items;
};

// One row of the tab bar: a workspace's header, or one of its tabs.
struct TabBarRow {
    enum Kind { WorkspaceHeader, Tab };

    Kind kind = WorkspaceHeader;
    qint64 workspaceId = 0;
    QString workspaceName;
    quint32 color = 0;
    bool collapsed = false; // headers
    int tabCount = 0;       // headers: every open tab of the workspace, drawn or not
    qint64 tabId = 0;       // tabs: the open tab's own id, which tells rows apart
    qint64 itemId = 0;
    QString title; // the item's title, or its URL when the title is empty
    QString iconUrl;
    QString mode;
    bool active = false;

    bool operator==(const TabBarRow &) const = default;
};

// "pinned" 0, "permanent" 1, "preview" 2, anything else 1.
[[nodiscard]] int tabModeRank(const QString &mode);

// Brings `tabItems` in step with the item list for the item ids in `wanted`, in one pass and in place
// (a new item list of which only a few records changed costs no new table). True when anything
// changed.
bool updateTabItems(QHash<qint64, TabItem> &tabItems, const QSet<qint64> &wanted, const QList<Item> &items);
// The same, from nothing.
[[nodiscard]] QHash<qint64, TabItem> itemsOfTabs(const QList<OpenState> &openStates,
                                                 const QList<Item> &items);

// Tabs whose workspace is not in the list are left out entirely.
[[nodiscard]] TabData resolveTabData(const QList<Workspace> &workspaces, const QList<OpenState> &openStates,
                                     QHash<qint64, TabItem> tabItems);

// For each workspace in order, its header followed, unless collapsed, by its tabs whose item is known.
[[nodiscard]] QList<TabBarRow> buildTabBarRows(const TabData &data, const QList<qint64> &collapsed,
                                               std::optional<qint64> activeItemId);
