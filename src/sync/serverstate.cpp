#include "sync/serverstate.h"

#include "store/records.h"
#include "store/rows.h"
#include "sync/replyfields.h"
#include "sync/syncerrors.h"

#include <QDateTime>
#include <QHash>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

const std::string previewMode = "preview";
const std::string permanentMode = "permanent";

// Sync id -> local id, as stored now.
using SyncIdTable = QHash<QString, qint64>;

SyncIdTable readSyncIds(SQLite::Database &db, const char *select)
{
    SyncIdTable table;
    SQLite::Statement query(db, select);
    while (query.executeStep())
        table.insert(QString::fromStdString(query.getColumn(1).getString()), query.getColumn(0).getInt64());
    return table;
}

struct GroupLink {
    qint64 workspaceId = 0;
    std::optional<qint64> parentId;
};

void bindText(SQLite::Statement &query, int index, const std::string *value)
{
    if (value)
        query.bindNoCopy(index, *value);
    else
        query.bind(index);
}

void bindInteger(SQLite::Statement &query, int index, std::optional<qint64> value)
{
    if (value)
        query.bind(index, static_cast<int64_t>(*value));
    else
        query.bind(index);
}

void bindBoolean(SQLite::Statement &query, int index, std::optional<bool> value)
{
    if (value)
        query.bind(index, *value ? 1 : 0);
    else
        query.bind(index);
}

// Runs a write and readies the statement for the next record.
int execute(SQLite::Statement &query)
{
    const int changed = query.exec();
    query.reset();
    return changed;
}

qint64 insert(SQLite::Database &db, SQLite::Statement &query)
{
    execute(query);
    return db.getLastInsertRowid();
}

// A record the reply deletes: the local one it matched, if any, goes from the store and the table.
void deleteMatched(SQLite::Statement &deleteRow, SyncIdTable &bySyncId, SyncIdTable::const_iterator found)
{
    if (found == bySyncId.cend())
        return;
    deleteRow.bind(1, static_cast<int64_t>(*found));
    execute(deleteRow);
    bySyncId.erase(found);
}

// The local id a link names, when the link is given and stored here.
std::optional<qint64> linkedId(const SyncIdTable &table, const std::string *syncId)
{
    if (!syncId)
        return std::nullopt;
    const auto found = table.constFind(QString::fromStdString(*syncId));
    if (found == table.cend())
        return std::nullopt;
    return *found;
}

// Names of workspaces and groups hold 1 to 255 UTF-16 code units; the store refuses others.
void checkName(const std::string &name)
{
    const qsizetype length = QString::fromStdString(name).size();
    if (length < 1)
        throw SkipRecord(QStringLiteral("its name is empty"));
    if (length > 255)
        throw SkipRecord(QStringLiteral("its name is longer than 255 characters"));
}

// The local records matched by sync id, and which of them the user changed while the sync ran.
template<typename Record>
struct LocalRecords {
    SyncIdTable bySyncId;
    QSet<QString> leaveAlone;

    LocalRecords(const QList<Record> &records, const QHash<QString, size_t> *snapshot,
                 const QSet<QString> &reported)
        : leaveAlone(reported)
    {
        bySyncId.reserve(records.size());
        for (const Record &record : records) {
            if (!record.syncId)
                continue;
            bySyncId.insert(*record.syncId, record.id);
            if (!snapshot)
                continue;
            // Changed or created since the request read the store.
            const auto seen = snapshot->constFind(*record.syncId);
            if (seen == snapshot->cend() || *seen != qHash(record, 0))
                leaveAlone.insert(*record.syncId);
        }
        if (snapshot && bySyncId.size() < snapshot->size()) {
            // Deleted since: the reply must not bring them back.
            for (auto it = snapshot->cbegin(); it != snapshot->cend(); ++it) {
                if (!bySyncId.contains(it.key()))
                    leaveAlone.insert(it.key());
            }
        }
    }
};

