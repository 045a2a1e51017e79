#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

#include <algorithm>

// The row operations that turn one list of unique keys into another: removals, then moves, then
// insertions. Rows that stay are moved only when they leave the longest run that keeps its order, and
// neighbours that travel together move as one block, so a reorder costs as few signals as it can.
struct RowPatch {
    struct Range {
        qsizetype first = 0;
        qsizetype count = 0;
        bool operator==(const Range &) const = default;
    };
    struct Move {
        qsizetype from = 0;
        qsizetype count = 0;
        // As beginMoveRows takes it: the row before which the block lands, counted before the move.
        qsizetype to = 0;
        bool operator==(const Move &) const = default;
    };
    // Old positions, last range first, so that each applies to the list the one before left.
    QList<Range> removals;
    // Applied in order, after the removals.
    QList<Move> moves;
    // New positions, first range first.
    QList<Range> insertions;
};

namespace rowpatch_detail {
// Which entries of `values` (distinct) form a longest strictly increasing subsequence.
QList<bool> longestIncreasingRun(const QList<qsizetype> &values);
// Plans the moves that sort `targets` (distinct new positions, in current order) ascending.
QList<RowPatch::Move> sortingMoves(QList<qsizetype> targets);
} // namespace rowpatch_detail

// Keys must be unique within each list.
template<typename Key>
RowPatch planRowPatch(const QList<Key> &before, const QList<Key> &after)
{
    RowPatch patch;
    QHash<Key, qsizetype> newPosition;
    newPosition.reserve(after.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        newPosition.insert(after[i], i);

    QList<qsizetype> targets; // the new position of each surviving row, in current order
    targets.reserve(before.size());
    QSet<Key> survives;
    survives.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const auto found = newPosition.constFind(before[i]);
        if (found != newPosition.constEnd()) {
            targets.append(*found);
            survives.insert(before[i]);
        } else if (!patch.removals.isEmpty() &&
                   patch.removals.last().first + patch.removals.last().count == i) {
            ++patch.removals.last().count;
        } else {
            patch.removals.append({i, 1});
        }
    }
    std::reverse(patch.removals.begin(), patch.removals.end());

    patch.moves = rowpatch_detail::sortingMoves(std::move(targets));

    for (qsizetype i = 0; i < after.size(); ++i) {
        if (survives.contains(after[i]))
            continue;
        if (!patch.insertions.isEmpty() && patch.insertions.last().first + patch.insertions.last().count == i)
            ++patch.insertions.last().count;
        else
            patch.insertions.append({i, 1});
    }
    return patch;
}
