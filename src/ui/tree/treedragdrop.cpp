/*
 * Runs a row drag in the workspace tree from start to finish. startDrag fixes the payload in
 * m_nodes, and a non-empty m_nodes is what isDragging reports. While the drag lasts, dragMove
 * remembers a drop position per hovered row in m_positions and shows it through TreeRowsModel's
 * drop indicator. drop reads that remembered position and hands the move to a ReorderService built
 * from the stores. releaseDrag emits releaseRequested and then ends the drag, and endDrag clears
 * every shown indicator and the payload. moveDrag only tracks the pointer for the drag image.
 */
#include "ui/tree/treedragdrop.h"

#include "bridge/extensionbridge.h"
#include "common/detach.h"
#include "common/logging.h"
#include "state/selectionnotifier.h"
#include "ui/tree/treerowsmodel.h"

using namespace Qt::StringLiterals;

namespace {

// Any value outside the three cases falls through to an empty string.
QString positionName(DropPosition position)
{
    switch (position) {
    case DropPosition::before:
        return u"before"_s;
    case DropPosition::after:
        return u"after"_s;
    case DropPosition::inside:
        return u"inside"_s;
    }
    return {};
}

} // namespace

TreeDragDrop::TreeDragDrop(TreeRowsModel *rows, TreeStores stores, QObject *parent)
    : QObject(parent)
    , m_rows(rows)
    , m_stores(stores)
{}

// Bands for a height of 40: a workspace or group takes y strictly between 10 and 30 as inside. Any
// row takes y below 20 as before, so y = 30 gives after. An item at y = 20 gives after, since the
// test is strict.
DropPosition TreeDragDrop::positionFor(TreeNodeType type, qreal y, qreal height)
{
    const bool container = type == TreeNodeType::workspace || type == TreeNodeType::group;
    if (container && y > 0.25 * height && y < 0.75 * height)
        return DropPosition::inside;
    return y < 0.5 * height ? DropPosition::before : DropPosition::after;
}

// Two or more nodes give a count such as "3 items", one node gives its name, and an empty list
// gives an empty string.
QString TreeDragDrop::dragTextFor(const TreeNodeList &nodes)
{
    if (nodes.size() >= 2)
        return QString::number(nodes.size()) + u" items"_s;
    return nodes.isEmpty() ? QString() : nodes.first()->name;
}

// Runs a pre-order walk with an explicit stack of pointers into the child lists, which stay
// unchanged during the walk. Roots and children go onto the stack reversed, so the first one comes
// off first. Only item nodes are matched, so a group or workspace whose id is in `ids` is skipped.
TreeNodeList TreeDragDrop::findNodesByIds(const TreeNodeList &roots, const QSet<qint64> &ids)
{
    TreeNodeList found;
    std::vector<const TreeNodePtr *> pending;
    for (auto it = roots.crbegin(); it != roots.crend(); ++it)
        pending.push_back(&*it);
    while (!pending.empty()) {
        const TreeNodePtr &node = *pending.back();
        pending.pop_back();
        if (node->type == TreeNodeType::item && ids.contains(node->id))
            found.append(node);
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it)
            pending.push_back(&*it);
    }
    return found;
}

QString TreeDragDrop::startDrag(const QString &key, QPointF hotSpot)
{
    const TreeNodePtr node = m_rows->findNode(key);
    if (!node || node->type == TreeNodeType::placeholder || node->type == TreeNodeType::dropZone)
        return {};
    // The "Unknown" root only collects orphans; it has no place among the workspaces.
    if (node->type == TreeNodeType::workspace && node->id < 0)
        return {};
    // The grabbed row alone is the default payload.
    m_nodes = {node};
    if (node->type == TreeNodeType::item && m_stores.selection &&
        m_stores.selection->multiSelectedIds().contains(node->id)) {
        const TreeNodeList selected = findNodesByIds(m_rows->roots(), m_stores.selection->multiSelectedIds());
        // When the tree holds only one of the selected items, the drag stays a single-row drag.
        if (selected.size() > 1)
            m_nodes = selected;
    }
    m_sourceKey = key;
    m_hotSpot = hotSpot;
    m_text = dragTextFor(m_nodes);
    // Only the grabbed row is marked as dragged, even when the payload holds several items.
    m_rows->setDraggedKeys({key});
    Q_EMIT dragChanged();
    return m_text;
}

void TreeDragDrop::moveDrag(QPointF scenePosition)
{
    // Identical positions emit nothing, so repeated pointer events with no movement cost no QML
    // updates.
    if (m_position == scenePosition)
        return;
    m_position = scenePosition;
    Q_EMIT positionChanged();
}

