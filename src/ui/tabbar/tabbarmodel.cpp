/*
 * Keeps a flat list model of workspace headers and tab rows in step with the registry's holders,
 * and turns actions on the bar into holder, repository and extension-bridge calls. Holder signals
 * reach the on…Changed slots, which refresh the tab items when needed and call redraw. Redraw
 * resolves the data, builds the wanted rows and hands them to applyRows, which patches m_rows with
 * the removals, moves, insertions and value changes that planRowPatch plans. Selection and hover
 * changes skip the rebuild and update one role. Per-tab hover and click records outlive redraws
 * until their tab row is gone.
 */
#include "ui/tabbar/tabbarmodel.h"

#include "bridge/extensionbridge.h"
#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "state/activeworkspacenotifier.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/openstaterepository.h"
#include "tree/treenode.h"
#include "ui/tabbar/rowpatch.h"

#include <QColor>

#include <algorithm>

using namespace std::chrono;

namespace {

// The mode strings that Row::mode is compared with; any other mode reads as neither pinned nor
// preview.
const QString pinnedMode = QStringLiteral("pinned");
const QString previewMode = QStringLiteral("preview");

// Builds the node that selection takes for a tab's item: its name falls back to the URL when the
// title is empty, and its parent is the item's group.
TreeNodePtr itemNode(const TabItem &item)
{
    auto node = std::make_shared<TreeNode>();
    node->id = item.id;
    node->type = TreeNodeType::item;
    node->name = item.title.isEmpty() ? item.url : item.title;
    node->icon = item.icon;
    node->url = item.url;
    node->workspaceId = item.workspaceId;
    node->parentId = item.groupId;
    return node;
}

} // namespace

// The default clock reads the steady clock in milliseconds; only differences between readings are
// used, to time double clicks.
TabBarModel::TabBarModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_clock([] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()); })
{}

TabBarModel::~TabBarModel() = default;

void TabBarModel::setProviders(AppProviders *providers)
{
    // Setting the same registry again leaves the connections and rows untouched.
    if (m_providers == providers)
        return;
    // Every connection to the previous registry's holders is dropped first, so an old holder can
    // no longer redraw this bar.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_providers = providers;
    m_itemIdsPicked.clear(); // searched in another registry's list
    Q_EMIT providersChanged();
    // Without a registry the rows go to zero in one reset, then the per-tab state is cleared;
    // empty is signalled only if it was false.
    if (!providers) {
        beginResetModel();
        m_rows.clear();
        endResetModel();
        m_data = {};
        m_tabItems.clear();
        m_tabItemIds.clear();
        m_hovered.clear();
        m_lastClick.clear();
        if (!m_empty) {
            m_empty = true;
            Q_EMIT emptyChanged();
        }
        return;
    }

    // Without a session manager, the collapsed set kept from before stays.
    if (SessionManager *settings = providers->sessionManager())
        m_collapsed = settings->collapsedTabGroups();
    // Workspace changes need only a redraw; item and open-state changes first refresh the tab
    // items; selection changes touch only the active flags.
    m_connections = {
        connect(providers->workspacesNotifier(), &WorkspacesNotifier::changed, this, &TabBarModel::redraw),
        connect(providers->itemsNotifier(), &ItemsNotifier::changed, this, &TabBarModel::onItemsChanged),
        connect(providers->openStatesNotifier(), &OpenStatesNotifier::changed, this,
                &TabBarModel::onOpenStatesChanged),
        connect(providers->selectionNotifier(), &SelectionNotifier::changed, this,
                &TabBarModel::onSelectionChanged),
    };
    // Read before the first redraw, so that the redraw marks the right tab active.
    m_activeItemId = providers->selectionNotifier()->activeItemId();
    onOpenStatesChanged();
}

void TabBarModel::onItemsChanged()
{
    // When the holder names what changed and none of it touches the items searched for, the items
    // found for the tabs still stand; otherwise the new list is searched again.
    const ListDelta &delta = m_providers->itemsNotifier()->lastChange();
    const auto touched = [this](const QList<qint64> &ids) {
        return std::any_of(ids.cbegin(), ids.cend(),
                           [this](qint64 id) { return m_itemIdsPicked.contains(id); });
    };
    if (delta.reset || touched(delta.inserted) || touched(delta.updated) || touched(delta.removed))
        m_itemIdsPicked.clear();
    if (pickTabItems())
        redraw();
}

