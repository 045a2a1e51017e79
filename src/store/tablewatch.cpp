#include "store/tablewatch.h"

#include "store/rows.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Asks whether a row's id is among the changed ones, once for every row of a large list: an
// ordinary write changes one or two rows, and a few comparisons cost less than a hash lookup.
class ChangedIds
{
public:
    explicit ChangedIds(const QSet<qint64> &ids)
        : m_set(ids)
    {
        if (ids.size() <= fewIds)
            m_few.assign(ids.cbegin(), ids.cend());
    }

    bool contains(qint64 id) const
    {
        if (m_set.size() <= fewIds)
            return std::find(m_few.cbegin(), m_few.cend(), id) != m_few.cend();
        return m_set.contains(id);
    }

private:
    static constexpr qsizetype fewIds = 8;
    const QSet<qint64> &m_set;
    std::vector<qint64> m_few;
};

// A row of the previous list that does not simply carry over.
template<typename Record>
struct Replaced {
    qsizetype index;
    const Record *replacement; // null: the row leaves this place
};

// Removes the rows at these indices (ascending) from a list nothing else holds. The records are
// relocatable: the rows after a gap move down as plain bytes instead of each being moved.
template<typename Record>
void removeRowsAt(QList<Record> &list, const std::vector<qsizetype> &indices)
{
    if (indices.empty())
        return;
    Record *data = list.data();
    const qsizetype size = list.size();
    qsizetype write = indices.front();
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const qsizetype gone = indices[k];
        data[gone].~Record();
        const qsizetype end = k + 1 < indices.size() ? indices[k + 1] : size;
        const qsizetype count = end - gone - 1;
        std::memmove(static_cast<void *>(data + write), static_cast<const void *>(data + gone + 1),
                     std::size_t(count) * sizeof(Record));
        write += count;
    }
    // The last slots still hold the bytes of rows that moved down: empty records for the list to drop.
    for (qsizetype i = write; i < size; ++i)
        new (data + i) Record();
    list.resize(write);
}

// Inserts copies of the rows into a list nothing else holds, in ascending sort order (equal ones
// after the rows already there, among themselves by id), moving the rows after each as plain bytes.
template<typename Record>
void insertRowsSorted(QList<Record> &list, std::vector<const Record *> rows)
{
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end(), [](const Record *a, const Record *b) {
        return a->sortOrder != b->sortOrder ? a->sortOrder < b->sortOrder : a->id < b->id;
    });
    const qsizetype size = list.size();
    const auto count = qsizetype(rows.size());
    std::vector<qsizetype> at(rows.size());
    auto from = list.cbegin();
    for (qsizetype j = 0; j < count; ++j) {
        from = std::upper_bound(from, list.cend(), rows[std::size_t(j)]->sortOrder,
                                [](qint64 sortOrder, const Record &r) { return sortOrder < r.sortOrder; });
        at[std::size_t(j)] = from - list.cbegin();
    }
    list.resize(size + count);
    Record *data = list.data();
    for (qsizetype i = size; i < size + count; ++i)
        data[i].~Record();
    // From the back: the rows from at[j] on move up by the j + 1 rows inserted before them.
    qsizetype end = size;
    for (qsizetype j = count - 1; j >= 0; --j) {
        const qsizetype place = at[std::size_t(j)];
        std::memmove(static_cast<void *>(data + place + j + 1), static_cast<const void *>(data + place),
                     std::size_t(end - place) * sizeof(Record));
        new (data + place + j) Record(*rows[std::size_t(j)]);
        end = place;
    }
}

