#pragma once

#include "store/changeset.h"

#include <QList>
#include <QSet>

#include <optional>
#include <set>
#include <unordered_map>

namespace SQLite {
class Database;
}

// Where every item sits (workspace, group, sort order), kept on the database worker, so that an
// insert or a move finds the last place among its new siblings, and a group's items are found,
// without reading the whole items table (which has no index but its ids). Filled by one read of the
// table when first asked; after that, every row the update hook reports (from any writer, cascades
// and rolled-back jobs included) is read again by id before the next answer. A write too large to
// follow empties it until the next question fills it again.
class ItemPlaces
{
public:
    // `pending` collects the rows written by the job that runs now; the answers include them.
    explicit ItemPlaces(const ChangeSet &pending)
        : m_pending(pending)
    {}

    // After every job, whether it succeeded or not: the items it may have written.
    void noteWritten(const ChangeSet &changes);
    void clear();

    // The largest sort order among the items of the workspace in the group (none: its top level), or 0.
    qint64 largestSortOrder(SQLite::Database &db, qint64 workspaceId, std::optional<qint64> groupId);
    // The items whose group is this one, in any workspace, in no particular order.
    QList<qint64> itemsInGroup(SQLite::Database &db, qint64 groupId);

private:
    struct Place {
        qint64 workspaceId;
        std::optional<qint64> groupId;
        qint64 sortOrder;
    };
    struct Parent {
        qint64 workspaceId;
        std::optional<qint64> groupId;
        bool operator==(const Parent &) const = default;
    };
    struct ParentHash {
        std::size_t operator()(const Parent &p) const;
    };

    void catchUp(SQLite::Database &db);
    void fill(SQLite::Database &db);
    void put(qint64 id, const Place &place);
    void take(qint64 id);

    const ChangeSet &m_pending;
    bool m_filled = false;
    QSet<qint64> m_stale; // written since they were last read
    std::unordered_map<qint64, Place> m_places;
    std::unordered_map<Parent, std::multiset<qint64>, ParentHash> m_sortOrders;
    std::unordered_map<qint64, QSet<qint64>> m_groupItems;
};