class Applier
{
public:
    Applier(SQLite::Database &db, const ApplyOptions &options)
        : m_db(db)
        , m_options(options)
        , m_now(QDateTime::currentSecsSinceEpoch())
    {}

    ApplyOutcome run(const Json &reply);

private:
    // Calls handle(record, syncId, deleted) for each record of the list that is not left alone; a record
    // that handle (or its header) cannot take is skipped with a line naming it.
    template<typename Handle>
    void eachRecord(RecordKind kind, const Json *list, const QSet<QString> &leaveAlone, Handle handle);

    void applyWorkspaces(const Json *list, LocalRecords<Workspace> &local);
    void applyGroups(const Json *list, LocalRecords<Group> &local);
    void placeGroups();
    void carryWorkspaces();
    void applyItems(const Json *list, LocalRecords<Item> &local);
    void applyOpenTabs(const Json *list, LocalRecords<OpenState> &local);

    void readGroupLinks();
    // The group as the item's group: only a group of the same workspace.
    std::optional<qint64> groupIn(const std::string *syncId, qint64 workspaceId) const;

    SQLite::Database &m_db;
    const ApplyOptions &m_options;
    const qint64 m_now;
    ApplyOutcome m_outcome;

    SyncIdTable m_workspaces;
    SyncIdTable m_groups;
    SyncIdTable m_items;
    QHash<qint64, GroupLink> m_groupLinks;
    QHash<qint64, std::optional<qint64>> m_storedParents;
    // Each group's workspace before the groups step.
    QHash<qint64, qint64> m_workspacesBefore;
    // Groups of this reply whose parent link is set once every group is stored, in reply order.
    struct PendingParent {
        qint64 groupId;
        std::optional<QString> parentSyncId;
    };
    QList<PendingParent> m_pendingParents;
};

template<typename Handle>
void Applier::eachRecord(RecordKind kind, const Json *list, const QSet<QString> &leaveAlone, Handle handle)
{
    if (!list)
        return;
    for (const Json &record : *list) {
        std::optional<QString> syncId;
        try {
            syncId = readSyncId(record);
            const bool deleted = readDeleted(record);
            if (leaveAlone.contains(*syncId)) {
                ++m_outcome.leftAlone;
                continue;
            }
            handle(record, *syncId, deleted);
        } catch (const SkipRecord &skip) {
            m_outcome.skipped.append(skippedLine(kind, syncId, skip.reason()));
        }
    }
}

ApplyOutcome Applier::run(const Json &reply)
{
    const ReplyLists lists = replyLists(reply); // throws before anything is written
    if (m_options.replaceLocalData) {
        // Open tabs go with their items and workspaces.
        m_db.exec("DELETE FROM items");
        m_db.exec("DELETE FROM \"groups\"");
        m_db.exec("DELETE FROM workspaces");
    }
    const RecordFingerprints *seen = m_options.snapshot.get();
    // What the store holds before the first write; the steps match records against these tables.
    LocalRecords<Workspace> workspaces(selectRows<Workspace>(m_db), seen ? &seen->workspaces : nullptr,
                                       m_options.reported);
    const QList<Group> storedGroups = selectRows<Group>(m_db);
    m_workspacesBefore.reserve(storedGroups.size());
    for (const Group &group : storedGroups)
        m_workspacesBefore.insert(group.id, group.workspaceId);
    LocalRecords<Group> groups(storedGroups, seen ? &seen->groups : nullptr, m_options.reported);
    LocalRecords<Item> items(selectRows<Item>(m_db), seen ? &seen->items : nullptr, m_options.reported);
    LocalRecords<OpenState> tabs(selectRows<OpenState>(m_db), seen ? &seen->openStates : nullptr,
                                 m_options.reported);

    applyWorkspaces(lists.workspaces, workspaces);
    m_workspaces = readSyncIds(m_db, "SELECT id, sync_id FROM workspaces WHERE sync_id IS NOT NULL");
    applyGroups(lists.groups, groups);
    applyItems(lists.items, items);
    m_items = readSyncIds(m_db, "SELECT id, sync_id FROM items WHERE sync_id IS NOT NULL");
    applyOpenTabs(lists.openStates, tabs);
    return std::move(m_outcome);
}