// Puts a list read in table order into ascending sort order, rows of equal sort order in table
// order. The records move along the cycles of the permutation: none is copied.
template<typename Record>
void sortBySortOrder(QList<Record> &list)
{
    const auto bySortOrder = [](const Record &a, const Record &b) { return a.sortOrder < b.sortOrder; };
    if (std::is_sorted(list.cbegin(), list.cend(), bySortOrder))
        return;
    struct Key {
        qint64 sortOrder;
        qsizetype index;
    };
    const qsizetype size = list.size();
    std::vector<Key> keys(std::size_t(size), Key{});
    for (qsizetype i = 0; i < size; ++i)
        keys[std::size_t(i)] = {list[i].sortOrder, i};
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.index < b.index;
    });
    Record *data = list.data();
    std::vector<bool> placed(std::size_t(size), false);
    for (qsizetype start = 0; start < size; ++start) {
        if (placed[std::size_t(start)] || keys[std::size_t(start)].index == start)
            continue;
        Record held = std::move(data[start]);
        qsizetype at = start;
        for (;;) {
            placed[std::size_t(at)] = true;
            const qsizetype from = keys[std::size_t(at)].index;
            if (from == start) {
                data[at] = std::move(held);
                break;
            }
            data[at] = std::move(data[from]);
            at = from;
        }
    }
}

QSet<qint64> idsOf(const ListDelta &delta)
{
    QSet<qint64> ids;
    ids.reserve(delta.inserted.size() + delta.updated.size() + delta.removed.size());
    for (const QList<qint64> *list : {&delta.inserted, &delta.updated, &delta.removed}) {
        for (const qint64 id : *list)
            ids.insert(id);
    }
    return ids;
}

} // namespace

template<typename Record>
ListSnapshot<Record> readWholeTable(SQLite::Database &db, const QList<Record> *previous)
{
    ListSnapshot<Record> next;
    // Read in table order and sorted here: SQLite's sorter would copy every row once more, and
    // spill a large table to temporary files.
    next.list = selectRows<Record>(db);
    sortBySortOrder(next.list);
    if (previous)
        next.delta = diffById(*previous, next.list);
    else
        next.delta.reset = true;
    return next;
}

template<typename Record>
ListSnapshot<Record> rereadChanged(SQLite::Database &db, const QList<Record> &previous,
                                   const QSet<qint64> &changed)
{
    // Reading a row by id costs about twice as much as reading it in a scan of the table.
    const qsizetype many = std::max<qsizetype>(64, previous.size() / 3);
    if (changed.size() > many)
        return readWholeTable(db, &previous);
    QList<qint64> ids(changed.cbegin(), changed.cend());
    std::sort(ids.begin(), ids.end());
    return patchList(previous, changed, selectRowsById<Record>(db, ids));
}

template<typename Record>
ListSnapshot<Record> patchList(const QList<Record> &previous, const QSet<qint64> &changed,
                               const QList<Record> &current)
{
    ListSnapshot<Record> next;
    ListDelta &delta = next.delta;

    QHash<qint64, qsizetype> wasAt;
    wasAt.reserve(changed.size());
    const ChangedIds isChanged(changed);
    for (qsizetype i = 0; i < previous.size() && wasAt.size() < changed.size(); ++i) {
        if (isChanged.contains(previous[i].id))
            wasAt.insert(previous[i].id, i);
    }

    std::vector<Replaced<Record>> replaced;
    std::vector<const Record *> moving; // new rows, and rows whose sort order changed
    for (const Record &row : current) {
        const auto found = wasAt.find(row.id);
        if (found == wasAt.end()) {
            delta.inserted.append(row.id);
            moving.push_back(&row);
            continue;
        }
        const qsizetype index = found.value();
        wasAt.erase(found);
        const Record &old = previous[index];
        if (old == row)
            continue;
        delta.updated.append(row.id);
        // Same sort order: the row keeps its place among rows of equal sort order.
        if (old.sortOrder == row.sortOrder) {
            replaced.push_back({index, &row});
        } else {
            replaced.push_back({index, nullptr});
            moving.push_back(&row);
        }
    }
    for (auto gone = wasAt.cbegin(); gone != wasAt.cend(); ++gone) {
        delta.removed.append(gone.key());
        replaced.push_back({gone.value(), nullptr});
    }
    if (replaced.empty() && moving.empty()) {
        next.list = previous; // nothing changed: the same list
        return next;
    }

    std::sort(replaced.begin(), replaced.end(),
              [](const auto &a, const auto &b) { return a.index < b.index; });
    std::sort(moving.begin(), moving.end(), [](const Record *a, const Record *b) {
        return a->sortOrder != b->sortOrder ? a->sortOrder < b->sortOrder : a->id < b->id;
    });

    QList<Record> &list = next.list;
    list.reserve(previous.size() + qsizetype(moving.size()));
    qsizetype cursor = 0;
    auto pending = replaced.cbegin();
    // Carries previous[cursor, end) over, with the replaced rows dropped or swapped.
    const auto carryOverTo = [&](qsizetype end) {
        while (cursor < end) {
            const qsizetype stop = pending != replaced.cend() && pending->index < end ? pending->index : end;
            list.append(previous.cbegin() + cursor, previous.cbegin() + stop);
            cursor = stop;
            if (cursor == end)
                break;
            if (pending->replacement)
                list.append(*pending->replacement);
            ++cursor;
            ++pending;
        }
    };
    for (const Record *row : moving) {
        // After every previous row whose sort order is not larger; `previous` is sorted.
        const auto at =
            std::upper_bound(previous.cbegin() + cursor, previous.cend(), row->sortOrder,
                             [](qint64 sortOrder, const Record &r) { return sortOrder < r.sortOrder; });
        carryOverTo(at - previous.cbegin());
        list.append(*row);
    }
    carryOverTo(previous.size());
    return next;
}