void TreeDragDrop::releaseDrag()
{
    // Listeners of releaseRequested may end the drag themselves. The second check keeps endDrag
    // and its dragChanged from running twice.
    if (isDragging())
        Q_EMIT releaseRequested();
    // Whether or not the image dropped itself, the drag is over.
    if (isDragging())
        endDrag();
}

void TreeDragDrop::endDrag()
{
    // The keys are copied first because clearIndicator removes entries from m_positions.
    const QStringList shown = m_positions.keys();
    for (const QString &key : shown)
        clearIndicator(key);
    // The source row may carry an indicator without ever having an entry in m_positions, so it is
    // cleared separately. m_hotSpot and m_position keep their last values.
    if (!m_sourceKey.isEmpty())
        m_rows->setDropIndicator(m_sourceKey, {});
    m_rows->setDraggedKeys({});
    m_nodes.clear();
    m_sourceKey.clear();
    m_text.clear();
    Q_EMIT dragChanged();
}

bool TreeDragDrop::canAccept(const QString &key) const
{
    if (m_nodes.isEmpty())
        return false;
    const TreeNodePtr target = m_rows->findNode(key);
    if (!target)
        return false;
    // The first payload node alone decides for the whole payload, including a multi-item drag.
    const TreeNode &primary = *m_nodes.first();
    switch (target->type) {
    case TreeNodeType::dropZone:
        return primary.type == TreeNodeType::item;
    case TreeNodeType::placeholder:
        return false;
    case TreeNodeType::workspace:
        // The "Unknown" root is no workspace: nothing can be moved into or beside it.
        if (target->id < 0)
            return false;
        break;
    case TreeNodeType::group:
    case TreeNodeType::item:
        break;
    }
    return ReorderService::canDrop(primary, *target);
}

// Refusal also clears the row's indicator. Acceptance overwrites the row's remembered position,
// and drop later reads that position.
QString TreeDragDrop::dragMove(const QString &key, qreal y, qreal height)
{
    if (!canAccept(key)) {
        clearIndicator(key);
        return {};
    }
    const TreeNodePtr target = m_rows->findNode(key);
    QString shown;
    if (target->type == TreeNodeType::dropZone) {
        m_positions.insert(key, DropPosition::inside);
        shown = u"zone"_s;
    } else {
        // A workspace row 40 high with y = 15 gives inside and shows "inside".
        const DropPosition position = positionFor(target->type, y, height);
        m_positions.insert(key, position);
        shown = positionName(position);
    }
    m_rows->setDropIndicator(key, shown);
    return shown;
}

void TreeDragDrop::dragLeave(const QString &key)
{
    clearIndicator(key);
}

// Forgets the row's remembered position and blanks its indicator.
void TreeDragDrop::clearIndicator(const QString &key)
{
    m_positions.remove(key);
    m_rows->setDropIndicator(key, {});
}

void TreeDragDrop::drop(const QString &key)
{
    // canAccept runs again because the tree or the payload may have changed since the last
    // dragMove.
    if (!canAccept(key)) {
        clearIndicator(key);
        return;
    }
    const TreeNodePtr target = m_rows->findNode(key);
    // A drop that comes before any move over the row lands after it.
    DropPosition position = m_positions.value(key, DropPosition::after);
    if (target->type == TreeNodeType::dropZone)
        position = DropPosition::inside;
    // Without all three stores nothing moves, but the selection and the indicator are still
    // cleared below.
    if (m_stores.workspaces && m_stores.groups && m_stores.items) {
        ExtensionBridge *bridge = m_stores.bridge;
        // Only the bridge pointer is captured, by value, so the callback does not reach back into
        // this object, and a null bridge just skips the call.
        ReorderService service(*m_stores.workspaces, *m_stores.groups, *m_stores.items,
                               [bridge](QList<qint64> ids) {
                                   // The "Unknown" root is no workspace of the browser's.
                                   ids.removeIf([](qint64 id) { return id < 0; });
                                   if (bridge)
                                       bridge->reorderTabGroups(ids);
                               });
        // A payload of one node, even a single item, goes through moveNode; only a multi-item
        // payload uses moveMultipleItems. Each result goes to detach with a label and lcUi.
        if (m_nodes.size() == 1)
            detach(service.moveNode(m_nodes.first(), target, position, m_rows->roots()), "Moving a row",
                   lcUi);
        else
            detach(service.moveMultipleItems(m_nodes, target, position, m_rows->roots()), "Moving items",
                   lcUi);
    }
    if (m_stores.selection)
        m_stores.selection->clearMultiSelection();
    // Dropping does not end the drag; releaseDrag and endDrag do that.
    clearIndicator(key);
}