void Applier::applyWorkspaces(const Json *list, LocalRecords<Workspace> &local)
{
    SQLite::Statement insertRow(m_db, "INSERT INTO workspaces (name, icon, sync_id, sort_order) "
                                      "VALUES (?, ?, ?, ?)");
    // An absent name keeps the local one; an absent icon clears it.
    SQLite::Statement updateRow(m_db, "UPDATE workspaces SET name = COALESCE(?, name), icon = ?, "
                                      "sort_order = COALESCE(?, sort_order), updated_at = ? WHERE id = ?");
    SQLite::Statement deleteRow(m_db, "DELETE FROM workspaces WHERE id = ?");

    eachRecord(RecordKind::workspace, list, local.leaveAlone,
               [&](const Json &record, const QString &syncId, bool deleted) {
                   const auto found = local.bySyncId.constFind(syncId);
                   if (deleted) {
                       deleteMatched(deleteRow, local.bySyncId, found);
                       return;
                   }
                   const bool matched = found != local.bySyncId.cend();
                   const RecordFields fields(record);
                   const std::string *name = fields.text("name");
                   const std::string *icon = fields.text("icon");
                   const std::optional<qint64> sortOrder = fields.integer("sort_order");
                   if (name)
                       checkName(*name);
                   else if (!matched)
                       throw SkipRecord(QStringLiteral("it has no name"));
                   if (matched) {
                       bindText(updateRow, 1, name);
                       bindText(updateRow, 2, icon);
                       bindInteger(updateRow, 3, sortOrder);
                       updateRow.bind(4, static_cast<int64_t>(m_now));
                       updateRow.bind(5, static_cast<int64_t>(*found));
                       if (execute(updateRow) > 0 || !name)
                           return;
                   }
                   const std::string syncIdText = syncId.toStdString();
                   bindText(insertRow, 1, name);
                   bindText(insertRow, 2, icon);
                   insertRow.bindNoCopy(3, syncIdText);
                   insertRow.bind(4, static_cast<int64_t>(sortOrder.value_or(0)));
                   local.bySyncId.insert(syncId, insert(m_db, insertRow));
               });
}