template<typename Record>
void patchInPlace(QList<Record> &list, const QSet<qint64> &changed, const QList<Record> &current)
{
    QHash<qint64, const Record *> now;
    now.reserve(current.size());
    for (const Record &row : current)
        now.insert(row.id, &row);

    std::vector<qsizetype> leaving;     // rows deleted, or whose sort order changed
    std::vector<const Record *> coming; // new rows, and rows whose sort order changed
    const ChangedIds isChanged(changed);
    Record *data = list.data();
    qsizetype seen = 0;
    for (qsizetype i = 0; i < list.size() && seen < changed.size(); ++i) {
        Record &row = data[i];
        if (!isChanged.contains(row.id))
            continue;
        ++seen;
        const auto found = now.find(row.id);
        if (found == now.end()) {
            leaving.push_back(i);
            continue;
        }
        const Record *replacement = found.value();
        now.erase(found);
        if (replacement->sortOrder != row.sortOrder) {
            leaving.push_back(i);
            coming.push_back(replacement);
        } else if (!(row == *replacement)) {
            row = *replacement;
        }
    }
    for (auto added = now.cbegin(); added != now.cend(); ++added)
        coming.push_back(added.value());
    removeRowsAt(list, leaving);
    insertRowsSorted(list, std::move(coming));
}

// The delta from the earlier rows (by id) to the rows of `after` that `counts` lets through: what is not
// met again was removed.
template<typename Record, typename Counts>
ListDelta deltaFrom(QHash<qint64, const Record *> earlier, const QList<Record> &after, const Counts &counts)
{
    ListDelta delta;
    for (const Record &row : after) {
        if (!counts(row.id))
            continue;
        const auto found = earlier.find(row.id);
        if (found == earlier.end()) {
            delta.inserted.append(row.id);
            continue;
        }
        if (!(*found.value() == row))
            delta.updated.append(row.id);
        earlier.erase(found);
    }
    for (auto gone = earlier.cbegin(); gone != earlier.cend(); ++gone)
        delta.removed.append(gone.key());
    return delta;
}

template<typename Record>
ListDelta deltaOf(const QList<Record> &previous, const QSet<qint64> &changed, const QList<Record> &current)
{
    QHash<qint64, const Record *> was;
    was.reserve(changed.size());
    const ChangedIds isChanged(changed);
    for (qsizetype i = 0; i < previous.size() && was.size() < changed.size(); ++i) {
        if (isChanged.contains(previous[i].id))
            was.insert(previous[i].id, &previous[i]);
    }
    return deltaFrom(std::move(was), current, [&isChanged](qint64 id) { return isChanged.contains(id); });
}

