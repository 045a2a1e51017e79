/*
 * Per-row state lives in m_tiles, keyed by the text key and created on first write, while readers
 * use value() and get a default TileState for an unknown key. Each setter changes one field and,
 * when the value differs, sends dataChanged for its own roles only: for one row through changeTile
 * and rowOf, or for many through changeRowsOfKeys, which scans every shown row. Selection and drag
 * sets are merged with the previous set, so rows that gain and rows that lose the state are both
 * redrawn. Apply prunes tiles whose key leaves the tree.
 */
#include "ui/tree/treerowsmodel.h"

#include "state/selectionnotifier.h"

using namespace Qt::StringLiterals;

// The rows' own state (selection, hover, inline edit, drag), kept by key so that it outlives the
// delegates; each change redraws only the rows it concerns.

void TreeRowsModel::onSelectionChanged()
{
    QSet<QString> keys;
    if (m_selection) {
        if (const TreeNodePtr selected = m_selection->selectedNode())
            keys.insert(selected->uniqueKey());
        // Multi-selected ids are item ids, turned into item keys.
        for (qint64 id : m_selection->multiSelectedIds())
            keys.insert(u"item_"_s + QString::number(id));
    }
    // Union of the new and old sets: going from item_3 to item_5 redraws both rows.
    changeRowsOfKeys(keys + m_selectedKeys, {IsSelectedRole, IsMultiSelectedRole});
    m_selectedKeys = std::move(keys);
}

void TreeRowsModel::changeRowsOfKeys(const QSet<QString> &keys, const QList<int> &roles)
{
    if (keys.isEmpty())
        return;
    QSet<RowKey> parsed;
    for (const QString &key : keys) {
        if (const std::optional<RowKey> k = rowKeyFromUniqueKey(key))
            parsed.insert(*k);
    }
    const TreeRows &rows = *m_rows;
    for (int i = 0; i < int(rows.size()); ++i) {
        const RowKey &key = rows[size_t(i)].key;
        // Only kinds up to item's value are matched, and the kind must be equal, so a group's
        // placeholder row does not answer to a placeholder key.
        if (key.kind <= quint8(TreeNodeType::item) && parsed.contains(key))
            Q_EMIT dataChanged(index(i), index(i), roles);
    }
}

void TreeRowsModel::changeTile(const QString &uniqueKey, const QList<int> &roles, int hint)
{
    if (const int row = rowOf(uniqueKey, hint); row >= 0)
        Q_EMIT dataChanged(index(row), index(row), roles);
}

void TreeRowsModel::setHovered(const QString &uniqueKey, bool hovered, int hint)
{
    // Un-hovering a row with no tile would only create an empty entry, so it is skipped.
    if (!m_tiles.contains(uniqueKey) && !hovered)
        return;
    TileState &tile = m_tiles[uniqueKey];
    if (tile.hovered == hovered)
        return;
    tile.hovered = hovered;
    changeTile(uniqueKey, {IsHoveredRole}, hint);
}

void TreeRowsModel::setEditText(const QString &uniqueKey, const QString &text)
{
    // Stored without a dataChanged, unlike setEditTextSilently.
    m_tiles[uniqueKey].editText = text;
}

void TreeRowsModel::setEditTextSilently(const QString &uniqueKey, const QString &text)
{
    m_tiles[uniqueKey].editText = text;
    changeTile(uniqueKey, {EditTextRole});
}

TreeRowsModel::EditMode TreeRowsModel::editMode(const QString &uniqueKey) const
{
    return m_tiles.value(uniqueKey).editMode;
}

bool TreeRowsModel::isSubmitting(const QString &uniqueKey) const
{
    return m_tiles.value(uniqueKey).submitting;
}

QString TreeRowsModel::editText(const QString &uniqueKey) const
{
    return m_tiles.value(uniqueKey).editText;
}

void TreeRowsModel::setEditState(const QString &uniqueKey, EditMode mode, bool submitting)
{
    TileState &tile = m_tiles[uniqueKey];
    if (tile.editMode == mode && tile.submitting == submitting)
        return;
    tile.editMode = mode;
    tile.submitting = submitting;
    changeTile(uniqueKey, {EditModeRole, IsSubmittingRole});
}

qint64 TreeRowsModel::suppressTapsUntil(const QString &uniqueKey) const
{
    return m_tiles.value(uniqueKey).suppressTapsUntil;
}

void TreeRowsModel::setSuppressTapsUntil(const QString &uniqueKey, qint64 msecs)
{
    m_tiles[uniqueKey].suppressTapsUntil = msecs;
}

void TreeRowsModel::setDropIndicator(const QString &uniqueKey, const QString &indicator)
{
    // Clearing the indicator of a row with no tile would only create an empty entry.
    if (!m_tiles.contains(uniqueKey) && indicator.isEmpty())
        return;
    TileState &tile = m_tiles[uniqueKey];
    if (tile.dropIndicator == indicator)
        return;
    tile.dropIndicator = indicator;
    changeTile(uniqueKey, {DropIndicatorRole});
}

void TreeRowsModel::setDraggedKeys(const QSet<QString> &keys)
{
    // Both the old and the new dragged rows are redrawn.
    const QSet<QString> changed = keys + m_draggedKeys;
    m_draggedKeys = keys;
    changeRowsOfKeys(changed, {IsDraggedRole});
}