void TabBarModel::onOpenStatesChanged()
{
    // Rebuilt from scratch so that closed tabs drop out. The redraw runs even when no item
    // changed, because tab order, modes or membership can change on their own.
    m_tabItemIds.clear();
    for (const OpenState &tab : m_providers->openStatesNotifier()->openStates())
        m_tabItemIds.insert(tab.itemId);
    pickTabItems();
    redraw();
}

void TabBarModel::onSelectionChanged()
{
    const std::optional<qint64> active = m_providers->selectionNotifier()->activeItemId();
    // An unchanged active item sends nothing.
    if (active == m_activeItemId)
        return;
    const std::optional<qint64> previous = std::exchange(m_activeItemId, active);
    // Only the rows of the previous and the new active item change, so their ActiveRole is patched
    // in place with no rebuild.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.kind != Row::Tab || (row.itemId != previous && row.itemId != active))
            continue;
        row.active = row.itemId == active;
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, {ActiveRole});
    }
}

bool TabBarModel::pickTabItems()
{
    // The current item list was already searched for these ids.
    if (m_itemIdsPicked.contains(m_tabItemIds))
        return false;
    // Example: tabs {1, 4} after a search for {1, 2, 3} fail the containment test, so the list is
    // searched for {1, 4}; a later tab set {1} is then skipped, being contained in {1, 4}.
    m_itemIdsPicked = m_tabItemIds;
    // The result of updateTabItems decides whether onItemsChanged redraws.
    return updateTabItems(m_tabItems, m_tabItemIds, m_providers->itemsNotifier()->items());
}

void TabBarModel::redraw()
{
    // toggleCollapsed reaches here with no registry too; there is then nothing to read.
    if (!m_providers)
        return;
    const QList<OpenState> &tabs = m_providers->openStatesNotifier()->openStates();
    m_data = resolveTabData(m_providers->workspacesNotifier()->workspaces(), tabs, m_tabItems);
    applyRows(buildTabBarRows(m_data, m_collapsed, m_activeItemId));
    forgetGoneTabs();
    // Emptiness follows the open tabs, not the rows: a bar whose workspaces are all collapsed
    // still shows headers and is not empty.
    if (m_empty != tabs.isEmpty()) {
        m_empty = tabs.isEmpty();
        Q_EMIT emptyChanged();
    }
}

void TabBarModel::applyRows(QList<Row> next)
{
    // A key pairs the row kind with the open tab's id or the workspace id, so a header and a tab
    // sharing a number stay apart, and a row whose values change keeps its key.
    auto keysOf = [](const QList<Row> &rows) {
        QList<RowKey> keys;
        keys.reserve(rows.size());
        for (const Row &row : rows)
            keys.append({row.kind, row.kind == Row::Tab ? row.tabId : row.workspaceId});
        return keys;
    };
    const RowPatch patch = planRowPatch(keysOf(m_rows), keysOf(next));
    // Past kMaxMoves separate moves, one reset replaces the long run of move signals.
    if (patch.moves.size() > kMaxMoves) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }

    // Example: removals of old rows 1–2 and 5 arrive as {5,1} then {1,2}, so cutting row 5 first
    // leaves rows 1–2 in place.
    for (const RowPatch::Range &removal : patch.removals) {
        beginRemoveRows({}, int(removal.first), int(removal.first + removal.count - 1));
        m_rows.remove(removal.first, removal.count);
        endRemoveRows();
    }
    for (const RowPatch::Move &move : patch.moves) {
        // The rotation is the one sortingMoves applied to its targets, so m_rows follows the plan.
        // Example: from 0, count 2, to 5 on a b c d e f gives c d e a b f, the block landing
        // before f, old row 5.
        beginMoveRows({}, int(move.from), int(move.from + move.count - 1), {}, int(move.to));
        const auto first = m_rows.begin();
        if (move.to > move.from)
            std::rotate(first + move.from, first + move.from + move.count, first + move.to);
        else
            std::rotate(first + move.to, first + move.from, first + move.from + move.count);
        endMoveRows();
    }
    // Insertions come in ascending new positions, so each index is already final: blank rows go
    // in, then are filled from next at the same indexes.
    for (const RowPatch::Range &insertion : patch.insertions) {
        beginInsertRows({}, int(insertion.first), int(insertion.first + insertion.count - 1));
        m_rows.insert(insertion.first, insertion.count, Row{});
        std::copy(next.cbegin() + insertion.first, next.cbegin() + insertion.first + insertion.count,
                  m_rows.begin() + insertion.first);
        endInsertRows();
    }

    // The rows now stand in their new order; what remains are changed values, sent in runs.
    for (qsizetype i = 0; i < m_rows.size();) {
        // The keys now match next row for row. Example: differences at rows 2, 3 and 5 send
        // dataChanged for 2–3, then for 5, naming no roles, so every role is read again.
        if (m_rows[i] == next[i]) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < m_rows.size() && !(m_rows[end] == next[end])) {
            m_rows[end] = next[end];
            ++end;
        }
        Q_EMIT dataChanged(index(int(i)), index(int(end - 1)));
        i = end;
    }
}

