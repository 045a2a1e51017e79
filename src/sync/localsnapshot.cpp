/*
 * Gives sync ids to local records that lack one, and reads every synced record (workspaces,
 * groups, items and non-preview open states) into JSON maps for the sync snapshot. Each record
 * also gets a fingerprint, stored under its sync id. Links between records are written as the
 * linked record's sync id, found through hashes built from the same read. A record without a sync
 * id is written with a null "sync_id", gets no fingerprint, and links that point to it become
 * null. tablesWithoutSyncIds and ensureSyncIds show which tables still need ids and assign them.
 */
#include "sync/localsnapshot.h"

#include "store/preparedstatement.h"
#include "store/records.h"
#include "store/repositories/repository.h"
#include "store/repositories/syncchange.h"
#include "store/rows.h"
#include "store/tables.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace {

// Sync ids by local id, for the links of the records read in the same go.
template<typename Record>
QHash<qint64, std::string> syncIdsById(const QList<Record> &records)
{
    // Records without a sync id are left out, so a link to one of them resolves to null.
    QHash<qint64, std::string> ids;
    ids.reserve(records.size());
    for (const Record &record : records) {
        if (record.syncId)
            ids.insert(record.id, record.syncId->toStdString());
    }
    return ids;
}

Json linked(const QHash<qint64, std::string> &syncIds, std::optional<qint64> id)
{
    // A missing link and a link to a record that has no sync id both come out as JSON null.
    if (!id)
        return nullptr;
    const auto found = syncIds.constFind(*id);
    return found == syncIds.cend() ? Json() : Json(*found);
}

Json text(const QString &value)
{
    return value.toStdString();
}

Json text(const std::optional<QString> &value)
{
    // An absent value becomes null, not an empty string.
    return value ? Json(value->toStdString()) : Json();
}

// Rows written together share their times, and formatting a local time is the slow part.
class TimeTexts
{
public:
    const std::string &operator()(const QDateTime &time)
    {
        const qint64 secs = time.toSecsSinceEpoch();
        // The cache is keyed by whole seconds, so 12:00:00.100 and 12:00:00.900 share one text.
        // The empty check makes sure the first call formats even when its time is the epoch, which
        // matches the initial m_secs of 0.
        if (secs != m_secs || m_text.empty()) {
            m_secs = secs;
            m_text = syncDateTimeText(time).toStdString();
        }
        return m_text;
    }

private:
    qint64 m_secs = 0;
    std::string m_text;
};

template<typename Record>
void remember(QHash<QString, size_t> &fingerprints, const Record &record)
{
    // The fingerprint is qHash of the whole record with seed 0. Records without a sync id get
    // none.
    if (record.syncId)
        fingerprints.insert(*record.syncId, qHash(record, 0));
}

QList<qint64> idsOf(SQLite::Database &db, const char *select)
{
    QList<qint64> ids;
    PreparedStatement query(db, select);
    // Only the first column is read, as a 64-bit integer.
    while (query.step())
        ids.append(sqlite3_column_int64(query.handle(), 0));
    return ids;
}

// The tables whose records carry sync ids, in the order they get them.
constexpr Table syncedTables[] = {Table::workspaces, Table::groups, Table::items, Table::openStates};

// "FROM ... WHERE" for the records of a table that lack a sync id; previews never get one.
std::string withoutSyncId(Table table)
{
    std::string sql = std::string(" FROM ") + tableInfo(table).sqlName + " WHERE sync_id IS NULL";
    // Preview open states are left out of both the check and the assignment, which matches the
    // filter readLocalSnapshot uses for tabs.
    if (table == Table::openStates)
        sql += " AND mode <> 'preview'";
    return sql;
}

int giveSyncIds(SQLite::Database &db, Table table)
{
    // All ids are collected first, in id order, so the UPDATE never runs while this SELECT is
    // still stepping over the same table.
    const QList<qint64> ids = idsOf(db, ("SELECT id" + withoutSyncId(table) + " ORDER BY id").c_str());
    SQLite::Statement query(db, std::string("UPDATE ") + tableInfo(table).sqlName +
                                    " SET sync_id = ? WHERE id = ?");
    for (const qint64 id : ids) {
        // Each row gets a fresh id. reset() lets the one prepared statement be bound again for the
        // next row.
        query.bind(1, newSyncId().toStdString());
        query.bind(2, static_cast<int64_t>(id));
        query.exec();
        query.reset();
    }
    // The count of ids given: three rows without ids give 3.
    return int(ids.size());
}

} // namespace

