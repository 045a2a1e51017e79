/*
 * Indexes every item's workspace, group and sort order in memory, so the two questions avoid
 * scanning the items table. fill loads the table once. noteWritten gathers the ids written after
 * each job, and catchUp, run before every answer, reads those ids again along with the running
 * job's pending ones. put and take keep the three maps in step, and clear drops everything so that
 * the next question refills.
 */
#include "store/itemplaces.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <functional>

namespace {

// Past this many rows to read again, one read of the whole table costs less.
qsizetype mostToCatchUp(qsizetype filled)
{
    // For example, 100000 places allow 25000 stale ids before a refill; below 16384 places the
    // floor of 4096 applies.
    return std::max<qsizetype>(4096, filled / 4);
}

std::optional<qint64> optionalId(const SQLite::Column &column)
{
    return column.isNull() ? std::nullopt : std::optional<qint64>(column.getInt64());
}

} // namespace

std::size_t ItemPlaces::ParentHash::operator()(const Parent &p) const
{
    // Parents compare by both fields; a top-level parent mixes in a fixed constant in place of a
    // hashed group id.
    const std::size_t group = p.groupId ? std::hash<qint64>()(*p.groupId) : 0x9e3779b9u;
    return std::hash<qint64>()(p.workspaceId) ^ (group + 0x9e3779b97f4a7c15ull + (group << 6) + (group >> 2));
}

void ItemPlaces::noteWritten(const ChangeSet &changes)
{
    // Before the first fill nothing is cached, so there is nothing to note, and writes to other
    // tables cannot move items.
    if (!m_filled || !changes.tables().testFlag(Table::items))
        return;
    if (changes.isOverflowed(Table::items)) {
        clear();
        return;
    }
    m_stale.unite(changes.ids(Table::items));
    if (m_stale.size() > mostToCatchUp(qsizetype(m_places.size())))
        clear();
}

void ItemPlaces::clear()
{
    m_filled = false;
    m_stale.clear();
    m_places.clear();
    m_sortOrders.clear();
    m_groupItems.clear();
}

qint64 ItemPlaces::largestSortOrder(SQLite::Database &db, qint64 workspaceId, std::optional<qint64> groupId)
{
    catchUp(db);
    const auto found = m_sortOrders.find(Parent{workspaceId, groupId});
    // The multiset is ordered, so its last element is the largest; a parent with no items has no
    // entry and yields 0.
    return found == m_sortOrders.end() ? 0 : *found->second.rbegin();
}

QList<qint64> ItemPlaces::itemsInGroup(SQLite::Database &db, qint64 groupId)
{
    catchUp(db);
    const auto found = m_groupItems.find(groupId);
    return found == m_groupItems.end() ? QList<qint64>() : found->second.values();
}

void ItemPlaces::catchUp(SQLite::Database &db)
{
    if (m_pending.isOverflowed(Table::items))
        clear();
    if (!m_filled) {
        fill(db);
        return;
    }
    QSet<qint64> stale = m_stale;
    stale.unite(m_pending.ids(Table::items));
    if (stale.size() > mostToCatchUp(qsizetype(m_places.size()))) {
        clear();
        fill(db);
        return;
    }
    SQLite::Statement read(db, "SELECT workspace_id, group_id, sort_order FROM items WHERE id = ?");
    // Each stale id is taken out first; if its row no longer exists the read finds nothing and the
    // item stays gone, which is how deletions leave the cache.
    for (const qint64 id : std::as_const(stale)) {
        take(id);
        read.bind(1, static_cast<int64_t>(id));
        if (read.executeStep())
            put(id, Place{read.getColumn(0).getInt64(), optionalId(read.getColumn(1)),
                          read.getColumn(2).getInt64()});
        read.reset();
    }
    // The rows this job writes are noted again after it: it may still roll back.
    m_stale.clear();
}

void ItemPlaces::fill(SQLite::Database &db)
{
    SQLite::Statement read(db, "SELECT id, workspace_id, group_id, sort_order FROM items");
    while (read.executeStep()) {
        put(read.getColumn(0).getInt64(),
            Place{read.getColumn(1).getInt64(), optionalId(read.getColumn(2)), read.getColumn(3).getInt64()});
    }
    m_filled = true;
}

void ItemPlaces::put(qint64 id, const Place &place)
{
    m_places.insert_or_assign(id, place);
    m_sortOrders[Parent{place.workspaceId, place.groupId}].insert(place.sortOrder);
    if (place.groupId)
        m_groupItems[*place.groupId].insert(id);
}

void ItemPlaces::take(qint64 id)
{
    const auto found = m_places.find(id);
    if (found == m_places.end())
        return;
    const Place &place = found->second;
    const auto siblings = m_sortOrders.find(Parent{place.workspaceId, place.groupId});
    // Erasing through an iterator removes one copy, where erasing by value would drop every
    // sibling sharing that sort order; the find relies on put having counted this place.
    siblings->second.erase(siblings->second.find(place.sortOrder));
    if (siblings->second.empty())
        m_sortOrders.erase(siblings);
    if (place.groupId) {
        const auto group = m_groupItems.find(*place.groupId);
        group->second.remove(id);
        if (group->second.isEmpty())
            m_groupItems.erase(group);
    }
    m_places.erase(found);
}