void Applier::applyGroups(const Json *list, LocalRecords<Group> &local)
{
    SQLite::Statement insertRow(m_db, "INSERT INTO \"groups\" (workspace_id, name, sync_id, sort_order) "
                                      "VALUES (?, ?, ?, ?)");
    SQLite::Statement updateRow(m_db, "UPDATE \"groups\" SET workspace_id = ?, name = COALESCE(?, name), "
                                      "sort_order = COALESCE(?, sort_order), updated_at = ? WHERE id = ?");
    SQLite::Statement deleteRow(m_db, "DELETE FROM \"groups\" WHERE id = ?");
    // The store leaves a deleted group's child groups linked to it, and the tree shows no group whose
    // parent is missing; a device that gets the child later puts it at the top level, so this one does too.
    SQLite::Statement releaseChildren(
        m_db, "UPDATE \"groups\" SET parent_group_id = NULL, updated_at = ? WHERE parent_group_id = ?");

    eachRecord(RecordKind::group, list, local.leaveAlone,
               [&](const Json &record, const QString &syncId, bool deleted) {
                   const auto found = local.bySyncId.constFind(syncId);
                   if (deleted) {
                       if (found != local.bySyncId.cend()) {
                           releaseChildren.bind(1, static_cast<int64_t>(m_now));
                           releaseChildren.bind(2, static_cast<int64_t>(*found));
                           execute(releaseChildren);
                       }
                       deleteMatched(deleteRow, local.bySyncId, found);
                       return;
                   }
                   const bool matched = found != local.bySyncId.cend();
                   const RecordFields fields(record);
                   const std::string *workspaceSyncId = fields.text("workspace_sync_id");
                   const std::string *parentSyncId = fields.text("parent_group_sync_id");
                   const std::string *name = fields.text("name");
                   const std::optional<qint64> sortOrder = fields.integer("sort_order");
                   if (name)
                       checkName(*name);
                   else if (!matched)
                       throw SkipRecord(QStringLiteral("it has no name"));
                   const std::optional<qint64> workspace = linkedId(m_workspaces, workspaceSyncId);
                   if (!workspace)
                       return; // no such workspace here: nothing is written
                   std::optional<qint64> id;
                   if (matched) {
                       updateRow.bind(1, static_cast<int64_t>(*workspace));
                       bindText(updateRow, 2, name);
                       bindInteger(updateRow, 3, sortOrder);
                       updateRow.bind(4, static_cast<int64_t>(m_now));
                       updateRow.bind(5, static_cast<int64_t>(*found));
                       if (execute(updateRow) > 0)
                           id = *found;
                       else if (!name)
                           return;
                   }
                   if (!id) {
                       const std::string syncIdText = syncId.toStdString();
                       insertRow.bind(1, static_cast<int64_t>(*workspace));
                       bindText(insertRow, 2, name);
                       insertRow.bindNoCopy(3, syncIdText);
                       insertRow.bind(4, static_cast<int64_t>(sortOrder.value_or(0)));
                       id = insert(m_db, insertRow);
                       local.bySyncId.insert(syncId, *id);
                   }
                   m_pendingParents.append(
                       {*id, parentSyncId ? std::optional<QString>(QString::fromStdString(*parentSyncId))
                                          : std::nullopt});
               });
    readGroupLinks();
    // A group the reply wrote and then deleted has nothing left to place.
    m_pendingParents.removeIf(
        [this](const PendingParent &pending) { return !m_groupLinks.contains(pending.groupId); });
    placeGroups();
    carryWorkspaces();
}

void Applier::readGroupLinks()
{
    m_groups.clear();
    m_groupLinks.clear();
    SQLite::Statement query(m_db, "SELECT id, workspace_id, parent_group_id, sync_id FROM \"groups\"");
    while (query.executeStep()) {
        const qint64 id = query.getColumn(0).getInt64();
        GroupLink link{query.getColumn(1).getInt64(), std::nullopt};
        if (!query.getColumn(2).isNull())
            link.parentId = query.getColumn(2).getInt64();
        m_groupLinks.insert(id, link);
        m_storedParents.insert(id, link.parentId);
        if (!query.getColumn(3).isNull())
            m_groups.insert(QString::fromStdString(query.getColumn(3).getString()), id);
    }
}

