/*
 * Keeps the flat, display-ordered row list of the workspace tree in step with the three stored
 * lists and with expansion. A list change calls scheduleRebuild, which folds bursts into one pass
 * and posts rebuild. Rebuild waits on the barrier, snapshots the lists, current rows, states and
 * expanded keys, and runs computeRows on the single worker thread. Apply then replays the returned
 * removals, inserts and moves on the model, swaps in the new rows, roots and states, and sends
 * dataChanged for changed ranges. Row edits made on this thread (toggle, scheduled expansions)
 * bump m_version, so a rebuild computed from older rows is dropped and redone, and they go through
 * mutableRows so the worker's snapshot is never written.
 */
#include "ui/tree/treerowsmodel.h"

#include "bridge/workspacepalette.h"
#include "common/detach.h"
#include "common/logging.h"
#include "common/release.h"
#include "settings/sessionmanager.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"

#include <QColor>
#include <QCoroFuture>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Height per node kind; the value after the switch covers a value outside the enum.
int rowHeight(TreeNodeType type)
{
    switch (type) {
    case TreeNodeType::workspace:
        return 52;
    case TreeNodeType::group:
    case TreeNodeType::item:
        return 32;
    case TreeNodeType::placeholder:
        return 28;
    case TreeNodeType::dropZone:
        return 10;
    }
    return 32;
}

// The names EditModeRole hands to delegates, the same names editModeFromName reads back; the
// fallback covers a value outside the enum.
QString editModeName(TreeRowsModel::EditMode mode)
{
    switch (mode) {
    case TreeRowsModel::EditMode::none:
        return u"none"_s;
    case TreeRowsModel::EditMode::rename:
        return u"rename"_s;
    case TreeRowsModel::EditMode::addItem:
        return u"addItem"_s;
    case TreeRowsModel::EditMode::addGroup:
        return u"addGroup"_s;
    }
    return u"none"_s;
}

// Icons come from pages and from other devices: only web and inline images are loaded.
QUrl iconSource(const TreeNode &node)
{
    // Only item rows with a non-empty icon are considered; any other scheme, such as a file or
    // relative address, gives an empty URL.
    if (node.type != TreeNodeType::item || !node.icon || node.icon->isEmpty())
        return {};
    const QUrl url(*node.icon);
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"https" || scheme == u"data")
        return url;
    return {};
}

// Monotonic time, so the retry window of a failed icon does not jump when the wall clock is set.
qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs fn on a later pass of the event loop; the context ties it to that object, so it is dropped
// if the object is destroyed first.
void afterNextFrame(QObject *context, std::function<void()> fn)
{
    QTimer::singleShot(0, context, std::move(fn));
}

} // namespace

TreeRowsModel::TreeRowsModel(WorkspacesNotifier *workspaces, GroupsNotifier *groups, ItemsNotifier *items,
                             SelectionNotifier *selection, SessionManager *session, QObject *parent)
    : QAbstractListModel(parent)
    , m_workspaces(workspaces)
    , m_groups(groups)
    , m_items(items)
    , m_selection(selection)
    , m_session(session)
    , m_rows(std::make_shared<TreeRows>())
    , m_now(&steadyMilliseconds)
    , m_afterFrame(&afterNextFrame)
{
    // One worker thread: computations and the releases handed to it run one at a time in
    // submission order, and a negative expiry keeps the thread from being torn down between
    // rebuilds.
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
    // A null list is not connected, and rebuild then leaves that list of its input unset.
    for (ListNotifierBase *list : std::initializer_list<ListNotifierBase *>{workspaces, groups, items}) {
        if (list)
            connect(list, &ListNotifierBase::changed, this, &TreeRowsModel::scheduleRebuild);
    }
    if (m_selection)
        connect(m_selection, &SelectionNotifier::changed, this, &TreeRowsModel::onSelectionChanged);
    // Records the selection before any row exists, so the first later change also redraws the rows
    // that lose it.
    onSelectionChanged();
    // The first build is posted like any other; isBuilt stays false until it is applied.
    scheduleRebuild();
}

