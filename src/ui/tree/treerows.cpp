/*
 * Turns the stored workspaces, groups and items into the sidebar's flat row list and an edit
 * script for the model. computeRows builds or takes the roots and settles which keys count as
 * expanded: saved keys, or every root when none were saved. It then uses reconcile to carry
 * expansion across by RowKey and flatten to emit the expanded subtrees through walk and
 * appendVisibleChildren. diffRows compares the old and new rows by key into Remove, Move and
 * Insert steps plus data-changed ranges. It gives up once the steps exceed kMaxRowChanges.
 */
#include "ui/tree/treerows.h"

#include "settings/sessionmanager.h"
#include "tree/treebuilder.h"

#include <algorithm>

// Kind and id are hashed together, so workspace 7 and item 7 get separate keys.
size_t qHash(RowKey key, size_t seed) noexcept
{
    return qHashMulti(seed, key.kind, key.id);
}

// "item_7" splits at the first underscore, parses 7 and matches "item" against each type's name. A
// leading underscore, no underscore or a non-numeric tail such as "item_x" gives nothing. Text
// never yields groupPlaceholderKind; a placeholder name always maps to the plain placeholder kind.
std::optional<RowKey> rowKeyFromUniqueKey(const QString &key)
{
    const qsizetype underscore = key.indexOf(u'_');
    if (underscore <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 id = key.mid(underscore + 1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QStringView name = QStringView(key).left(underscore);
    for (TreeNodeType type : {TreeNodeType::workspace, TreeNodeType::group, TreeNodeType::item,
                              TreeNodeType::placeholder, TreeNodeType::dropZone}) {
        if (name == typeName(type))
            return RowKey{quint8(type), id};
    }
    return std::nullopt;
}

namespace {

RowKey keyOf(const TreeNode &node, TreeNodeType parentType)
{
    // Roots are keyed with workspace as their parent type, so only placeholders directly under a
    // group get the separate kind.
    if (node.type == TreeNodeType::placeholder && parentType == TreeNodeType::group)
        return {RowKey::groupPlaceholderKind, node.id};
    return {quint8(node.type), node.id};
}

struct Pending {
    // Holds a pointer rather than a copy of the shared pointer, which saves a reference-count
    // change per visited node.
    const TreeNodePtr *node; // into its parent's child list, which a built tree never changes
    RowKey key;
    int depth;
};

// Depth first in display order below `parent`, with an explicit stack: nesting depth comes from
// stored data. visit returns whether to descend into the node.
template<typename Visit>
void walk(const TreeNode &parent, int parentDepth, Visit &&visit)
{
    std::vector<Pending> stack;
    // Children are pushed in reverse so the first child comes off the stack first.
    auto pushChildren = [&stack](const TreeNode &node, int depth) {
        for (auto it = node.children.crbegin(); it != node.children.crend(); ++it)
            stack.push_back({&*it, keyOf(**it, node.type), depth});
    };
    pushChildren(parent, parentDepth + 1);
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        // A false from visit skips that node's subtree, while its later siblings are still
        // visited.
        if (visit(next))
            pushChildren(**next.node, next.depth + 1);
    }
}

// Unparseable keys are dropped, and duplicates collapse into one.
QSet<RowKey> parseKeys(const QStringList &keys)
{
    QSet<RowKey> parsed;
    parsed.reserve(keys.size());
    for (const QString &key : keys) {
        if (const std::optional<RowKey> k = rowKeyFromUniqueKey(key))
            parsed.insert(*k);
    }
    return parsed;
}

// Steps 3 and 4 of a rebuild: every node of the new tree keeps its remembered expansion, a new one
// is expanded when its key is remembered and it has children; forgotten keys drop out.
RowStates reconcile(const TreeNodeList &roots, const RowStates &old, const QSet<RowKey> &expandedKeys,
                    QList<RowKey> &scheduled)
{
    // Only nodes of the new tree get a state, so states of removed nodes are dropped. Every node
    // is visited, collapsed subtrees included.
    RowStates states;
    states.reserve(old.size() + 16);
    auto visit = [&](const TreeNode &node, const RowKey &key) {
        const bool hasChildren = !node.children.isEmpty();
        const auto it = old.constFind(key);
        RowState state;
        state.hadChildren = hasChildren;
        if (it != old.constEnd()) {
            state.expanded = it->expanded;
            // A remembered row that now has children but was stored collapsed while its key is
            // expanded is scheduled. An example is a group whose first item just arrived. Its
            // state stays collapsed in this build.
            if (!it->hadChildren && hasChildren && !it->expanded && expandedKeys.contains(key))
                scheduled.append(key);
        } else {
            // A node seen for the first time expands only when it has children and its key is in
            // the expanded set.
            state.expanded = hasChildren && expandedKeys.contains(key);
        }
        states.insert(key, state);
    };
    for (const TreeNodePtr &root : roots) {
        const RowKey rootKey = keyOf(*root, TreeNodeType::workspace);
        visit(*root, rootKey);
        walk(*root, 0, [&](const Pending &p) {
            visit(**p.node, p.key);
            return true;
        });
    }
    return states;
}

std::shared_ptr<TreeRows> flatten(const TreeNodeList &roots, const RowStates &states)
{
    auto rows = std::make_shared<TreeRows>();
    // The state count bounds the row count, since each row is a node of the tree.
    rows->reserve(size_t(states.size()));
    qint8 position = 0;
    for (const TreeNodePtr &root : roots) {
        const RowKey key = keyOf(*root, TreeNodeType::workspace);
        const bool expanded = states.value(key).expanded;
        // The "Unknown" root stands after the workspaces and has no colour.
        const qint8 color = root->id < 0 ? qint8(-1) : qint8(position % 8);
        position = qint8((position + 1) % 8);
        rows->push_back({root, key, 0, expanded, color});
        if (expanded)
            appendVisibleChildren(*root, 0, states, *rows);
    }
    return rows;
}

void addRange(QList<std::pair<int, int>> &ranges, int index)
{
    if (!ranges.isEmpty() && ranges.last().second == index - 1)
        ranges.last().second = index;
    else
        ranges.append({index, index});
}

} // namespace

void appendVisibleChildren(const TreeNode &node, int parentDepth, const RowStates &states, TreeRows &out)
{
    // A key with no state reads as collapsed. The walk descends only into rows that are expanded
    // and have children.
    walk(node, parentDepth, [&](const Pending &p) {
        const bool expanded = states.value(p.key).expanded;
        out.push_back({*p.node, p.key, p.depth, expanded, -1});
        return expanded && !(*p.node)->children.isEmpty();
    });
}

bool sameRowData(const TreeRow &a, const TreeRow &b)
{
    if (a.depth != b.depth || a.expanded != b.expanded || a.colorIndex != b.colorIndex)
        return false;
    const TreeNode &x = *a.node;
    const TreeNode &y = *b.node;
    return x.name == y.name && x.icon == y.icon && x.url == y.url && x.workspaceId == y.workspaceId &&
           x.parentId == y.parentId && x.parentGroupId == y.parentGroupId &&
           x.children.isEmpty() == y.children.isEmpty();
}

bool diffRows(const TreeRows &oldRows, const TreeRows &newRows, QList<RowChange> &changes,
              QList<std::pair<int, int>> &changedRanges)
{
    QHash<RowKey, int> newIndex;
    // If a key appeared twice in newRows, its later index would win here.
    newIndex.reserve(qsizetype(newRows.size()));
    for (int j = 0; j < int(newRows.size()); ++j)
        newIndex.insert(newRows[size_t(j)].key, j);

    // Removals, from the back so that earlier indices stay valid. What stays is `kept`: the new
    // index of each remaining row, in old order.
    std::vector<int> kept;
    kept.reserve(oldRows.size());
    // oldOf maps each new index to its old index, or -1 for a row that is new.
    std::vector<int> oldOf(newRows.size(), -1);
    for (int i = 0; i < int(oldRows.size()); ++i) {
        const auto it = newIndex.constFind(oldRows[size_t(i)].key);
        if (it != newIndex.constEnd()) {
            kept.push_back(*it);
            oldOf[size_t(*it)] = i;
        }
    }
    // Old keys A B C D against new A D: D at 3 stays, C at 2 extends back over B, and one Remove
    // 1..2 results.
    for (int i = int(oldRows.size()) - 1; i >= 0;) {
        if (!newIndex.contains(oldRows[size_t(i)].key)) {
            int first = i;
            while (first > 0 && !newIndex.contains(oldRows[size_t(first - 1)].key))
                --first;
            changes.append({RowChange::Remove, first, i, 0});
            // On overflow the partial list is returned with false; computeRows then discards it.
            if (changes.size() > kMaxRowChanges)
                return false;
            i = first - 1;
        } else {
            --i;
        }
    }

    // Moves: walk the wanted order (ascending new index); a row that is not where it belongs is
    // fetched from further down, together with the rows that follow it in the wanted order.
    std::vector<int> wanted(kept);
    std::sort(wanted.begin(), wanted.end());
    // kept = [2,0,1]: at i = 0 the wanted 0 is found at 1, and the next kept entry 1 is also the
    // next wanted, so Move 1..2 to 0 is emitted. kept becomes [0,1,2].
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == wanted[i])
            continue;
        // The search starts at i because every position before i is already settled.
        const size_t from =
            size_t(std::find(kept.begin() + qsizetype(i), kept.end(), wanted[i]) - kept.begin());
        size_t length = 1;
        while (from + length < kept.size() && i + length < wanted.size() &&
               kept[from + length] == wanted[i + length])
            ++length;
        changes.append({RowChange::Move, int(from), int(from + length - 1), int(i)});
        if (changes.size() > kMaxRowChanges)
            return false;
        // The rotation repeats the move on kept, so later steps refer to the order after it.
        std::rotate(kept.begin() + qsizetype(i), kept.begin() + qsizetype(from),
                    kept.begin() + qsizetype(from + length));
    }

    // Inserts, from the front: by then every row before the insertion point is in its place.
    for (int j = 0; j < int(newRows.size());) {
        if (oldOf[size_t(j)] < 0) {
            int last = j;
            while (last + 1 < int(newRows.size()) && oldOf[size_t(last + 1)] < 0)
                ++last;
            changes.append({RowChange::Insert, j, last, 0});
            if (changes.size() > kMaxRowChanges)
                return false;
            j = last + 1;
        } else {
            // Only kept rows are compared for data; inserted rows carry fresh data anyway.
            const TreeRow &before = oldRows[size_t(oldOf[size_t(j)])];
            if (!sameRowData(before, newRows[size_t(j)]))
                addRange(changedRanges, j);
            ++j;
        }
    }
    return true;
}

