#include "store/tablewatch.h"

#include "store/rows.h"

#include <QHash>

#include <algorithm>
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

} // namespace

template<typename Record>
ListSnapshot<Record> readWholeTable(SQLite::Database &db, const QList<Record> *previous)
{
    ListSnapshot<Record> next;
    next.list = selectRows<Record>(db, {}, "sort_order ASC");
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
ListDelta diffById(const QList<Record> &before, const QList<Record> &after)
{
    ListDelta delta;
    QHash<qint64, const Record *> earlier;
    earlier.reserve(before.size());
    for (const Record &row : before)
        earlier.insert(row.id, &row);
    for (const Record &row : after) {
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

#define KELVRA_INSTANTIATE_TABLE_WATCH(Record)                                                               \
    template ListSnapshot<Record> readWholeTable<Record>(SQLite::Database &, const QList<Record> *);         \
    template ListSnapshot<Record> rereadChanged<Record>(SQLite::Database &, const QList<Record> &,           \
                                                        const QSet<qint64> &);                               \
    template ListSnapshot<Record> patchList<Record>(const QList<Record> &, const QSet<qint64> &,             \
                                                    const QList<Record> &);                                  \
    template ListDelta diffById<Record>(const QList<Record> &, const QList<Record> &);

KELVRA_INSTANTIATE_TABLE_WATCH(Workspace)
KELVRA_INSTANTIATE_TABLE_WATCH(Group)
KELVRA_INSTANTIATE_TABLE_WATCH(Item)
KELVRA_INSTANTIATE_TABLE_WATCH(OpenState)
