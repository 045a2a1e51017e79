#include "ui/tabbar/rowpatch.h"

namespace rowpatch_detail {

QList<bool> longestIncreasingRun(const QList<qsizetype> &values)
{
    // Patience sorting: tails[k] is the index of the smallest value ending a run of length k + 1.
    QList<qsizetype> tails;
    QList<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const auto at =
            std::lower_bound(tails.begin(), tails.end(), values[i],
                             [&](qsizetype index, qsizetype value) { return values[index] < value; });
        const qsizetype length = at - tails.begin();
        if (length > 0)
            previous[i] = tails[length - 1];
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<bool> kept(values.size(), false);
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i])
        kept[i] = true;
    return kept;
}

QList<RowPatch::Move> sortingMoves(QList<qsizetype> targets)
{
    QList<RowPatch::Move> moves;
    const QList<bool> kept = longestIncreasingRun(targets);
    QList<qsizetype> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    QHash<qsizetype, bool> stays;
    for (qsizetype i = 0; i < targets.size(); ++i)
        stays.insert(targets[i], kept[i]);

    // Each row that has to move lands right after the row that precedes it in the new order; rows
    // processed in that order end up sorted, and the rows that stay never move.
    for (qsizetype k = 0; k < sorted.size();) {
        const qsizetype value = sorted[k];
        if (stays.value(value)) {
            ++k;
            continue;
        }
        const qsizetype from = targets.indexOf(value);
        qsizetype count = 1;
        while (k + count < sorted.size() && from + count < targets.size() &&
               !stays.value(sorted[k + count]) && targets[from + count] == sorted[k + count])
            ++count;
        const qsizetype to = k == 0 ? 0 : targets.indexOf(sorted[k - 1]) + 1;
        if (to != from && to != from + count) {
            moves.append({from, count, to});
            if (to > from)
                std::rotate(targets.begin() + from, targets.begin() + from + count, targets.begin() + to);
            else
                std::rotate(targets.begin() + to, targets.begin() + from, targets.begin() + from + count);
        }
        k += count;
    }
    return moves;
}

} // namespace rowpatch_detail