// Sets the parent links of the reply's groups, now that every group of the reply is stored. A link to a
// group of another workspace, or one that would close a cycle, leaves the group at its workspace's top
// level, where the tree shows it.
void Applier::placeGroups()
{
    QHash<qint64, qsizetype> replyOrder;
    for (const PendingParent &pending : std::as_const(m_pendingParents)) {
        std::optional<qint64> parent;
        if (pending.parentSyncId) {
            const auto found = m_groups.constFind(*pending.parentSyncId);
            if (found != m_groups.cend() && *found != pending.groupId &&
                m_groupLinks.value(*found).workspaceId == m_groupLinks.value(pending.groupId).workspaceId)
                parent = *found;
        }
        m_groupLinks[pending.groupId].parentId = parent;
        replyOrder.insert(pending.groupId, replyOrder.size());
    }

    // Walks up from each group; every group is passed once, so a long chain costs its length, not its
    // square. 0: not seen, -1: known to reach the top, otherwise the walk that is passing it now.
    QHash<qint64, int> walked;
    int walk = 0;
    QList<qint64> cut;
    for (const PendingParent &pending : std::as_const(m_pendingParents)) {
        ++walk;
        QList<qint64> path;
        qint64 node = pending.groupId;
        while (true) {
            const int state = walked.value(node, 0);
            if (state == -1)
                break;
            if (state == walk) {
                // A cycle: the last of the reply's groups on it goes to the top level.
                const qsizetype start = path.indexOf(node);
                qint64 loose = path.last();
                for (qsizetype k = path.size() - 1; k >= start; --k) {
                    if (replyOrder.contains(path[k])) {
                        loose = path[k];
                        break;
                    }
                }
                m_groupLinks[loose].parentId.reset();
                cut.append(loose);
                break;
            }
            walked.insert(node, walk);
            path.append(node);
            const auto link = m_groupLinks.constFind(node);
            if (link == m_groupLinks.cend() || !link->parentId || !m_groupLinks.contains(*link->parentId))
                break;
            node = *link->parentId;
        }
        for (const qint64 passed : std::as_const(path))
            walked.insert(passed, -1);
    }

    SQLite::Statement setParent(m_db,
                                "UPDATE \"groups\" SET parent_group_id = ?, updated_at = ? WHERE id = ?");
    const auto write = [&](qint64 id) {
        const std::optional<qint64> parent = m_groupLinks.value(id).parentId;
        if (m_storedParents.value(id) == parent)
            return;
        bindInteger(setParent, 1, parent);
        setParent.bind(2, static_cast<int64_t>(m_now));
        setParent.bind(3, static_cast<int64_t>(id));
        execute(setParent);
        m_storedParents.insert(id, parent);
    };
    for (const PendingParent &pending : std::as_const(m_pendingParents))
        write(pending.groupId);
    for (const qint64 id : std::as_const(cut))
        write(id);
}

// A group the reply moves to another workspace takes along the groups below it and the items in them,
// as the move did on the device that made it (which reports the moved group alone). Left behind, they
// would hang from a parent in another workspace, where the tree never reaches them. A group of the
// reply stays where its own record puts it.
void Applier::carryWorkspaces()
{
    QSet<qint64> placed;
    placed.reserve(m_pendingParents.size());
    for (const PendingParent &pending : std::as_const(m_pendingParents))
        placed.insert(pending.groupId);

    SQLite::Statement moveGroup(m_db, "UPDATE \"groups\" SET workspace_id = ?, updated_at = ? WHERE id = ?");
    // The workspace each group ends in: that of the top of its chain, or of the nearest group of the
    // reply above it. Each chain is walked once, upwards, without recursion.
    QHash<qint64, qint64> resolved;
    resolved.reserve(m_groupLinks.size());
    const QList<qint64> ids = m_groupLinks.keys(); // the walk below writes into the table
    for (const qint64 start : ids) {
        QList<qint64> path;
        QSet<qint64> onPath; // a cycle left in a damaged store ends the walk
        qint64 node = start;
        qint64 workspace = 0;
        while (true) {
            if (const auto known = resolved.constFind(node); known != resolved.cend()) {
                workspace = *known;
                break;
            }
            path.append(node);
            onPath.insert(node);
            const GroupLink link = m_groupLinks.value(node);
            if (placed.contains(node) || !link.parentId || !m_groupLinks.contains(*link.parentId) ||
                onPath.contains(*link.parentId)) {
                workspace = link.workspaceId;
                break;
            }
            node = *link.parentId;
        }
        for (const qint64 id : std::as_const(path)) {
            resolved.insert(id, workspace);
            GroupLink &link = m_groupLinks[id];
            if (link.workspaceId == workspace)
                continue;
            link.workspaceId = workspace;
            moveGroup.bind(1, static_cast<int64_t>(workspace));
            moveGroup.bind(2, static_cast<int64_t>(m_now));
            moveGroup.bind(3, static_cast<int64_t>(id));
            execute(moveGroup);
        }
    }

    // A group of the reply placed under a group that was then carried away goes to its workspace's top
    // level, as one linked to another workspace does.
    SQLite::Statement cutParent(m_db,
                                "UPDATE \"groups\" SET parent_group_id = NULL, updated_at = ? WHERE id = ?");
    for (const PendingParent &pending : std::as_const(m_pendingParents)) {
        GroupLink &link = m_groupLinks[pending.groupId];
        if (!link.parentId || m_groupLinks.value(*link.parentId, link).workspaceId == link.workspaceId)
            continue;
        link.parentId.reset();
        cutParent.bind(1, static_cast<int64_t>(m_now));
        cutParent.bind(2, static_cast<int64_t>(pending.groupId));
        execute(cutParent);
    }

    // Items follow their group; one pass over the items, and only when some group changed workspace.
    for (auto it = m_groupLinks.cbegin(); it != m_groupLinks.cend(); ++it) {
        const auto before = m_workspacesBefore.constFind(it.key());
        if (before == m_workspacesBefore.cend() || *before == it->workspaceId)
            continue;
        SQLite::Statement moveItems(m_db, "UPDATE items SET workspace_id = g.workspace_id, updated_at = ? "
                                          "FROM \"groups\" g WHERE g.id = items.group_id "
                                          "AND g.workspace_id <> items.workspace_id");
        moveItems.bind(1, static_cast<int64_t>(m_now));
        moveItems.exec();
        return;
    }
}

