#pragma once

#include "tree/reorderservice.h"
#include "ui/tree/workspacetreestores.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

class TreeRowsModel;

// Dragging rows of the workspace tree: what a drag carries, which rows accept it, where on a row it
// would land, and the move it makes on drop. The rules of what may go where are ReorderService's.
class TreeDragDrop : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by WorkspaceTreeState")
    Q_PROPERTY(QString dragText READ dragText NOTIFY dragChanged)
    Q_PROPERTY(bool dragging READ isDragging NOTIFY dragChanged)
    // Where the pointer grabbed the row, in the row; and where the pointer is, in the scene.
    Q_PROPERTY(QPointF hotSpot READ hotSpot NOTIFY dragChanged)
    Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)

public:
    TreeDragDrop(TreeRowsModel *rows, TreeStores stores, QObject *parent = nullptr);

    // Starts a drag on that row: the multi-selection when the row is in it, else the row alone.
    // Returns the drag image's text; empty when the row cannot be dragged.
    Q_INVOKABLE QString startDrag(const QString &key, QPointF hotSpot = {});
    Q_INVOKABLE void moveDrag(QPointF scenePosition);
    // The pointer was released: the drag image drops itself (releaseRequested), then ends the drag.
    Q_INVOKABLE void releaseDrag();
    // The drag ended, dropped or not.
    Q_INVOKABLE void endDrag();
    // Whether the row would take the current drag.
    Q_INVOKABLE bool canAccept(const QString &key) const;
    // The drag moved over the row; y is the drag image's top in the row. Returns the position shown
    // ("before", "after", "inside", "zone" on a drop zone), or "" when the row refuses the drag.
    Q_INVOKABLE QString dragMove(const QString &key, qreal y, qreal height);
    Q_INVOKABLE void dragLeave(const QString &key);
    // Drops the drag on the row: starts the move, clears the multi-selection and the indicator.
    Q_INVOKABLE void drop(const QString &key);

    [[nodiscard]] QString dragText() const { return m_text; }
    [[nodiscard]] bool isDragging() const { return !m_nodes.isEmpty(); }
    [[nodiscard]] QPointF hotSpot() const { return m_hotSpot; }
    [[nodiscard]] QPointF position() const { return m_position; }
    [[nodiscard]] const TreeNodeList &payload() const { return m_nodes; }

    // The band of a row that y falls in: workspaces and groups take the middle half as inside.
    [[nodiscard]] static DropPosition positionFor(TreeNodeType type, qreal y, qreal height);
    // The drag image's text: the node's name, or "3 items".
    [[nodiscard]] static QString dragTextFor(const TreeNodeList &nodes);
    // The item nodes whose ids are in `ids`, walking the whole tree in display order.
    [[nodiscard]] static TreeNodeList findNodesByIds(const TreeNodeList &roots, const QSet<qint64> &ids);

Q_SIGNALS:
    void dragChanged();
    void positionChanged();
    void releaseRequested();

private:
    void clearIndicator(const QString &key);

    TreeRowsModel *m_rows;
    TreeStores m_stores;
    TreeNodeList m_nodes;
    QString m_sourceKey;
    QString m_text;
    QPointF m_hotSpot;
    QPointF m_position;
    QHash<QString, DropPosition> m_positions;
};
