/*
 * Runs group reads and writes as jobs on the database worker. After a write that touches a sync id
 * comes back, the change is reported through report, and only if the repository still exists,
 * which a QPointer checks. Deleting a group frees its items using the worker's ItemPlaces index
 * rather than the foreign key. Moving a group carries its new workspace down to every subgroup and
 * item below it.
 */
#include "store/repositories/grouprepository.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

namespace {

// Largest sort order among the groups of a workspace under one parent (none: the top level); 0 if none.
qint64 largestSortOrder(SQLite::Database &db, qint64 workspaceId, std::optional<qint64> parentGroupId)
{
    // IS rather than = lets a null parent match the top-level groups, since = never matches NULL;
    // COALESCE turns the MAX of no rows into 0.
    return queryValue(db,
                      "SELECT COALESCE(MAX(sort_order), 0) FROM \"groups\" "
                      "WHERE workspace_id = ? AND parent_group_id IS ?",
                      {qlonglong(workspaceId), sqlArg(parentGroupId)})
        .toLongLong();
}

// The groups below groupId, each once. The parent links are read in one query and walked with an
// explicit stack: a chain tens of thousands deep must not exhaust the worker's stack, and a parent
// chain that loops back must not walk forever.
QList<qint64> subgroupIds(SQLite::Database &db, qint64 groupId)
{
    QHash<qint64, QList<qint64>> children;
    SQLite::Statement links(db,
                            R"(SELECT id, parent_group_id FROM "groups" WHERE parent_group_id IS NOT NULL)");
    while (links.executeStep())
        children[links.getColumn(1).getInt64()].append(links.getColumn(0).getInt64());

    QList<qint64> found;
    // The start is marked visited, so a loop back to it never lists the group among its own
    // subgroups.
    QSet<qint64> visited{groupId};
    QList<qint64> stack{groupId};
    while (!stack.isEmpty()) {
        // For example, if group 2's parent is 1, group 3's is 2 and group 1's is 3, starting from
        // 1 finds 2, then 3, and stops when 3 leads back to the visited 1.
        const auto below = children.constFind(stack.takeLast());
        if (below == children.constEnd())
            continue;
        for (const qint64 child : *below) {
            if (visited.contains(child))
                continue;
            visited.insert(child);
            found.append(child);
            stack.append(child);
        }
    }
    return found;
}

// Foreign keys off for one step on a connection outside any transaction (where the switch works).
class ForeignKeysOff
{
public:
    explicit ForeignKeysOff(SQLite::Database &db)
        : m_db(db)
    {
        m_db.exec("PRAGMA foreign_keys = OFF");
    }
    // Without throwing: it also runs while an exception passes.
    ~ForeignKeysOff()
    {
        // The C API reports failure by return code instead of throwing, so the destructor never
        // throws during unwinding.
        sqlite3_exec(m_db.getHandle(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ForeignKeysOff(const ForeignKeysOff &) = delete;
    ForeignKeysOff &operator=(const ForeignKeysOff &) = delete;

private:
    SQLite::Database &m_db;
};

// Deletes the group, whose items move to their workspace's top level. Left to its foreign key, the
// database would read the whole items table to find them; the worker knows them, and sets them free
// itself in the same transaction.
int deleteGroup(SQLite::Database &db, qint64 id, ItemPlaces &places)
{
    if (!sqlite3_get_autocommit(db.getHandle()))
        return deleteRows<Group>(db, Where::id(id));
    // Read first: the index answers from memory, without the table scan that the foreign key would
    // cause.
    const QList<qint64> items = places.itemsInGroup(db, id);
    const ForeignKeysOff off(db);
    // If the update or the delete throws, the uncommitted transaction is rolled back when it goes
    // out of scope, and the guard above then switches foreign keys back on.
    SQLite::Transaction transaction(db);
    if (!items.isEmpty()) {
        // The ids go as one JSON array expanded by json_each, so a single statement covers any
        // number of items.
        executeSql(db, "UPDATE items SET group_id = NULL WHERE id IN (SELECT value FROM json_each(?))",
                   {idArray(items)});
    }
    const int count = deleteRows<Group>(db, Where::id(id));
    transaction.commit();
    return count;
}

// Gives the subgroups of the group and the items of the group and its subgroups the workspace.
void carryWorkspaceDown(SQLite::Database &db, qint64 groupId, qint64 workspaceId, const QDateTime &now)
{
    // The list leaves out groupId itself, whose workspace the caller has already set; it is
    // appended afterwards so that the items directly in the group move too.
    QList<qint64> groups = subgroupIds(db, groupId);
    executeSql(db,
               R"(UPDATE "groups" SET workspace_id = ?, updated_at = ? )"
               "WHERE id IN (SELECT value FROM json_each(?))",
               {qlonglong(workspaceId), now, idArray(groups)});
    groups.append(groupId);
    executeSql(db,
               "UPDATE items SET workspace_id = ?, updated_at = ? "
               "WHERE group_id IN (SELECT value FROM json_each(?))",
               {qlonglong(workspaceId), now, idArray(groups)});
}

} // namespace

GroupRepository::GroupRepository(AppDatabase *db, QObject *parent)
    : Repository(db, QStringLiteral("group"), parent)
{}

WatchSubscription GroupRepository::watchAll(std::function<void(const QList<Group> &)> onData,
                                            WatchErrorHandler onError)
{
    return watchAll(listOnly(std::move(onData)), std::move(onError));
}

WatchSubscription GroupRepository::watchAll(TableAccess<Group>::ListCallback onData,
                                            WatchErrorHandler onError)
{
    return m_db->groups.watchAll(std::move(onData), std::move(onError));
}

QCoro::Task<std::optional<Group>> GroupRepository::getById(qint64 id)
{
    return m_db->groups.selectOne(Where::id(id));
}

QCoro::Task<QList<qint64>> GroupRepository::getChildGroupIds(qint64 groupId)
{
    // Only direct children, unlike subgroupIds, which walks the whole tree.
    return m_db->run([groupId](SQLite::Database &db) {
        QList<qint64> ids;
        for (const Group &child : selectRows<Group>(db, Where("parent_group_id = ?", {qlonglong(groupId)})))
            ids.append(child.id);
        return ids;
    });
}

QCoro::Task<qint64> GroupRepository::insert(qint64 workspaceId, QString name)
{
    struct Inserted {
        qint64 id;
        qint64 sortOrder;
        std::optional<QString> workspaceSyncId;
    };
    // The repository may be destroyed while the job runs; the QPointer is then null and the report
    // is skipped.
    const QPointer<GroupRepository> self(this);
    // Made before the job so that the stored row and the reported change carry the same sync id.
    const QString syncId = newSyncId();
    // Reads and insert in one job, so that two inserts never pick the same sort order.
    auto inserted = m_db->run(
        [workspaceId, name, syncId](SQLite::Database &db) {
            // New groups go last at the top level: if the largest sort order is 3000 this one gets
            // 4000, and the first group gets 1000.
            const qint64 sortOrder = largestSortOrder(db, workspaceId, std::nullopt) + 1000;
            std::optional<QString> workspace = syncIdOf<Workspace>(db, workspaceId);
            const qint64 id = insertRow(db, GroupsCompanion{.workspaceId = workspaceId,
                                                            .parentGroupId = std::optional<qint64>(),
                                                            .syncId = syncId,
                                                            .name = name,
                                                            .sortOrder = sortOrder});
            return Inserted{id, sortOrder, std::move(workspace)};
        },
        Table::groups);
    const Inserted result = co_await inserted;
    if (self)
        self->report(syncId, QStringLiteral("create"),
                     Json{{"workspace_sync_id", jsonText(result.workspaceSyncId)},
                          {"parent_group_sync_id", nullptr},
                          {"name", jsonText(name)},
                          {"sort_order", result.sortOrder}});
    co_return result.id;
}

QCoro::Task<> GroupRepository::rename(qint64 id, QString name)
{
    const QPointer<GroupRepository> self(this);
    auto renamed = m_db->run(
        [id, name](SQLite::Database &db) -> std::optional<QString> {
            const std::optional<Group> before = selectRow<Group>(db, Where::id(id));
            const int changed = updateRows(
                db, GroupsCompanion{.name = name, .updatedAt = QDateTime::currentDateTime()}, Where::id(id));
            // Reported only if the group existed and the update changed a row; the sync id is read
            // before the update, in the same job.
            return before && changed > 0 ? before->syncId : std::nullopt;
        },
        Table::groups);
    const std::optional<QString> syncId = co_await renamed;
    if (self && syncId)
        self->report(*syncId, QStringLiteral("update"), Json{{"name", jsonText(name)}});
}

QCoro::Task<> GroupRepository::reorder(QList<qint64> ids)
{
    return renumber<Group>(std::move(ids), Renumbering::inOneTransaction);
}

QCoro::Task<> GroupRepository::moveTo(qint64 groupId, qint64 workspaceId,
                                      std::optional<qint64> newParentGroupId)
{
    struct Moved {
        QString syncId;
        std::optional<QString> workspaceSyncId;
        std::optional<QString> parentSyncId;
        qint64 sortOrder;
    };
    const QPointer<GroupRepository> self(this);
    auto moved = m_db->transaction(
        [groupId, workspaceId, newParentGroupId](SQLite::Database &db) {
            const QDateTime now = QDateTime::currentDateTime();
            // The sort order is read inside the transaction, so it places the group last among its
            // new siblings as they stand at the move.
            const qint64 sortOrder = largestSortOrder(db, workspaceId, newParentGroupId) + 1000;
            const int changed = updateRows(db,
                                           GroupsCompanion{.workspaceId = workspaceId,
                                                           .parentGroupId = newParentGroupId,
                                                           .sortOrder = sortOrder,
                                                           .updatedAt = now},
                                           Where::id(groupId));
            // A missing group moves nothing, not even subgroups still naming it as their parent.
            if (changed == 0)
                return;
            carryWorkspaceDown(db, groupId, workspaceId, now);
        },
        TableSet(Table::groups) | Table::items);
    co_await moved;
    // Without a sync listener there is nothing to report, so the extra read is skipped.
    if (!self || !self->onSyncChange)
        co_return;

    // A second job reads the group after the move for its sync id and the sync ids of its new
    // workspace and parent; a group without a sync id is not reported.
    auto read =
        m_db->run([groupId, workspaceId, newParentGroupId](SQLite::Database &db) -> std::optional<Moved> {
            const std::optional<Group> group = selectRow<Group>(db, Where::id(groupId));
            if (!group || !group->syncId)
                return std::nullopt;
            return Moved{*group->syncId, syncIdOf<Workspace>(db, workspaceId),
                         syncIdOf<Group>(db, newParentGroupId), group->sortOrder};
        });
    const std::optional<Moved> result = co_await read;
    if (self && result)
        self->report(result->syncId, QStringLiteral("update"),
                     Json{{"workspace_sync_id", jsonText(result->workspaceSyncId)},
                          {"parent_group_sync_id", jsonText(result->parentSyncId)},
                          {"sort_order", result->sortOrder}});
}

QCoro::Task<int> GroupRepository::remove(qint64 id)
{
    const QPointer<GroupRepository> self(this);
    auto removed = m_db->run(
        [id, database = m_db](SQLite::Database &db) {
            const std::optional<Group> before = selectRow<Group>(db, Where::id(id));
            // A missing group deletes nothing and reports nothing; the count is then 0.
            const int count = before ? deleteGroup(db, id, database->itemPlaces()) : 0;
            return std::pair(count, before && count > 0 ? before->syncId : std::nullopt);
        },
        deletionReaches(Table::groups));
    const auto [count, syncId] = co_await removed;
    if (self && syncId)
        self->report(*syncId, QStringLiteral("delete"), Json::object());
    co_return count;
}