std::optional<qint64> Applier::groupIn(const std::string *syncId, qint64 workspaceId) const
{
    const std::optional<qint64> group = linkedId(m_groups, syncId);
    if (!group || m_groupLinks.value(*group).workspaceId != workspaceId)
        return std::nullopt;
    return group;
}

void Applier::applyItems(const Json *list, LocalRecords<Item> &local)
{
    SQLite::Statement insertRow(m_db, "INSERT INTO items (workspace_id, group_id, title, url, icon, sync_id, "
                                      "sort_order, is_pinned, is_title_custom, notes) "
                                      "VALUES (?, ?, COALESCE(?, ''), COALESCE(?, ''), ?, ?, COALESCE(?, 0), "
                                      "COALESCE(?, 0), COALESCE(?, 0), COALESCE(?, ''))");
    SQLite::Statement updateRow(
        m_db, "UPDATE items SET workspace_id = ?, group_id = ?, title = COALESCE(?, title), "
              "url = COALESCE(?, url), icon = ?, sort_order = COALESCE(?, sort_order), "
              "is_pinned = COALESCE(?, is_pinned), is_title_custom = COALESCE(?, is_title_custom), "
              "notes = COALESCE(?, notes), updated_at = ? WHERE id = ?");
    SQLite::Statement deleteRow(m_db, "DELETE FROM items WHERE id = ?");

    eachRecord(RecordKind::item, list, local.leaveAlone,
               [&](const Json &record, const QString &syncId, bool deleted) {
                   const auto found = local.bySyncId.constFind(syncId);
                   if (deleted) {
                       deleteMatched(deleteRow, local.bySyncId, found);
                       return;
                   }
                   const bool matched = found != local.bySyncId.cend();
                   const RecordFields fields(record);
                   const std::string *workspaceSyncId = fields.text("workspace_sync_id");
                   const std::string *groupSyncId = fields.text("group_sync_id");
                   const std::string *title = fields.text("title");
                   const std::string *url = fields.text("url");
                   const std::string *icon = fields.text("icon");
                   const std::optional<qint64> sortOrder = fields.integer("sort_order");
                   const std::optional<bool> isPinned = fields.boolean("is_pinned");
                   const std::optional<bool> isTitleCustom = fields.boolean("is_title_custom");
                   const std::string *notes = fields.text("notes");
                   const std::optional<qint64> workspace = linkedId(m_workspaces, workspaceSyncId);
                   if (!workspace)
                       return;
                   const std::optional<qint64> group = groupIn(groupSyncId, *workspace);

                   // The columns after the two links are bound alike by both statements.
                   const auto bindColumns = [&](SQLite::Statement &query) {
                       query.bind(1, static_cast<int64_t>(*workspace));
                       bindInteger(query, 2, group);
                       bindText(query, 3, title);
                       bindText(query, 4, url);
                       bindText(query, 5, icon);
                   };
                   if (matched) {
                       bindColumns(updateRow);
                       bindInteger(updateRow, 6, sortOrder);
                       bindBoolean(updateRow, 7, isPinned);
                       bindBoolean(updateRow, 8, isTitleCustom);
                       bindText(updateRow, 9, notes);
                       updateRow.bind(10, static_cast<int64_t>(m_now));
                       updateRow.bind(11, static_cast<int64_t>(*found));
                       if (execute(updateRow) > 0)
                           return;
                   }
                   const std::string syncIdText = syncId.toStdString();
                   bindColumns(insertRow);
                   insertRow.bindNoCopy(6, syncIdText);
                   bindInteger(insertRow, 7, sortOrder);
                   bindBoolean(insertRow, 8, isPinned);
                   bindBoolean(insertRow, 9, isTitleCustom);
                   bindText(insertRow, 10, notes);
                   local.bySyncId.insert(syncId, insert(m_db, insertRow));
               });
}