RowsUpdate computeRows(RowsInput input)
{
    RowsUpdate update;
    update.roots =
        input.roots ? std::move(*input.roots) : buildTreeRoots(input.workspaces, input.groups, input.items);

    // An empty saved set leaves expandedKeysLoaded false, so it is seeded below as on a first
    // start.
    if (input.savedExpandedKeys) {
        input.expandedKeys = SessionManager::parseExpandedKeys(*input.savedExpandedKeys);
        input.expandedKeysLoaded = !input.expandedKeys.isEmpty();
        update.readExpandedKeys = input.expandedKeys;
    }
    QStringList expandedKeys = std::move(input.expandedKeys);
    // Every root key is added without duplicates, and the result is returned so the caller can
    // store it.
    if (!input.expandedKeysLoaded && !update.roots.isEmpty()) {
        for (const TreeNodePtr &root : std::as_const(update.roots)) {
            const QString key = root->uniqueKey();
            if (!expandedKeys.contains(key))
                expandedKeys.append(key);
        }
        update.seededExpandedKeys = expandedKeys;
    }

    update.states =
        reconcile(update.roots, input.oldStates, parseKeys(expandedKeys), update.scheduledExpansions);
    update.rows = flatten(update.roots, update.states);
    // On the first build there are no old rows, so every new row falls into one Insert run.
    static const TreeRows none;
    const TreeRows &oldRows = input.oldRows ? *input.oldRows : none;
    update.tooManyChanges = !diffRows(oldRows, *update.rows, update.changes, update.changedRanges);
    // Partial steps from an overflowing diff are cleared so they are never replayed.
    if (update.tooManyChanges) {
        update.changes.clear();
        update.changedRanges.clear();
    }
    return update;
}