template<typename Record>
ListSnapshot<Record> WholeTableLists<Record>::next(SQLite::Database &db, const ChangeSet &changes,
                                                   QList<Record> &spent)
{
    constexpr Table table = TableOf<Record>::table;
    ListSnapshot<Record> next;
    if (!m_incremental || !m_last) {
        next = readWholeTable<Record>(db, nullptr);
        m_last = next.list;
        return next;
    }
    const QSet<qint64> &changed = changes.ids(table);
    const qsizetype many = std::max<qsizetype>(64, m_last->size() / 3);
    QSet<qint64> toRead = changed;
    bool inPlace = false;
    if (!changes.isOverflowed(table) && changed.size() <= many && m_hasSpare && m_reuse) {
        toRead.unite(m_spareBehind);
        // Only once every other holder has let go of it; their reads of it come before our writes.
        inPlace = toRead.size() <= maxPatchedInPlace && m_spare.isDetached();
        if (inPlace)
            std::atomic_thread_fence(std::memory_order_acquire);
        else
            toRead = changed;
    }

    if (changes.isOverflowed(table) || changed.size() > many) {
        next = readWholeTable<Record>(db, &*m_last);
    } else if (inPlace) {
        QList<qint64> ids(toRead.cbegin(), toRead.cend());
        std::sort(ids.begin(), ids.end());
        const QList<Record> current = selectRowsById<Record>(db, ids);
        next.delta = deltaOf(*m_last, changed, current);
        patchInPlace(m_spare, toRead, current);
        if (next.delta.isEmpty()) {
            // Nothing to show: the same list again, and the spare is now equal to it.
            next.list = *m_last;
            m_spareBehind.clear();
            return next;
        }
        next.list = std::exchange(m_spare, {});
    } else {
        next = rereadChanged<Record>(db, *m_last, changed);
    }
    if (next.list.isSharedWith(*m_last))
        return next; // nothing changed: the spare is as far behind as before
    // The list delivered before becomes the spare, behind the new one in the rows just changed.
    spent = std::exchange(m_spare, std::exchange(*m_last, next.list));
    m_spareBehind = idsOf(next.delta);
    m_hasSpare = true;
    return next;
}

template<typename Record>
ListDelta diffById(const QList<Record> &before, const QList<Record> &after)
{
    QHash<qint64, const Record *> earlier;
    earlier.reserve(before.size());
    for (const Record &row : before)
        earlier.insert(row.id, &row);
    return deltaFrom(std::move(earlier), after, [](qint64) { return true; });
}

#define KELVRA_INSTANTIATE_TABLE_WATCH(Record)                                                               \
    template ListSnapshot<Record> readWholeTable<Record>(SQLite::Database &, const QList<Record> *);         \
    template ListSnapshot<Record> rereadChanged<Record>(SQLite::Database &, const QList<Record> &,           \
                                                        const QSet<qint64> &);                               \
    template ListSnapshot<Record> patchList<Record>(const QList<Record> &, const QSet<qint64> &,             \
                                                    const QList<Record> &);                                  \
    template ListDelta diffById<Record>(const QList<Record> &, const QList<Record> &);                       \
    template void patchInPlace<Record>(QList<Record> &, const QSet<qint64> &, const QList<Record> &);        \
    template ListDelta deltaOf<Record>(const QList<Record> &, const QSet<qint64> &, const QList<Record> &);  \
    template class WholeTableLists<Record>;

KELVRA_INSTANTIATE_TABLE_WATCH(Workspace)
KELVRA_INSTANTIATE_TABLE_WATCH(Group)
KELVRA_INSTANTIATE_TABLE_WATCH(Item)
KELVRA_INSTANTIATE_TABLE_WATCH(OpenState)