TableSet tablesWithoutSyncIds(SQLite::Database &db)
{
    TableSet tables;
    for (const Table table : syncedTables) {
        // LIMIT 1 is enough, since only the presence of one such row matters.
        PreparedStatement query(db, ("SELECT 1" + withoutSyncId(table) + " LIMIT 1").c_str());
        if (query.step())
            tables |= table;
    }
    return tables;
}

int ensureSyncIds(SQLite::Database &db, TableSet tables)
{
    // The sync id alone: the update time stays as it is, so the record does not look edited.
    int given = 0;
    // Tables are handled in syncedTables order, whatever order the set lists them in.
    for (const Table table : syncedTables) {
        if (tables & table)
            given += giveSyncIds(db, table);
    }
    return given;
}

LocalSnapshot readLocalSnapshot(SQLite::Database &db)
{
    // Workspaces and tabs are read in sort order, groups and items by id. Only preview open states
    // are filtered out.
    const QList<Workspace> workspaces = selectRows<Workspace>(db, {}, "sort_order ASC");
    const QList<Group> groups = selectRows<Group>(db, {}, "id ASC");
    const QList<Item> items = selectRows<Item>(db, {}, "id ASC");
    const QList<OpenState> tabs = selectRows<OpenState>(db, Where("mode <> 'preview'"), "sort_order ASC");

    // All id maps are built before any record is written, so a link resolves even when the linked
    // record comes later in its list, such as a parent group with a higher id.
    const QHash<qint64, std::string> workspaceIds = syncIdsById(workspaces);
    const QHash<qint64, std::string> groupIds = syncIdsById(groups);
    const QHash<qint64, std::string> itemIds = syncIdsById(items);

    LocalSnapshot snapshot;
    // One TimeTexts serves every table, so equal times across workspaces, groups, items and tabs
    // are formatted once.
    TimeTexts times;
    RecordFingerprints &seen = snapshot.fingerprints;
    seen.workspaces.reserve(workspaces.size());
    seen.groups.reserve(groups.size());
    seen.items.reserve(items.size());
    seen.openStates.reserve(tabs.size());

    for (const Workspace &w : workspaces) {
        Json record = Json::object();
        record["sync_id"] = text(w.syncId);
        record["name"] = text(w.name);
        record["icon"] = text(w.icon);
        record["sort_order"] = w.sortOrder;
        record["updated_at"] = times(w.updatedAt);
        snapshot.workspaces.push_back(std::move(record));
        remember(seen.workspaces, w);
    }
    for (const Group &g : groups) {
        Json record = Json::object();
        record["sync_id"] = text(g.syncId);
        record["workspace_sync_id"] = linked(workspaceIds, g.workspaceId);
        record["parent_group_sync_id"] = linked(groupIds, g.parentGroupId);
        record["name"] = text(g.name);
        record["sort_order"] = g.sortOrder;
        record["updated_at"] = times(g.updatedAt);
        snapshot.groups.push_back(std::move(record));
        remember(seen.groups, g);
    }
    for (const Item &i : items) {
        Json record = Json::object();
        record["sync_id"] = text(i.syncId);
        record["workspace_sync_id"] = linked(workspaceIds, i.workspaceId);
        record["group_sync_id"] = linked(groupIds, i.groupId);
        record["title"] = text(i.title);
        record["url"] = text(i.url);
        record["icon"] = text(i.icon);
        record["sort_order"] = i.sortOrder;
        record["is_pinned"] = i.isPinned;
        record["is_title_custom"] = i.isTitleCustom;
        record["notes"] = text(i.notes);
        record["updated_at"] = times(i.updatedAt);
        snapshot.items.push_back(std::move(record));
        remember(seen.items, i);
    }
    for (const OpenState &t : tabs) {
        Json record = Json::object();
        record["sync_id"] = text(t.syncId);
        // A tab links both its item and its workspace by their sync ids.
        record["item_sync_id"] = linked(itemIds, t.itemId);
        record["workspace_sync_id"] = linked(workspaceIds, t.workspaceId);
        record["mode"] = text(t.mode);
        record["sort_order"] = t.sortOrder;
        record["last_opened_at"] = times(t.lastOpenedAt);
        record["updated_at"] = times(t.updatedAt);
        snapshot.openStates.push_back(std::move(record));
        remember(seen.openStates, t);
    }
    return snapshot;
}
