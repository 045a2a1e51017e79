#pragma once

#include "tree/treenode.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <optional>

// What the user has selected: the tree node, the item shown in the content area, and the items
// chosen with Ctrl-click. A multi-selection never spans two groups or two workspaces.
class SelectionNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedKey READ selectedKey NOTIFY changed)
    Q_PROPERTY(qint64 activeItemId READ activeItemIdOrZero NOTIFY changed)
    Q_PROPERTY(int multiSelectedCount READ multiSelectedCount NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] TreeNodePtr selectedNode() const { return m_selectedNode; }
    [[nodiscard]] std::optional<qint64> activeItemId() const { return m_activeItemId; }
    [[nodiscard]] const QSet<qint64> &multiSelectedIds() const { return m_multiSelectedIds; }
    [[nodiscard]] std::optional<qint64> multiSelectParentId() const { return m_multiSelectParentId; }
    [[nodiscard]] std::optional<qint64> multiSelectWorkspaceId() const { return m_multiSelectWorkspaceId; }

    // Both notify even when the value is unchanged.
    void selectNode(TreeNodePtr node);
    void setActiveItemId(std::optional<qint64> id);
    // Adds or removes an item node; ignores other kinds and items outside the current group.
    void toggleMultiSelect(const TreeNodePtr &node);
    void clearMultiSelection();

    [[nodiscard]] QString selectedKey() const;
    [[nodiscard]] qint64 activeItemIdOrZero() const { return m_activeItemId.value_or(0); }
    [[nodiscard]] int multiSelectedCount() const { return int(m_multiSelectedIds.size()); }

Q_SIGNALS:
    void changed();

private:
    TreeNodePtr m_selectedNode;
    std::optional<qint64> m_activeItemId;
    QSet<qint64> m_multiSelectedIds;
    std::optional<qint64> m_multiSelectParentId;
    std::optional<qint64> m_multiSelectWorkspaceId;
};
