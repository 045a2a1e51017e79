#pragma once

#include "tree/treenode.h"

#include <QCoroTask>
#include <QDebug>
#include <QList>

#include <functional>

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;

// Where a dropped node lands relative to the row it was dropped on.
enum class DropPosition { before, after, inside };

// "DropPosition.before"
QString toString(DropPosition position);
QDebug operator<<(QDebug debug, DropPosition position);

// Told the new order of all workspace ids after a workspace was moved, so that the browser's tab
// groups can follow.
using WorkspacesReorderedCallback = std::function<void(QList<qint64> workspaceIds)>;

// The rules by which a drop in the sidebar tree changes the store: which node may be dropped on
// which, where it lands, and how its new siblings are renumbered. Holds no state of its own; a new
// one may be made for every drop, and a move keeps running after the service that started it is gone.
class ReorderService
{
public:
    ReorderService(WorkspaceRepository &workspaces, GroupRepository &groups, ItemRepository &items,
                   WorkspacesReorderedCallback onWorkspacesReordered);

    // Also refuses a group dropped on a group inside its own subtree: it would become its own ancestor.
    [[nodiscard]] static bool canDrop(const TreeNode &dragged, const TreeNode &target);

    // Moves one dragged node; `roots` is the tree as shown at the drop, from which sibling lists are
    // taken. A drop that canDrop refuses changes nothing. Each store step is awaited before the next;
    // a failing step ends the move and leaves the earlier steps done.
    [[nodiscard]] QCoro::Task<> moveNode(TreeNodePtr dragged, TreeNodePtr target, DropPosition position,
                                         TreeNodeList roots);
    // Moves several dragged items, given in tree order, as one block in that order.
    [[nodiscard]] QCoro::Task<> moveMultipleItems(TreeNodeList nodes, TreeNodePtr target,
                                                  DropPosition position, TreeNodeList roots);

private:
    // What a running move works with, copied into it so that it outlives the service.
    struct Stores {
        WorkspaceRepository *workspaces;
        GroupRepository *groups;
        ItemRepository *items;
        WorkspacesReorderedCallback onWorkspacesReordered;
    };

    static QCoro::Task<> moveItem(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                  DropPosition position, TreeNodeList roots);
    static QCoro::Task<> moveGroup(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                   DropPosition position, TreeNodeList roots);
    static QCoro::Task<> reorderWorkspace(Stores stores, TreeNodePtr dragged, TreeNodePtr target,
                                          DropPosition position, TreeNodeList roots);

    // The ids of the items (or groups) that share a child list with the node of that id, in display
    // order; empty when there is none. Roots are never part of a sibling list.
    static QList<qint64> getSiblingItems(qint64 targetId, const TreeNodeList &roots);
    static QList<qint64> findItemSiblings(const TreeNodeList &nodes, qint64 targetId);
    static QList<qint64> getSiblingGroups(qint64 targetId, const TreeNodeList &roots);
    static QList<qint64> findGroupSiblings(const TreeNodeList &nodes, qint64 targetId);
    // Where dragged ids go into `ids` (which no longer holds them): at the target for `before`, just
    // after it otherwise; 0 when the target is not in the list.
    static qsizetype insertionIndex(const QList<qint64> &ids, qint64 targetId, DropPosition position);

    Stores m_stores;
};