TreeRowsModel::~TreeRowsModel()
{
    *m_alive = false;
    // Blocks until the worker has finished its queued computations and releases, which hold shared
    // rows and lists.
    m_worker.waitForDone();
}

int TreeRowsModel::rowCount(const QModelIndex &parent) const
{
    // Flat list: only the invalid root parent has rows.
    return parent.isValid() ? 0 : int(m_rows->size());
}

QHash<int, QByteArray> TreeRowsModel::roleNames() const
{
    return {
        {KeyRole, "key"},
        {KindRole, "kind"},
        {NodeIdRole, "nodeId"},
        {DepthRole, "depth"},
        {NameRole, "name"},
        {IconSourceRole, "iconSource"},
        {IsExpandedRole, "isExpanded"},
        {HasChildrenRole, "hasChildren"},
        {IsSelectedRole, "isSelected"},
        {IsMultiSelectedRole, "isMultiSelected"},
        {HasWorkspaceColorRole, "hasWorkspaceColor"},
        {WorkspaceColorRole, "workspaceColor"},
        {RowHeightRole, "rowHeight"},
        {IsHoveredRole, "isHovered"},
        {EditModeRole, "editMode"},
        {EditTextRole, "editText"},
        {IsSubmittingRole, "isSubmitting"},
        {DropIndicatorRole, "dropIndicator"},
        {IsDraggedRole, "isDragged"},
        {TreeStateRole, "treeState"},
    };
}

QVariant TreeRowsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another model or out of range, so the row lookup below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TreeRow &row = (*m_rows)[size_t(index.row())];
    const TreeNode &node = *row.node;
    switch (Role(role)) {
    case KeyRole:
        return node.uniqueKey();
    case KindRole:
        return typeName(node.type);
    case NodeIdRole:
        return node.id;
    case DepthRole:
        return row.depth;
    case NameRole:
        // Example: a group with an empty name shows as Untitled, while a drop zone keeps its empty
        // name.
        return node.name.isEmpty() && node.type != TreeNodeType::dropZone ? u"Untitled"_s : node.name;
    case IconSourceRole:
        return iconSourceOf(node);
    case IsExpandedRole:
        return row.expanded;
    case HasChildrenRole:
        return !node.children.isEmpty();
    case IsSelectedRole:
        // Both kind and id must match the selected node, so a group and an item with the same id
        // are told apart.
        return m_selection && m_selection->selectedNode() && m_selection->selectedNode()->type == node.type &&
               m_selection->selectedNode()->id == node.id;
    case IsMultiSelectedRole:
        // Only item rows can be multi-selected; the set holds item ids.
        return m_selection && node.type == TreeNodeType::item &&
               m_selection->multiSelectedIds().contains(node.id);
    case HasWorkspaceColorRole:
        return row.colorIndex >= 0;
    case WorkspaceColorRole:
        // A negative colour index means no colour, and an invalid QColor is returned.
        return row.colorIndex >= 0 ? QColor::fromRgba(workspaceColorAt(row.colorIndex).argb) : QColor();
    case RowHeightRole:
        return rowHeight(node.type);
    case TreeStateRole:
        return QVariant::fromValue(parent());
    default:
        break;
    }
    // Roles from IsHoveredRole on read the row's tile; a key without a tile reads as a default
    // TileState.
    if (role >= IsHoveredRole) {
        const auto it = m_tiles.constFind(node.uniqueKey());
        const TileState tile = it == m_tiles.constEnd() ? TileState() : *it;
        switch (Role(role)) {
        case IsHoveredRole:
            return tile.hovered;
        case EditModeRole:
            return editModeName(tile.editMode);
        case EditTextRole:
            return tile.editText;
        case IsSubmittingRole:
            return tile.submitting;
        case DropIndicatorRole:
            return tile.dropIndicator;
        case IsDraggedRole:
            return m_draggedKeys.contains(node.uniqueKey());
        default:
            break;
        }
    }
    return {};
}