void TabBarModel::forgetGoneTabs()
{
    // Nothing to drop when no tab is hovered and no click is waiting.
    if (m_hovered.isEmpty() && m_lastClick.isEmpty())
        return;
    // Tabs hidden in a collapsed workspace have no row, so their hover and click records go too.
    QSet<qint64> shown;
    for (const Row &row : std::as_const(m_rows)) {
        if (row.kind == Row::Tab)
            shown.insert(row.itemId);
    }
    m_hovered.intersect(shown);
    m_lastClick.removeIf([&](const auto &entry) { return !shown.contains(entry.key()); });
}

// The pointer points into m_rows and holds only until the rows next change.
const TabBarModel::Row *TabBarModel::tabRow(qint64 itemId) const
{
    for (const Row &row : m_rows) {
        if (row.kind == Row::Tab && row.itemId == itemId)
            return &row;
    }
    return nullptr;
}

// Every tab row showing the item is notified, not only the first.
void TabBarModel::emitRowChanged(qint64 itemId, const QList<int> &roles)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].kind == Row::Tab && m_rows[i].itemId == itemId)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
}

int TabBarModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TabBarModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes, or ones with a parent, read as an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return row.kind;
    case WorkspaceIdRole:
        return row.workspaceId;
    case WorkspaceNameRole:
        return row.workspaceName;
    case ColorRole:
        return QColor::fromRgba(row.color);
    case CollapsedRole:
        return row.collapsed;
    case TabCountRole:
        return row.tabCount;
    case ItemIdRole:
        return row.itemId;
    case TitleRole:
    // On tabs this shows the title, on headers the workspace name.
    case Qt::DisplayRole:
        return row.kind == Row::Tab ? row.title : row.workspaceName;
    case IconUrlRole:
        return row.iconUrl;
    case PinnedRole:
        return row.mode == pinnedMode;
    case PreviewRole:
        return row.mode == previewMode;
    case ActiveRole:
        return row.active;
    case HoveredRole:
        // Headers never report hover, even when their number matches a hovered item id.
        return row.kind == Row::Tab && m_hovered.contains(row.itemId);
    default:
        return {};
    }
}

QHash<int, QByteArray> TabBarModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {WorkspaceIdRole, "workspaceId"},
        {WorkspaceNameRole, "workspaceName"},
        {ColorRole, "workspaceColor"},
        {CollapsedRole, "collapsed"},
        {TabCountRole, "tabCount"},
        {ItemIdRole, "itemId"},
        {TitleRole, "title"},
        {IconUrlRole, "iconUrl"},
        {PinnedRole, "pinned"},
        {PreviewRole, "preview"},
        {ActiveRole, "active"},
        {HoveredRole, "hovered"},
    };
}

void TabBarModel::click(qint64 itemId)
{
    const Row *row = tabRow(itemId);
    // Clicks on ids with no tab row, or made with no registry, do nothing.
    if (!row || !m_providers)
        return;
    // An id missing from the resolved data yields a default TabItem.
    const TabItem item = m_data.items.value(itemId);
    // The mode is copied now because the row pointer holds only until the rows change.
    const QString mode = row->mode;
    const milliseconds now = m_clock();
    // Only a click younger than the interval can pair up; older records are of no further use.
    m_lastClick.removeIf([&](const auto &entry) { return now - entry.value() >= kDoubleClickInterval; });
    // Example with 150 ms: a click at 1000 records 1000; one at 1100 finds it, removes it and
    // double-taps; a third at 1200 finds no record and taps. Had the second come at 1200, the
    // record would be pruned and it would tap.
    if (m_lastClick.remove(itemId)) {
        // The first click of the pair has already tapped; the second adds only the double-tap
        // action.
        detach(onTabDoubleTap(item, mode), "Promoting a tab", lcUi);
    } else {
        m_lastClick.insert(itemId, now);
        onTabTap(item);
    }
}

