/*
 * Mutates the selection and notifies. The Ctrl-click set remembers the parent and workspace of its
 * first item, and every later item must share both.
 */
#include "state/selectionnotifier.h"

void SelectionNotifier::selectNode(TreeNodePtr node)
{
    m_selectedNode = std::move(node);
    Q_EMIT changed();
}

void SelectionNotifier::setActiveItemId(std::optional<qint64> id)
{
    m_activeItemId = id;
    Q_EMIT changed();
}

void SelectionNotifier::toggleMultiSelect(const TreeNodePtr &node)
{
    if (!node || node->type != TreeNodeType::item)
        return;
    // A node from another parent or workspace is ignored rather than starting a new selection:
    // with items of group 5 chosen, clicking an item of group 7 does nothing.
    if (!m_multiSelectedIds.isEmpty() &&
        (node->parentId != m_multiSelectParentId || node->workspaceId != m_multiSelectWorkspaceId))
        return;

    if (m_multiSelectedIds.remove(node->id)) {
        // Removing the last item also clears the selected node and the active item.
        if (m_multiSelectedIds.isEmpty()) {
            m_multiSelectParentId.reset();
            m_multiSelectWorkspaceId.reset();
            m_selectedNode.reset();
            m_activeItemId.reset();
        }
    } else {
        if (m_multiSelectedIds.isEmpty()) {
            m_multiSelectParentId = node->parentId;
            m_multiSelectWorkspaceId = node->workspaceId;
        }
        m_multiSelectedIds.insert(node->id);
    }
    Q_EMIT changed();
}

void SelectionNotifier::clearMultiSelection()
{
    if (m_multiSelectedIds.isEmpty())
        return;
    m_multiSelectedIds.clear();
    m_multiSelectParentId.reset();
    m_multiSelectWorkspaceId.reset();
    Q_EMIT changed();
}

QString SelectionNotifier::selectedKey() const
{
    return m_selectedNode ? m_selectedNode->uniqueKey() : QString();
}
