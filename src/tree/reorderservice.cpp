/*
 * Turns a drop in the workspace tree into store writes. canDrop decides which kinds may land on
 * which. moveNode dispatches on the dragged node's kind to moveItem, moveGroup or
 * reorderWorkspace, and moveMultipleItems handles a batch of items. Each move first reparents
 * through the repository's moveTo. When the drop lands beside a sibling, it then rebuilds the
 * sibling id order from the roots snapshot passed in, places the dragged ids with insertionIndex
 * and writes the order with reorder.
 */
#include "tree/reorderservice.h"

#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/workspacerepository.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Equal keys: the same kind and the same id.
bool sameKey(const TreeNode &a, const TreeNode &b)
{
    // An item and a group with the same numeric id do not match, because the kind is compared too.
    return a.type == b.type && a.id == b.id;
}

bool subtreeHolds(const TreeNode &node, const TreeNode &wanted)
{
    // Only the node's children list is searched, so the node itself never matches.
    return findInTree(node.children, [&](const TreeNode &n) { return sameKey(n, wanted); }) != nullptr;
}

const TreeNode *findNode(const TreeNodeList &nodes, const TreeNode &wanted)
{
    return findInTree(nodes, [&](const TreeNode &n) { return sameKey(n, wanted); });
}

// Whether dropping `group` beside `target` would put the group under itself: the target is the
// group's descendant in the dragged node, or in the tree as shown when the drop happened.
bool targetInOwnSubtree(const TreeNode &group, const TreeNode &target, const TreeNodeList &roots)
{
    // Both the dragged node's own children and the tree's copy of the group are checked, so a
    // descendant found in either blocks the drop.
    if (subtreeHolds(group, target))
        return true;
    const TreeNode *shown = findNode(roots, group);
    return shown && subtreeHolds(*shown, target);
}

// Where an item dropped into a workspace, group or drop zone goes: last in it, wherever on the row.
struct Destination {
    qint64 workspaceId;
    // Empty means the workspace's top level, as for a drop on a workspace row.
    std::optional<qint64> groupId;
};

std::optional<Destination> containerOf(const TreeNode &target)
{
    // A group or drop zone without a workspaceId yields no destination, and the caller gives up.
    switch (target.type) {
    case TreeNodeType::workspace:
        return Destination{target.id, std::nullopt};
    case TreeNodeType::group:
        if (target.workspaceId)
            return Destination{*target.workspaceId, target.id};
        break;
    case TreeNodeType::dropZone:
        // A drop zone places the item in its parentId group or, when that is empty, at the
        // workspace's top level.
        if (target.workspaceId)
            return Destination{*target.workspaceId, target.parentId};
        break;
    case TreeNodeType::item:
    case TreeNodeType::placeholder: // not a drop target
        break;
    }
    return std::nullopt;
}

// The ids of the given type in the first list, walking lists depth first in tree order, that holds
// the target. With an explicit stack: the tree may be as deep as the stored groups nest.
QList<qint64> siblingsOfType(const TreeNodeList &roots, qint64 targetId, TreeNodeType type)
{
    // Lists still to be searched, starting with the root list.
    std::vector<const TreeNodeList *> pending{&roots};
    while (!pending.empty()) {
        const TreeNodeList &nodes = *pending.back();
        pending.pop_back();
        const bool here = std::any_of(nodes.cbegin(), nodes.cend(), [&](const TreeNodePtr &node) {
            return node->type == type && node->id == targetId;
        });
        if (here) {
            QList<qint64> ids;
            // Every node of the type in that list, target included, in list order: for [item 3,
            // group 7, item 5] and target item 5 this gives [3, 5].
            for (const TreeNodePtr &node : nodes) {
                if (node->type == type)
                    ids.append(node->id);
            }
            return ids;
        }
        // Pushed in reverse, so the first child's list is popped first and tree order is kept.
        for (auto node = nodes.crbegin(); node != nodes.crend(); ++node) {
            if (!(*node)->children.isEmpty())
                pending.push_back(&(*node)->children);
        }
    }
    // Empty when no list holds the target; callers read that as not found.
    return {};
}

} // namespace

