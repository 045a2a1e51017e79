/*
 * Gives tree nodes their debug names and keys, value comparison, and shared ownership whose
 * destruction takes subtrees apart without recursion. makeTreeNode wraps each node in
 * allocate_shared with a private allocator. When the last owner lets go, the allocator's destroy
 * hook moves the node's children onto a local stack. It then descends only into children it solely
 * owns, so subtrees still held elsewhere stay whole. sameTrees walks two forests with its own
 * stack of child-list pairs, and operator== joins it to a field-by-field check.
 */
#include "tree/treenode.h"

#include <memory>
#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

QString typeName(TreeNodeType type)
{
    switch (type) {
    case TreeNodeType::workspace:
        return u"workspace"_s;
    case TreeNodeType::group:
        return u"group"_s;
    case TreeNodeType::item:
        return u"item"_s;
    case TreeNodeType::placeholder:
        return u"placeholder"_s;
    case TreeNodeType::dropZone:
        return u"dropZone"_s;
    }
    // Reached only with a value outside the enumerators handled above.
    Q_UNREACHABLE();
    return {};
}

QString toString(TreeNodeType type)
{
    return u"TreeNodeType."_s + typeName(type);
}

QDebug operator<<(QDebug debug, TreeNodeType type)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << toString(type);
    return debug;
}

QString TreeNode::uniqueKey() const
{
    return typeName(type) + u'_' + QString::number(id);
}

namespace {

// Children are left out here; sameTrees compares them with its own loop instead of recursing.
bool sameFields(const TreeNode &a, const TreeNode &b)
{
    return a.id == b.id && a.type == b.type && a.name == b.name && a.icon == b.icon && a.url == b.url &&
           a.workspaceId == b.workspaceId && a.parentId == b.parentId && a.parentGroupId == b.parentGroupId;
}

// Moves every child of `node` into `pending`, leaving `node` a leaf.
void takeChildren(TreeNode &node, std::vector<TreeNodePtr> &pending)
{
    for (TreeNodePtr &child : node.children)
        pending.push_back(std::move(child));
    node.children.clear();
}

// Each child that this release would free is emptied first, so that freeing it frees nothing below.
void releaseSubtree(TreeNode &node)
{
    if (node.children.isEmpty())
        return;
    std::vector<TreeNodePtr> pending;
    takeChildren(node, pending);
    while (!pending.empty()) {
        TreeNodePtr next = std::move(pending.back());
        pending.pop_back();
        // Sole owner: nobody else can see the node any more. Every node is made non-const.
        if (next.use_count() == 1)
            takeChildren(const_cast<TreeNode &>(*next), pending);
    }
}

template<typename T>
struct TreeNodeAllocator : std::allocator<T> {
    TreeNodeAllocator() = default;
    template<typename U>
    TreeNodeAllocator(const TreeNodeAllocator<U> &) noexcept
    {}

    template<typename U>
    void destroy(U *p)
    {
        // Only TreeNode objects are taken apart; anything else destroyed through this allocator is
        // destroyed as usual.
        if constexpr (std::is_same_v<U, TreeNode>)
            releaseSubtree(*p);
        p->~U();
    }
};

} // namespace

TreeNodePtr makeTreeNode(TreeNode node)
{
    return std::allocate_shared<TreeNode>(TreeNodeAllocator<TreeNode>{}, std::move(node));
}

bool TreeNode::operator==(const TreeNode &other) const
{
    return sameFields(*this, other) && sameTrees(children, other.children);
}

bool sameTrees(const TreeNodeList &a, const TreeNodeList &b)
{
    std::vector<std::pair<const TreeNodeList *, const TreeNodeList *>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->size() != y->size())
            return false;
        for (qsizetype i = 0; i < x->size(); ++i) {
            const TreeNodePtr &p = x->at(i);
            const TreeNodePtr &q = y->at(i);
            // One shared pointer (or two nulls) means equal subtrees, so nothing below is walked.
            if (p == q)
                continue;
            // A null against a non-null node, or any differing field, ends the walk at once.
            if (!p || !q || !sameFields(*p, *q))
                return false;
            // Child lists are queued in pairs; their sizes are compared when the pair is popped.
            pending.emplace_back(&p->children, &q->children);
        }
    }
    return true;
}

QDebug operator<<(QDebug debug, const TreeNode &node)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "TreeNode(" << qUtf8Printable(node.uniqueKey()) << ", " << node.name << ')';
    return debug;
}