void TabBarModel::onTabTap(const TabItem &item)
{
    // Tapping also switches to the tab's workspace and selects its item node, then saves the item
    // as the last active one.
    m_providers->activeWorkspaceNotifier()->set(item.workspaceId);
    SelectionNotifier *selection = m_providers->selectionNotifier();
    selection->setActiveItemId(item.id);
    selection->selectNode(itemNode(item));
    if (SessionManager *settings = m_providers->sessionManager())
        detach(settings->saveLastActiveItemId(item.id), "Saving the last active item", lcUi);
}

QCoro::Task<> TabBarModel::onTabDoubleTap(TabItem item, QString mode)
{
    // Only preview tabs are promoted; on other tabs a double click does no more than its first
    // tap.
    if (mode != previewMode)
        co_return;
    // The coroutine can outlive the model, so a guarded pointer is checked after the await; item
    // and mode are taken by value for the same reason.
    QPointer self(this);
    auto promoting = m_providers->databaseProvider()->openStateRepo->promoteToPermament(item.id);
    co_await std::move(promoting);
    // The browser hears of it only while this bar is still shown.
    if (!self || !m_providers)
        co_return;
    // Without an extension bridge, only the repository call takes effect.
    if (ExtensionBridge *bridge = m_providers->extensionBridge())
        bridge->promoteTab(item.id, item.workspaceId);
}

void TabBarModel::closeTab(qint64 itemId)
{
    const Row *row = tabRow(itemId);
    // Pinned tabs ignore close requests; whether the tab was active is read from its row before
    // the close starts.
    if (!row || !m_providers || row->mode == pinnedMode)
        return;
    // The coroutine is static and gets the registry as a guarded pointer, so it never touches this
    // model after its await.
    detach(onTabClose(m_providers, itemId, row->active), "Closing a tab", lcUi);
}

QCoro::Task<> TabBarModel::onTabClose(QPointer<AppProviders> providers, qint64 itemId, bool wasActive)
{
    // The caller checked the registry, so it is used here before the await without a test.
    auto closing = providers->databaseProvider()->openStateRepo->close(itemId);
    co_await std::move(closing);
    // The close goes on even when the bar has been replaced meanwhile; only the registry must remain.
    if (!providers)
        co_return;
    if (ExtensionBridge *bridge = providers->extensionBridge())
        bridge->closeTab(itemId);
    // Only closing the active tab clears the selection and the saved last active item.
    if (!wasActive)
        co_return;
    SelectionNotifier *selection = providers->selectionNotifier();
    selection->setActiveItemId(std::nullopt);
    selection->selectNode(nullptr);
    if (SessionManager *settings = providers->sessionManager())
        detach(settings->saveLastActiveItemId(std::nullopt), "Forgetting the last active item", lcUi);
}

void TabBarModel::toggleCollapsed(qint64 workspaceId)
{
    // removeOne reports whether the id was present: present ids leave, absent ones are appended,
    // so insertion order is what gets saved.
    if (!m_collapsed.removeOne(workspaceId))
        m_collapsed.append(workspaceId);
    // With no registry the redraw returns at once; the toggle is kept but not saved.
    redraw();
    if (SessionManager *settings = m_providers ? m_providers->sessionManager() : nullptr)
        detach(settings->saveCollapsedTabGroups(m_collapsed), "Saving the collapsed tab groups", lcUi);
}

void TabBarModel::setHovered(qint64 itemId, bool hovered)
{
    // Hover on items with no tab row is ignored, so records exist only for drawn tabs until
    // forgetGoneTabs trims them.
    if (!tabRow(itemId))
        return;
    // A repeated report sends no signal.
    if (hovered == m_hovered.contains(itemId))
        return;
    if (hovered)
        m_hovered.insert(itemId);
    else
        m_hovered.remove(itemId);
    // Only HoveredRole is announced, on each row of the item.
    emitRowChanged(itemId, {HoveredRole});
}
