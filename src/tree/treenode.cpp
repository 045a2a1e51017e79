#include "tree/treenode.h"

#include <algorithm>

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

bool TreeNode::operator==(const TreeNode &other) const
{
    return id == other.id && type == other.type && name == other.name && icon == other.icon &&
           url == other.url && workspaceId == other.workspaceId && parentId == other.parentId &&
           parentGroupId == other.parentGroupId && sameTrees(children, other.children);
}

bool sameTrees(const TreeNodeList &a, const TreeNodeList &b)
{
    return std::equal(
        a.cbegin(), a.cend(), b.cbegin(), b.cend(),
        [](const TreeNodePtr &x, const TreeNodePtr &y) { return x == y || (x && y && *x == *y); });
}

QDebug operator<<(QDebug debug, const TreeNode &node)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "TreeNode(" << qUtf8Printable(node.uniqueKey()) << ", " << node.name << ')';
    return debug;
}