void Applier::applyOpenTabs(const Json *list, LocalRecords<OpenState> &local)
{
    struct Tab {
        qint64 workspaceId = 0;
        qint64 itemId = 0;
        bool preview = false;
        std::optional<QString> syncId;
    };
    // The tabs as stored now, after the items step.
    QHash<qint64, Tab> tabs;
    SyncIdTable bySyncId;
    QHash<qint64, qint64> byItem;    // item -> its tab
    QHash<qint64, qint64> previewOf; // workspace -> its preview tab
    for (const OpenState &tab : selectRows<OpenState>(m_db)) {
        tabs.insert(tab.id, {tab.workspaceId, tab.itemId, tab.mode == QLatin1String("preview"), tab.syncId});
        if (tab.syncId)
            bySyncId.insert(*tab.syncId, tab.id);
        byItem.insert(tab.itemId, tab.id);
        if (tab.mode == QLatin1String("preview"))
            previewOf.insert(tab.workspaceId, tab.id);
    }

    SQLite::Statement insertRow(m_db, "INSERT INTO open_states (workspace_id, item_id, mode, sort_order, "
                                      "last_opened_at, sync_id) VALUES (?, ?, ?, ?, ?, ?)");
    // A tab found by its item holds two records as one: it keeps the smaller of the two sync ids, so that
    // every device settles on the same one. Keeping its own, each device would leave out the other's
    // record in its next full sync, which the server takes as closed, and the tab would go everywhere.
    SQLite::Statement updateRow(m_db, "UPDATE open_states SET workspace_id = ?, item_id = ?, mode = ?, "
                                      "sort_order = ?, last_opened_at = ?, sync_id = ?, updated_at = ? "
                                      "WHERE id = ?");
    SQLite::Statement deleteRow(m_db, "DELETE FROM open_states WHERE id = ?");

    const auto forget = [&](qint64 id) {
        const auto tab = tabs.constFind(id);
        if (tab == tabs.cend())
            return;
        if (byItem.value(tab->itemId) == id)
            byItem.remove(tab->itemId);
        if (previewOf.value(tab->workspaceId) == id)
            previewOf.remove(tab->workspaceId);
        tabs.erase(tab);
    };

    eachRecord(RecordKind::openTab, list, local.leaveAlone,
               [&](const Json &record, const QString &syncId, bool deleted) {
                   const auto found = bySyncId.constFind(syncId);
                   if (deleted) {
                       if (found != bySyncId.cend())
                           forget(*found);
                       deleteMatched(deleteRow, bySyncId, found);
                       return;
                   }
                   const RecordFields fields(record);
                   const std::string *itemSyncId = fields.text("item_sync_id");
                   const std::string *workspaceSyncId = fields.text("workspace_sync_id");
                   const std::string *givenMode = fields.text("mode");
                   const qint64 sortOrder = fields.integer("sort_order").value_or(0);
                   const std::string *lastOpenedText = fields.text("last_opened_at");
                   const std::optional<qint64> item = linkedId(m_items, itemSyncId);
                   const std::optional<qint64> workspace = linkedId(m_workspaces, workspaceSyncId);
                   if (!item || !workspace)
                       return;
                   const qint64 lastOpenedAt =
                       (lastOpenedText ? parseSyncDateTime(*lastOpenedText) : std::nullopt).value_or(m_now);

                   // The item's own tab, when the record is new here: an item keeps one tab.
                   std::optional<qint64> target;
                   if (found != bySyncId.cend())
                       target = *found;
                   else if (const auto own = byItem.constFind(*item); own != byItem.cend())
                       target = *own;
                   // A tab moved onto an item that has another tab takes that tab's place.
                   if (const auto other = byItem.constFind(*item);
                       target && other != byItem.cend() && *other != *target) {
                       const qint64 otherId = *other;
                       const std::optional<QString> otherSyncId = tabs.value(otherId).syncId;
                       deleteRow.bind(1, static_cast<int64_t>(otherId));
                       execute(deleteRow);
                       forget(otherId);
                       if (otherSyncId && bySyncId.value(*otherSyncId) == otherId)
                           bySyncId.remove(*otherSyncId);
                   }
                   // A workspace keeps one preview.
                   const std::string &mode = givenMode ? *givenMode : permanentMode;
                   const bool preview = mode == previewMode && (!previewOf.contains(*workspace) ||
                                                                previewOf.value(*workspace) == target);
                   const std::string &stored = mode == previewMode && !preview ? permanentMode : mode;

                   const std::string syncIdText = syncId.toStdString();
                   bool written = false;
                   QString held = syncId;
                   if (target) {
                       const std::optional<QString> own = tabs.value(*target).syncId;
                       if (own && *own < syncId)
                           held = *own;
                       else if (own && *own != syncId)
                           bySyncId.remove(*own); // a deletion of that record no longer reaches this tab
                       const std::string heldText = held.toStdString();
                       updateRow.bind(1, static_cast<int64_t>(*workspace));
                       updateRow.bind(2, static_cast<int64_t>(*item));
                       updateRow.bindNoCopy(3, stored);
                       updateRow.bind(4, static_cast<int64_t>(sortOrder));
                       updateRow.bind(5, static_cast<int64_t>(lastOpenedAt));
                       updateRow.bind(6, heldText);
                       updateRow.bind(7, static_cast<int64_t>(m_now));
                       updateRow.bind(8, static_cast<int64_t>(*target));
                       written = execute(updateRow) > 0;
                       forget(*target);
                   }
                   if (!written) {
                       insertRow.bind(1, static_cast<int64_t>(*workspace));
                       insertRow.bind(2, static_cast<int64_t>(*item));
                       insertRow.bindNoCopy(3, stored);
                       insertRow.bind(4, static_cast<int64_t>(sortOrder));
                       insertRow.bind(5, static_cast<int64_t>(lastOpenedAt));
                       insertRow.bindNoCopy(6, syncIdText);
                       target = insert(m_db, insertRow);
                       held = syncId;
                   }
                   tabs.insert(*target, {*workspace, *item, preview, held});
                   byItem.insert(*item, *target);
                   if (preview)
                       previewOf.insert(*workspace, *target);
                   // Also when the tab the sync id named was deleted since: it now names this one.
                   bySyncId.insert(syncId, *target);
               });
}

} // namespace

ApplyOutcome applyServerState(SQLite::Database &db, const Json &reply, const ApplyOptions &options)
{
    return Applier(db, options).run(reply);
}