QUrl TreeRowsModel::iconSourceOf(const TreeNode &node) const
{
    QUrl url = iconSource(node);
    // Fast path when nothing has failed or the node has no icon.
    if (m_failedIcons.isEmpty() || url.isEmpty())
        return url;
    const auto failed = m_failedIcons.constFind(url);
    // Example: an address that failed at t = 1000 ms is withheld until t = 1000 + kIconRetryMs =
    // 601000 ms, then offered again.
    return failed != m_failedIcons.constEnd() && m_now() - *failed < kIconRetryMs ? QUrl() : url;
}

void TreeRowsModel::iconFailed(const QUrl &url)
{
    // Rows already showing it keep their globe; new rows and rebound delegates ask for nothing.
    if (!url.isEmpty())
        m_failedIcons.insert(url, m_now());
}

TreeNodePtr TreeRowsModel::findNode(const QString &uniqueKey) const
{
    // A key that does not parse, or is not in the tree's states, is rejected before any search.
    const std::optional<RowKey> key = rowKeyFromUniqueKey(uniqueKey);
    if (!key || !m_states.contains(*key))
        return {};
    if (const int row = rowOf(uniqueKey); row >= 0)
        return (*m_rows)[size_t(row)].node;
    // Inside a collapsed row: look through the tree.
    std::vector<const TreeNodePtr *> stack;
    // Depth-first walk with a stack of pointers into the roots, so no shared pointer is copied
    // until a match is returned.
    for (const TreeNodePtr &root : m_roots)
        stack.push_back(&root);
    while (!stack.empty()) {
        const TreeNodePtr &node = *stack.back();
        stack.pop_back();
        // The kind is compared as the node type's numeric value, as RowKey stores it.
        if (node->id == key->id && quint8(node->type) == key->kind)
            return node;
        for (const TreeNodePtr &child : node->children)
            stack.push_back(&child);
    }
    return {};
}

int TreeRowsModel::rowOf(const QString &uniqueKey, int hint) const
{
    const std::optional<RowKey> key = rowKeyFromUniqueKey(uniqueKey);
    if (!key)
        return -1;
    const TreeRows &rows = *m_rows;
    auto matches = [&](const TreeRow &row) {
        // A group's placeholder has a key kind of its own; its text key is the plain placeholder one.
        const quint8 kind =
            row.key.kind == RowKey::groupPlaceholderKind ? quint8(TreeNodeType::placeholder) : row.key.kind;
        return row.key.id == key->id && kind == key->kind;
    };
    // The hint is checked only when in range; a miss falls back to a linear scan. Example: hint 4
    // with the key at row 6 scans and returns 6.
    if (hint >= 0 && hint < int(rows.size()) && matches(rows[size_t(hint)]))
        return hint;
    const auto it = std::find_if(rows.cbegin(), rows.cend(), matches);
    return it == rows.cend() ? -1 : int(it - rows.cbegin());
}

bool TreeRowsModel::isExpanded(const QString &uniqueKey) const
{
    const std::optional<RowKey> key = rowKeyFromUniqueKey(uniqueKey);
    // An unknown key, or one with no expanded state, reads false through the default state.
    return key && m_states.value(*key).expanded;
}

