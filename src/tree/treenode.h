#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

// The kinds of sidebar rows, in this order.
enum class TreeNodeType { workspace, group, item, placeholder, dropZone };

// The value name alone: "workspace", "dropZone", ...
QString typeName(TreeNodeType type);
// "TreeNodeType.workspace"
QString toString(TreeNodeType type);
QDebug operator<<(QDebug debug, TreeNodeType type);

struct TreeNode;
// A built tree is never changed: nodes are handed out as shared pointers to const.
using TreeNodePtr = std::shared_ptr<const TreeNode>;
using TreeNodeList = QList<TreeNodePtr>;

// One row of the sidebar tree. Synthetic rows (placeholders, drop zones, the orphan root) have
// negative ids.
struct TreeNode {
    qint64 id = 0;
    TreeNodeType type = TreeNodeType::item;
    QString name{};
    std::optional<QString> icon{};
    std::optional<QString> url{};
    // The workspace the node belongs to; absent on workspace nodes.
    std::optional<qint64> workspaceId{};
    // An item's stored group id, or a drop zone's group.
    std::optional<qint64> parentId{};
    // A group's stored parent group id.
    std::optional<qint64> parentGroupId{};
    TreeNodeList children{};

    // "item_7", "dropZone_-12", "workspace_-1": what selection, expanded rows and drag and drop compare.
    [[nodiscard]] QString uniqueKey() const;

    // Compares whole subtrees by value, never by node identity.
    bool operator==(const TreeNode &other) const;
};

// Two lists of nodes with equal subtrees, in the same order.
bool sameTrees(const TreeNodeList &a, const TreeNodeList &b);

// A shared node whose release takes its subtree apart with a loop: dropping the last reference
// to a tree of any depth never recurses once per level. Trees that may be deep are made of these.
TreeNodePtr makeTreeNode(TreeNode node);

// The first node below `roots`, depth first in tree order, for which `wanted(node)` holds, or
// null. Walks with an explicit stack: stored data chooses how deep a tree is.
template<typename Predicate>
const TreeNode *findInTree(const TreeNodeList &roots, Predicate wanted)
{
    struct Level {
        const TreeNodeList *nodes;
        qsizetype next;
    };
    std::vector<Level> stack{{&roots, 0}};
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next == level.nodes->size()) {
            stack.pop_back();
            continue;
        }
        const TreeNode &node = *level.nodes->at(level.next++);
        if (wanted(node))
            return &node;
        if (!node.children.isEmpty())
            stack.push_back({&node.children, 0});
    }
    return nullptr;
}

// "TreeNode(item_7, \"Docs\")"
QDebug operator<<(QDebug debug, const TreeNode &node);
