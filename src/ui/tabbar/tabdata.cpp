/*
 * Turns the published workspace, open-tab and item lists into the rows the tab bar draws.
 * updateTabItems or itemsOfTabs first keep a table of just the items that have an open tab.
 * resolveTabData then groups the open tabs by known workspace, sorts each group and fixes the
 * workspace order. buildTabBarRows last flattens that TabData into header and tab rows for the
 * current collapsed set and active item. The pointer lists in TabData point into its own
 * openStates copy, so that list must not be written to while they are in use.
 */
#include "ui/tabbar/tabdata.h"

#include "bridge/workspacepalette.h"

#include <algorithm>

int tabModeRank(const QString &mode)
{
    // Only two strings get their own rank; every other mode, "permanent" included, falls to 1 and
    // so sorts between pinned and preview tabs.
    if (mode == u"pinned")
        return 0;
    if (mode == u"preview")
        return 2;
    return 1;
}

namespace {

bool shows(const TabItem &tabItem, const Item &item)
{
    return tabItem.title == item.title && tabItem.url == item.url && tabItem.icon == item.icon &&
           tabItem.workspaceId == item.workspaceId && tabItem.groupId == item.groupId;
}

} // namespace

bool updateTabItems(QHash<qint64, TabItem> &tabItems, const QSet<qint64> &wanted, const QList<Item> &items)
{
    bool changed = false;
    QList<qint64> seen;
    seen.reserve(wanted.size());
    for (const Item &item : items) {
        if (!wanted.contains(item.id))
            continue;
        seen.append(item.id);
        const auto known = tabItems.find(item.id);
        // An entry that already shows the same fields is left alone, so an unchanged item neither
        // rewrites the table nor reports a change.
        if (known != tabItems.end() && shows(*known, item))
            continue;
        tabItems.insert(item.id, {item.id, item.workspaceId, item.groupId, item.title, item.url, item.icon});
        changed = true;
    }
    // After the loop each id in seen is a key of tabItems, so a matching size is taken to mean
    // nothing else is left, and the set and removal pass are skipped. Example: keys {1, 3}, wanted
    // {1, 2}, items 1 and 2: 2 is inserted, the size is 3 against 2, and 3 is removed.
    if (tabItems.size() != seen.size()) {
        const QSet<qint64> present(seen.cbegin(), seen.cend());
        // removeIf returns how many entries went; any at all counts as a change.
        changed |= tabItems.removeIf([&](const auto &entry) { return !present.contains(entry.key()); }) > 0;
    }
    return changed;
}

QHash<qint64, TabItem> itemsOfTabs(const QList<OpenState> &openStates, const QList<Item> &items)
{
    QSet<qint64> wanted;
    for (const OpenState &tab : openStates)
        wanted.insert(tab.itemId);
    QHash<qint64, TabItem> tabItems;
    updateTabItems(tabItems, wanted, items);
    return tabItems;
}

TabData resolveTabData(const QList<Workspace> &workspaces, const QList<OpenState> &openStates,
                       QHash<qint64, TabItem> tabItems)
{
    TabData data;
    data.colors.reserve(workspaces.size());
    data.names.reserve(workspaces.size());
    for (qsizetype position = 0; position < workspaces.size(); ++position) {
        const Workspace &workspace = workspaces[position];
        data.colors.insert(workspace.id, workspaceColorAt(position).argb);
        data.names.insert(workspace.id, workspace.name);
    }

    data.openStates = openStates;
    // std::as_const keeps the shared list from detaching here, so the addresses taken are those of
    // the stored elements; they stay valid only while data.openStates is not written to. Tabs of a
    // workspace missing from the list are dropped here.
    for (const OpenState &tab : std::as_const(data.openStates)) {
        if (data.names.contains(tab.workspaceId))
            data.tabsByWorkspace[tab.workspaceId].append(&tab);
    }
    for (QList<const OpenState *> &tabs : data.tabsByWorkspace) {
        // Stable, so that equal tabs keep the list order and rows do not swap between deliveries.
        std::stable_sort(tabs.begin(), tabs.end(), [](const OpenState *a, const OpenState *b) {
            const int rankA = tabModeRank(a->mode);
            const int rankB = tabModeRank(b->mode);
            // Rank first, then sortOrder: a pinned tab with sortOrder 5 still comes before a
            // permanent one with sortOrder 1.
            return rankA != rankB ? rankA < rankB : a->sortOrder < b->sortOrder;
        });
    }

    // QHash keeps no stable order, so the order is taken from the workspace list, keeping only
    // workspaces that received a tab.
    for (const Workspace &workspace : workspaces) {
        if (data.tabsByWorkspace.contains(workspace.id))
            data.workspaceOrder.append(workspace.id);
    }
    data.items = std::move(tabItems);
    return data;
}

QList<TabBarRow> buildTabBarRows(const TabData &data, const QList<qint64> &collapsed,
                                 std::optional<qint64> activeItemId)
{
    QList<TabBarRow> rows;
    // One row per open tab plus one header per workspace is an upper bound, since collapsed
    // workspaces and unknown items add fewer rows.
    rows.reserve(data.openStates.size() + data.workspaceOrder.size());
    for (const qint64 workspaceId : data.workspaceOrder) {
        const QList<const OpenState *> &tabs = data.tabsByWorkspace[workspaceId];
        TabBarRow header;
        header.kind = TabBarRow::WorkspaceHeader;
        header.workspaceId = workspaceId;
        header.workspaceName = data.names.value(workspaceId);
        header.color = data.colors.value(workspaceId);
        header.collapsed = collapsed.contains(workspaceId);
        // Counts every tab of the workspace, including those skipped below for an unknown item and
        // those hidden by collapsing.
        header.tabCount = int(tabs.size());
        rows.append(header);
        if (header.collapsed)
            continue;
        for (const OpenState *tab : tabs) {
            const auto item = data.items.constFind(tab->itemId);
            if (item == data.items.constEnd())
                continue;
            TabBarRow row;
            row.kind = TabBarRow::Tab;
            row.workspaceId = workspaceId;
            row.workspaceName = header.workspaceName;
            row.color = header.color;
            row.tabId = tab->id;
            row.itemId = tab->itemId;
            row.title = item->title.isEmpty() ? item->url : item->title;
            row.iconUrl = item->icon.value_or(QString());
            row.mode = tab->mode;
            // An empty activeItemId never equals a value, so no row is active then.
            row.active = activeItemId == tab->itemId;
            rows.append(std::move(row));
        }
    }
    return rows;
}