void TreeRowsModel::toggle(const QString &uniqueKey)
{
    const std::optional<RowKey> key = rowKeyFromUniqueKey(uniqueKey);
    if (!key)
        return;
    const auto state = m_states.find(*key);
    // Keys outside the tree and rows whose node had no children cannot be toggled.
    if (state == m_states.end() || !state->hadChildren)
        return;
    // The saved list holds text keys; toggling adds or removes this one.
    if (m_expandedKeys.contains(uniqueKey))
        m_expandedKeys.removeAll(uniqueKey);
    else
        m_expandedKeys.append(uniqueKey);
    state->expanded = !state->expanded;
    const bool expanded = state->expanded;
    // A row hidden under a collapsed ancestor only has its state flipped; the states are what
    // later expansions read.
    const int row = rowOf(uniqueKey);
    if (row >= 0)
        setExpanded(row, expanded);
    // Marks the rows as changed on this thread, so a rebuild already running is thrown away and
    // computed again.
    ++m_version;
    saveExpandedKeys();
}

void TreeRowsModel::setExpanded(int row, bool expanded)
{
    TreeRows &rows = mutableRows();
    TreeRow &target = rows[size_t(row)];
    // Nothing to do when the row already shows that state: no insert, remove or dataChanged is
    // sent.
    if (target.expanded == expanded)
        return;
    target.expanded = expanded;
    const TreeNodePtr node = target.node;
    const int depth = target.depth;
    if (expanded) {
        TreeRows children;
        // The rows to show under this node are gathered with the current states and inserted right
        // after it.
        appendVisibleChildren(*node, depth, m_states, children);
        if (!children.empty()) {
            beginInsertRows({}, row + 1, row + int(children.size()));
            rows.insert(rows.begin() + row + 1, children.begin(), children.end());
            endInsertRows();
        }
    } else {
        // Collapsing removes the following run of deeper rows. Example: row 4 at depth 1, rows 5
        // and 6 at depth 2 and row 7 at depth 1 removes rows 5 to 6.
        int end = row + 1;
        while (end < int(rows.size()) && rows[size_t(end)].depth > depth)
            ++end;
        if (end > row + 1) {
            beginRemoveRows({}, row + 1, end - 1);
            rows.erase(rows.begin() + row + 1, rows.begin() + end);
            endRemoveRows();
        }
    }
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {IsExpandedRole});
}

void TreeRowsModel::saveExpandedKeys()
{
    // Without a session manager the keys live only in memory.
    if (m_session)
        detach(m_session->saveExpandedKeys(m_expandedKeys), "Saving the expanded rows", lcUi);
}

TreeRows &TreeRowsModel::mutableRows()
{
    // A rebuild may still be reading these rows on the worker.
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<TreeRows>(*m_rows);
    return *m_rows;
}

void TreeRowsModel::scheduleRebuild()
{
    // Bursts are folded: while a rebuild runs, later changes only set m_dirty, and rebuild
    // schedules one more pass when it ends.
    if (m_rebuilding) {
        m_dirty = true;
        return;
    }
    // Set before posting, so changes arriving before the posted call runs are folded into it too.
    m_rebuilding = true;
    // Posted, so that the store's other deliveries already posted for the same write (a delivery
    // can arrive before its siblings have even asked) go first; the barrier then waits for them.
    QMetaObject::invokeMethod(
        this, [this] { detach(rebuild(), "Rebuilding the tree rows", lcUi); }, Qt::QueuedConnection);
}