QString toString(DropPosition position)
{
    switch (position) {
    case DropPosition::before:
        return u"DropPosition.before"_s;
    case DropPosition::after:
        return u"DropPosition.after"_s;
    case DropPosition::inside:
        return u"DropPosition.inside"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QDebug operator<<(QDebug debug, DropPosition position)
{
    // The saver restores the stream's quoting after noquote.
    QDebugStateSaver saver(debug);
    debug.noquote() << toString(position);
    return debug;
}

ReorderService::ReorderService(WorkspaceRepository &workspaces, GroupRepository &groups,
                               ItemRepository &items, WorkspacesReorderedCallback onWorkspacesReordered)
    : m_stores{&workspaces, &groups, &items, std::move(onWorkspacesReordered)}
{}

// Only the dragged node's own children are checked here; moveGroup also checks the tree as shown.
bool ReorderService::canDrop(const TreeNode &dragged, const TreeNode &target)
{
    if (sameKey(dragged, target))
        return false;
    switch (dragged.type) {
    case TreeNodeType::item:
        // Any other target is accepted; moveItem works out whether the item lands inside or beside
        // it.
        return true;
    case TreeNodeType::group:
        if (target.type == TreeNodeType::workspace)
            return true;
        return target.type == TreeNodeType::group && !subtreeHolds(dragged, target);
    case TreeNodeType::workspace:
        return target.type == TreeNodeType::workspace;
    case TreeNodeType::placeholder:
    case TreeNodeType::dropZone:
        break;
    }
    return false;
}

QCoro::Task<> ReorderService::moveNode(TreeNodePtr dragged, TreeNodePtr target, DropPosition position,
                                       TreeNodeList roots)
{
    // Copied before the first wait: the caller may drop the service while the move runs.
    Stores stores = m_stores;
    // Null nodes and drops that canDrop refuses end the move without touching the stores.
    if (!dragged || !target || !canDrop(*dragged, *target))
        co_return;

    switch (dragged->type) {
    case TreeNodeType::item: {
        auto step = moveItem(std::move(stores), dragged, target, position, roots);
        co_await step;
        break;
    }
    case TreeNodeType::group: {
        auto step = moveGroup(std::move(stores), dragged, target, position, roots);
        co_await step;
        break;
    }
    case TreeNodeType::workspace: {
        auto step = reorderWorkspace(std::move(stores), dragged, target, position, roots);
        co_await step;
        break;
    }
    case TreeNodeType::placeholder:
    case TreeNodeType::dropZone:
        break;
    }
}

QCoro::Task<> ReorderService::moveItem(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                       DropPosition position, TreeNodeList roots)
{
    // Inside an item there is nothing to do; into a container the item lands last.
    if (position == DropPosition::inside || target->type != TreeNodeType::item) {
        // An item target dropped inside gets no destination from containerOf and is left alone.
        const std::optional<Destination> into = containerOf(*target);
        if (!into)
            co_return;
        auto move = stores.items->moveTo(dragged->id, into->workspaceId, into->groupId);
        co_await move;
        co_return;
    }

    // Beside an item: into its group, then renumbered into place.
    const std::optional<qint64> workspaceId =
        target->workspaceId ? target->workspaceId : dragged->workspaceId;
    // The target's workspace wins and the dragged item's own is the fallback; with neither, the
    // move is skipped.
    if (!workspaceId)
        co_return;
    // The target's parentId becomes the group, so the item joins the target's group or its
    // workspace's top level.
    auto move = stores.items->moveTo(dragged->id, *workspaceId, target->parentId);
    co_await move;

    // The order comes from the snapshot taken at the drop, and removeAll works whether or not the
    // dragged id is in it. Example: siblings [4, 9, 12] with 9 dropped after 12 give [4, 12],
    // index 2, then [4, 12, 9].
    QList<qint64> ids = getSiblingItems(target->id, roots);
    ids.removeAll(dragged->id);
    ids.insert(insertionIndex(ids, target->id, position), dragged->id);
    auto renumber = stores.items->reorder(ids);
    co_await renumber;
}

QCoro::Task<> ReorderService::moveGroup(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                        DropPosition position, TreeNodeList roots)
{
    if (target->type == TreeNodeType::workspace) {
        // Only the middle of a workspace row takes a group; its edges are for workspaces.
        if (position != DropPosition::inside)
            co_return;
        auto move = stores.groups->moveTo(dragged->id, target->id);
        co_await move;
        co_return;
    }
    // Other targets, and a group dropped beside one of its own descendants, change nothing.
    if (target->type != TreeNodeType::group || targetInOwnSubtree(*dragged, *target, roots))
        co_return;

    // On a group row the dragged group becomes its sibling, never its child.
    const std::optional<qint64> workspaceId =
        target->workspaceId ? target->workspaceId : dragged->workspaceId;
    if (!workspaceId)
        co_return;
    // The target's parentGroupId becomes the dragged group's parent, making the two siblings.
    auto move = stores.groups->moveTo(dragged->id, *workspaceId, target->parentGroupId);
    co_await move;

    QList<qint64> ids = getSiblingGroups(target->id, roots);
    ids.removeAll(dragged->id);
    ids.insert(insertionIndex(ids, target->id, position), dragged->id);
    auto renumber = stores.groups->reorder(ids);
    co_await renumber;
}

QCoro::Task<> ReorderService::reorderWorkspace(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                               DropPosition position, TreeNodeList roots)
{
    // Every root's id, in shown order, forms the new workspace order.
    QList<qint64> ids;
    ids.reserve(roots.size());
    for (const TreeNodePtr &root : std::as_const(roots))
        ids.append(root->id);
    ids.removeAll(dragged->id);
    // For roots [1, 2, 3] with 3 dropped before 1: [1, 2], index 0, then [3, 1, 2].
    ids.insert(insertionIndex(ids, target->id, position), dragged->id);

    auto renumber = stores.workspaces->reorder(ids);
    co_await renumber;
    // Called only after the store write finishes, with the order that was written.
    if (stores.onWorkspacesReordered)
        stores.onWorkspacesReordered(ids);
}

QCoro::Task<> ReorderService::moveMultipleItems(TreeNodeList nodes, TreeNodePtr target, DropPosition position,
                                                TreeNodeList roots)
{
    Stores stores = m_stores;
    // Only items travel together; another kind's id would name an unrelated item.
    nodes.removeIf([](const TreeNodePtr &node) { return !node || node->type != TreeNodeType::item; });
    // canDrop is asked for the first item only; for an item it refuses just a target that is that
    // same item.
    if (nodes.isEmpty() || !target || !canDrop(*nodes.constFirst(), *target))
        co_return;

    std::optional<Destination> destination;
    // Container targets take the items last. An item target gives its group unless the drop is
    // inside it, which leaves no destination.
    if (target->type != TreeNodeType::item) {
        destination = containerOf(*target);
    } else if (position != DropPosition::inside) {
        const std::optional<qint64> workspaceId =
            target->workspaceId ? target->workspaceId : nodes.constFirst()->workspaceId;
        if (workspaceId)
            destination = Destination{*workspaceId, target->parentId};
    }
    if (!destination)
        co_return;

    // One after the other, so that they land last in drag order.
    for (const TreeNodePtr &node : std::as_const(nodes)) {
        auto move = stores.items->moveTo(node->id, destination->workspaceId, destination->groupId);
        co_await move;
    }
    // For a container, landing last is the whole move; only a drop beside an item needs
    // renumbering.
    if (target->type != TreeNodeType::item)
        co_return;

    QList<qint64> dragged;
    dragged.reserve(nodes.size());
    for (const TreeNodePtr &node : std::as_const(nodes))
        dragged.append(node->id);
    QList<qint64> ids = getSiblingItems(target->id, roots);
    // The dragged ids leave the sibling list and return as one block at the insertion point, in
    // drag order. Example: siblings [1, 2, 3, 4] with [4, 1] dropped before 3 give [2, 3], index
    // 1, then [2, 4, 1, 3].
    ids.removeIf([&](qint64 id) { return dragged.contains(id); });
    const qsizetype at = insertionIndex(ids, target->id, position);
    ids.insert(at, dragged.size(), 0);
    std::copy(dragged.cbegin(), dragged.cend(), ids.begin() + at);
    auto renumber = stores.items->reorder(ids);
    co_await renumber;
}

QList<qint64> ReorderService::getSiblingItems(qint64 targetId, const TreeNodeList &roots)
{
    // Each root's children are searched, but not the root itself, and the first root whose subtree
    // holds the target decides.
    for (const TreeNodePtr &root : roots) {
        QList<qint64> found = findItemSiblings(root->children, targetId);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QList<qint64> ReorderService::findItemSiblings(const TreeNodeList &nodes, qint64 targetId)
{
    return siblingsOfType(nodes, targetId, TreeNodeType::item);
}

QList<qint64> ReorderService::getSiblingGroups(qint64 targetId, const TreeNodeList &roots)
{
    for (const TreeNodePtr &root : roots) {
        QList<qint64> found = findGroupSiblings(root->children, targetId);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QList<qint64> ReorderService::findGroupSiblings(const TreeNodeList &nodes, qint64 targetId)
{
    return siblingsOfType(nodes, targetId, TreeNodeType::group);
}

qsizetype ReorderService::insertionIndex(const QList<qint64> &ids, qint64 targetId, DropPosition position)
{
    const qsizetype i = ids.indexOf(targetId);
    // A target missing from ids gives index -1: before clamps to 0 and after yields 0, so the
    // dragged id goes first.
    const qsizetype at = position == DropPosition::before ? i : i + 1;
    return std::clamp<qsizetype>(at, 0, ids.size());
}