QCoro::Task<> TreeRowsModel::rebuild()
{
    // The model can be destroyed while suspended; self is checked after each await before members
    // are touched.
    QPointer<TreeRowsModel> self(this);
    if (m_barrier) {
        try {
            auto waiting = m_barrier();
            co_await waiting;
        } catch (const std::exception &e) {
            // Rebuilding from lists caught between two deliveries beats not rebuilding at all.
            qCWarning(lcUi) << "Waiting for the store before rebuilding the tree:" << e.what();
        }
        if (!self)
            co_return;
    }
    // Cleared before the lists are read, so only changes arriving after this point ask for another
    // pass.
    m_dirty = false;
    RowsInput input;
    if (m_workspaces)
        input.workspaces = m_workspaces->workspaces();
    if (m_groups)
        input.groups = m_groups->groups();
    if (m_items)
        input.items = m_items->items();
    // The holders publish a new list on every change. The lists the roots were built from are kept,
    // so no one can change them in place, and the same data means the same list.
    auto same = [](const auto &a, const auto &b) {
        // Identity, not content: same data pointer and same size. A fresh list with equal content
        // still counts as different and is rebuilt.
        return a.constData() == b.constData() && a.size() == b.size();
    };
    const bool sameLists = m_built && same(input.workspaces, m_builtWorkspaces) &&
                           same(input.groups, m_builtGroups) && same(input.items, m_builtItems);
    // Copies kept to become the built lists once this result is applied.
    auto workspaces = input.workspaces;
    auto groups = input.groups;
    auto items = input.items;
    // With unchanged lists the existing roots are passed to the worker instead of being built
    // again; m_buildCount counts only real builds.
    if (sameLists)
        input.roots = m_roots;
    else
        ++m_buildCount;
    // The worker gets the current rows too; that shared pointer is what makes mutableRows copy
    // before writing.
    input.oldRows = m_rows;
    input.oldStates = m_states;
    input.expandedKeys = m_expandedKeys;
    input.expandedKeysLoaded = m_expandedKeysLoaded;
    // Read with the first build, on the worker.
    if (!m_expandedKeysRead && m_session)
        input.savedExpandedKeys = m_session->expandedKeysValue();
    // Snapshot to detect rows changed on this thread while the worker computes.
    const quint64 version = m_version;

    // Runs on m_worker, whose single thread orders it after any earlier computation or release.
    auto computing = QtConcurrent::run(&m_worker, [input = std::move(input)]() mutable {
        return std::make_shared<RowsUpdate>(computeRows(std::move(input)));
    });
    std::shared_ptr<RowsUpdate> update = co_await computing;
    // The future keeps a reference too: drop it here, so that ours is the last one.
    computing = {};
    if (!self)
        co_return;
    m_rebuilding = false;
    // The result describes rows that no longer exist, so its positions would land on the wrong
    // rows.
    if (version != m_version) {
        // The rows changed meanwhile (a row was expanded or collapsed): compute again from them.
        releaseElsewhere(std::move(update), &m_worker);
        scheduleRebuild();
        co_return;
    }
    // True only for the first applied result, so builtChanged is sent once, after the rows are in
    // place.
    const bool first = !std::exchange(m_built, true);
    // The lists given up may be the last copies: freed off the frame path too.
    releaseElsewhere(std::make_shared<std::tuple<QList<Workspace>, QList<Group>, QList<Item>>>(
                         std::exchange(m_builtWorkspaces, std::move(workspaces)),
                         std::exchange(m_builtGroups, std::move(groups)),
                         std::exchange(m_builtItems, std::move(items))),
                     &m_worker);
    apply(std::move(*update));
    if (first)
        Q_EMIT builtChanged();
    // Changes that came in during this pass get one more rebuild; m_rebuilding is already false,
    // so it is really posted.
    if (m_dirty)
        scheduleRebuild();
}

void TreeRowsModel::apply(RowsUpdate update)
{
    // Recorded so that emptyChanged is sent only when emptiness flips.
    const bool wasEmpty = m_rows->empty();
    if (update.readExpandedKeys) {
        m_expandedKeys = *update.readExpandedKeys;
        // An empty saved list leaves expandedKeysLoaded false.
        m_expandedKeysLoaded = !m_expandedKeys.isEmpty();
    }
    m_expandedKeysRead = true;
    // Seeded keys replace the read ones, count as loaded and are saved at once.
    if (update.seededExpandedKeys) {
        m_expandedKeys = *update.seededExpandedKeys;
        m_expandedKeysLoaded = true;
        saveExpandedKeys();
    }
    std::shared_ptr<const void> oldRows;
    // Three ways in: a reset when the update is marked as too many changes, one insert for the
    // first fill, otherwise the change list replayed on a private copy.
    if (update.tooManyChanges) {
        beginResetModel();
        oldRows = std::exchange(m_rows, update.rows);
        endResetModel();
    } else if (m_rows->empty() && !update.rows->empty()) {
        // The first fill: one insert of every row, without copying them.
        beginInsertRows({}, 0, int(update.rows->size()) - 1);
        oldRows = std::exchange(m_rows, update.rows);
        endInsertRows();
    } else {
        TreeRows &rows = mutableRows();
        const TreeRows &target = *update.rows;
        for (const RowChange &change : std::as_const(update.changes)) {
            const auto first = rows.begin() + change.first;
            switch (change.kind) {
            case RowChange::Remove:
                beginRemoveRows({}, change.first, change.last);
                rows.erase(first, rows.begin() + change.last + 1);
                endRemoveRows();
                break;
            case RowChange::Insert:
                beginInsertRows({}, change.first, change.last);
                // An insert copies the rows at the same positions of the new list, so the changes
                // must be replayed in the order given.
                rows.insert(first, target.begin() + change.first, target.begin() + change.last + 1);
                endInsertRows();
                break;
            case RowChange::Move:
                beginMoveRows({}, change.first, change.last, {}, change.destination);
                // Moves rows first..last up to destination, which rotate needs at or before first.
                // Example: first 5, last 6, destination 2 puts those rows at 2 and 3 and shifts
                // old rows 2 to 4 down to 4 to 6.
                std::rotate(rows.begin() + change.destination, first, rows.begin() + change.last + 1);
                endMoveRows();
                break;
            }
        }
        // Same keys in the same order now; take the new nodes.
        oldRows = std::exchange(m_rows, update.rows);
    }
    // Old rows, roots and states are bundled and passed to releaseElsewhere with the worker pool,
    // as the built lists are in rebuild.
    auto garbage = std::make_shared<std::tuple<std::shared_ptr<const void>, TreeNodeList, RowStates>>(
        std::move(oldRows), std::exchange(m_roots, std::move(update.roots)),
        std::exchange(m_states, std::move(update.states)));
    releaseElsewhere(std::move(garbage), &m_worker);
    // These ranges carry no role list, so every role of those rows is refreshed.
    for (const auto &[first, last] : std::as_const(update.changedRanges))
        Q_EMIT dataChanged(index(first), index(last));

    // Row state lives as long as the row's key stays in the tree.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        // Tiles of keys no longer in the tree are dropped, and so is a tile whose key does not
        // parse.
        const std::optional<RowKey> key = rowKeyFromUniqueKey(it.key());
        if (key && m_states.contains(*key))
            ++it;
        else
            it = m_tiles.erase(it);
    }
    if (wasEmpty != m_rows->empty())
        Q_EMIT emptyChanged();
    // Expansions asked for by the build run on a later pass through setExpanded, so they arrive as
    // row inserts after the new rows are shown.
    if (!update.scheduledExpansions.isEmpty()) {
        m_afterFrame(this, [self = QPointer<TreeRowsModel>(this), keys = update.scheduledExpansions] {
            if (self)
                self->expandScheduled(keys);
        });
    }
    // Sent on every applied result, including one that changed nothing.
    Q_EMIT updated();
}

void TreeRowsModel::expandScheduled(const QList<RowKey> &keys)
{
    for (const RowKey &key : keys) {
        const auto state = m_states.find(key);
        // Keys gone from the tree, already expanded or without children are skipped.
        if (state == m_states.end() || state->expanded || !state->hadChildren)
            continue;
        state->expanded = true;
        // Found by exact RowKey; a key inside a collapsed row only has its state set.
        const auto it = std::find_if(m_rows->cbegin(), m_rows->cend(),
                                     [&key](const TreeRow &row) { return row.key == key; });
        if (it != m_rows->cend())
            setExpanded(int(it - m_rows->cbegin()), true);
        ++m_version;
    }
}
