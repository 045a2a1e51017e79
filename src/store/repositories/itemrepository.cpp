/*
 * Keeps the items table and reports its changes. Each write runs as one job on m_db, and then, if
 * the repository still exists, a create, update or delete for the item's sync id goes to report.
 * Reports use only what the job returned, so each job reads the sync ids it needs in the same step
 * as the write. A row without a sync id is still written but never reported. New items and moved
 * items go 1000 past the largest sort order among their new siblings.
 */
#include "store/repositories/itemrepository.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

#include <SQLiteCpp/Database.h>

using namespace Qt::StringLiterals;

namespace {

// Returns how many rows went. An empty list runs no statement and gives 0. Otherwise all ids are
// bound as one array that json_each reads, so the statement's text is the same for any number of
// ids.
int deleteItems(SQLite::Database &db, const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return 0;
    return executeSql(db, "DELETE FROM items WHERE id IN (SELECT value FROM json_each(?))", {idArray(ids)});
}

} // namespace

ItemRepository::ItemRepository(AppDatabase *db, QObject *parent)
    : Repository(db, u"item"_s, parent)
{}

WatchSubscription ItemRepository::watchAll(std::function<void(const QList<Item> &)> onData,
                                           WatchErrorHandler onError)
{
    // Wraps the plain-list callback with listOnly so that both overloads share the one watch on
    // m_db->items.
    return watchAll(listOnly(std::move(onData)), std::move(onError));
}

WatchSubscription ItemRepository::watchAll(TableAccess<Item>::ListCallback onData, WatchErrorHandler onError)
{
    return m_db->items.watchAll(std::move(onData), std::move(onError));
}

WatchSubscription ItemRepository::watchById(qint64 id,
                                            std::function<void(const std::optional<Item> &)> onData,
                                            WatchErrorHandler onError)
{
    return m_db->items.watchRow(id, std::move(onData), std::move(onError));
}

QCoro::Task<std::optional<Item>> ItemRepository::getById(qint64 id)
{
    return m_db->items.selectOne(Where::id(id));
}

QCoro::Task<QList<Item>> ItemRepository::getByGroupId(qint64 groupId)
{
    return m_db->items.select(Where("group_id = ?", {qlonglong(groupId)}));
}

QCoro::Task<QList<Item>> ItemRepository::getByWorkspaceId(qint64 workspaceId)
{
    return m_db->items.select(Where("workspace_id = ?", {qlonglong(workspaceId)}));
}

QCoro::Task<std::optional<Item>> ItemRepository::getByUrl(QString url)
{
    return m_db->items.selectOne(Where("url = ?", {url}));
}

QCoro::Task<QList<Item>> ItemRepository::search(QString query)
{
    // The pattern is bound, so typed text can never change the statement; LIKE's wildcards in it
    // are left working on purpose.
    const QString pattern = u'%' + query + u'%';
    return m_db->items.select(
        Where("title LIKE ? OR url LIKE ? OR notes LIKE ?", {pattern, pattern, pattern}), "title ASC");
}

QCoro::Task<qint64> ItemRepository::insert(QString title, QString url, qint64 workspaceId,
                                           std::optional<qint64> groupId, std::optional<QString> icon)
{
    struct Inserted {
        qint64 id;
        qint64 sortOrder;
        std::optional<QString> workspaceSyncId;
        std::optional<QString> groupSyncId;
    };
    const QPointer<ItemRepository> self(this);
    const QString syncId = newSyncId();
    ItemsCompanion row{.workspaceId = workspaceId,
                       .groupId = groupId,
                       .title = title,
                       .url = url,
                       .icon = icon,
                       .syncId = syncId};
    // Read and insert in one job, so that two inserts never pick the same sort order.
    auto inserting = m_db->run(
        [row, workspaceId, groupId, database = m_db](SQLite::Database &db) mutable {
            // Reading the largest sort order in the same job as the insert means no other write
            // can slip between them. For example, siblings at 1000 and 2000 give the new item
            // 3000.
            row.sortOrder = database->itemPlaces().largestSortOrder(db, workspaceId, groupId) + 1000;
            const qint64 id = insertRow(db, row);
            // The sync ids of the workspace and group are read here, inside the job, so the report
            // below needs no second trip to the database.
            return Inserted{id, row.sortOrder.value(), syncIdOf<Workspace>(db, workspaceId),
                            syncIdOf<Group>(db, groupId)};
        },
        Table::items);
    const Inserted inserted = co_await inserting;
    // The row is written whatever happens next. If the repository was destroyed while this was
    // awaited, only the report is skipped and the id is still returned.
    if (self) {
        Json data = Json::object();
        data["workspace_sync_id"] = jsonText(inserted.workspaceSyncId);
        data["group_sync_id"] = jsonText(inserted.groupSyncId);
        data["title"] = jsonText(title);
        data["url"] = jsonText(url);
        data["icon"] = jsonText(icon);
        data["sort_order"] = inserted.sortOrder;
        self->report(syncId, u"create"_s, data);
    }
    co_return inserted.id;
}

QCoro::Task<> ItemRepository::updateItem(qint64 id, QString title, std::optional<QString> url,
                                         std::optional<QString> notes, std::optional<bool> isTitleCustom)
{
    const QPointer<ItemRepository> self(this);
    // The title and updatedAt are always written. The optional fields are written only when given,
    // so a field left out keeps its stored value.
    ItemsCompanion changes{.title = title, .updatedAt = QDateTime::currentDateTime()};
    if (url)
        changes.url = *url;
    if (notes)
        changes.notes = *notes;
    if (isTitleCustom)
        changes.isTitleCustom = *isTitleCustom;
    auto updating = m_db->run(
        [changes, id](SQLite::Database &db) {
            updateRows(db, changes, Where::id(id));
            // The row is read back after the update only to get its sync id. A missing id yields
            // nothing, so no report is made.
            return selectRow<Item>(db, Where::id(id));
        },
        Table::items);
    const std::optional<Item> item = co_await updating;
    if (!self || !item || !item->syncId)
        co_return;
    // The report carries just the fields the caller gave. updatedAt is not part of it.
    Json data = Json::object();
    data["title"] = jsonText(title);
    if (url)
        data["url"] = jsonText(*url);
    if (notes)
        data["notes"] = jsonText(*notes);
    if (isTitleCustom)
        data["is_title_custom"] = *isTitleCustom;
    self->report(*item->syncId, u"update"_s, data);
}

QCoro::Task<> ItemRepository::markTitleCustom(qint64 id)
{
    const QPointer<ItemRepository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto marking = m_db->run(
        [id, now](SQLite::Database &db) -> std::optional<QString> {
            // The row is read before the update to capture its sync id. The report is made only if
            // the row existed and the update touched it.
            const std::optional<Item> before = selectRow<Item>(db, Where::id(id));
            const int changed =
                updateRows(db, ItemsCompanion{.isTitleCustom = true, .updatedAt = now}, Where::id(id));
            return before && changed > 0 ? before->syncId : std::nullopt;
        },
        Table::items);
    const std::optional<QString> syncId = co_await marking;
    if (self && syncId)
        self->report(*syncId, u"update"_s, Json{{"is_title_custom", true}});
}

QCoro::Task<> ItemRepository::updateFromBrowser(qint64 id, std::optional<QString> title,
                                                std::optional<QString> url)
{
    struct Written {
        std::optional<QString> syncId;
        std::optional<QString> url;
        std::optional<QString> title;
    };
    const QPointer<ItemRepository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto updating = m_db->run(
        [id, title, url, now](SQLite::Database &db) -> std::optional<Written> {
            const std::optional<Item> item = selectRow<Item>(db, Where::id(id));
            if (!item)
                return std::nullopt;
            // The browser's title never replaces one the user typed.
            const std::optional<QString> newTitle = item->isTitleCustom ? std::nullopt : title;
            ItemsCompanion changes{.updatedAt = now};
            if (url)
                changes.url = *url;
            if (newTitle)
                changes.title = *newTitle;
            // updatedAt is written even when neither a URL nor a usable title is left.
            updateRows(db, changes, Where::id(id));
            return Written{item->syncId, url, newTitle};
        },
        Table::items);
    const std::optional<Written> written = co_await updating;
    if (!self || !written || !written->syncId)
        co_return;
    Json data = Json::object();
    if (written->url)
        data["url"] = jsonText(*written->url);
    if (written->title)
        data["title"] = jsonText(*written->title);
    // When nothing but updatedAt changed, data is empty and no update is reported.
    if (!data.empty())
        self->report(*written->syncId, u"update"_s, data);
}

QCoro::Task<> ItemRepository::reorder(QList<qint64> ids)
{
    // The listed ids are renumbered in list order by the shared renumber helper. A failure leaves
    // none of them changed.
    return renumber<Item>(std::move(ids), Renumbering::inOneTransaction);
}

QCoro::Task<> ItemRepository::moveTo(qint64 id, qint64 workspaceId, std::optional<qint64> newGroupId)
{
    struct Moved {
        QString syncId;
        qint64 sortOrder;
        std::optional<QString> workspaceSyncId;
        std::optional<QString> groupSyncId;
    };
    const QPointer<ItemRepository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto moving = m_db->run(
        [id, workspaceId, newGroupId, now, database = m_db](SQLite::Database &db) -> std::optional<Moved> {
            // The item itself counts when it already sits among the new siblings.
            const qint64 sortOrder =
                database->itemPlaces().largestSortOrder(db, workspaceId, newGroupId) + 1000;
            updateRows(db,
                       ItemsCompanion{.workspaceId = workspaceId,
                                      .groupId = newGroupId,
                                      .sortOrder = sortOrder,
                                      .updatedAt = now},
                       Where::id(id));
            // The row is read back so the report has the stored sort order. A missing item was not
            // updated and yields nothing to report.
            const std::optional<Item> item = selectRow<Item>(db, Where::id(id));
            if (!item || !item->syncId)
                return std::nullopt;
            // A null group id gives a null group sync id, which goes into the report as the top
            // level.
            return Moved{*item->syncId, item->sortOrder, syncIdOf<Workspace>(db, workspaceId),
                         syncIdOf<Group>(db, newGroupId)};
        },
        Table::items);
    const std::optional<Moved> moved = co_await moving;
    if (!self || !moved)
        co_return;
    Json data = Json::object();
    data["workspace_sync_id"] = jsonText(moved->workspaceSyncId);
    data["group_sync_id"] = jsonText(moved->groupSyncId);
    data["sort_order"] = moved->sortOrder;
    self->report(moved->syncId, u"update"_s, data);
}

QCoro::Task<int> ItemRepository::remove(qint64 id)
{
    const QPointer<ItemRepository> self(this);
    auto deleting = m_db->run(
        [id](SQLite::Database &db) {
            // The row is read first because its sync id is gone once it is deleted. The delete is
            // reported only when a row actually went.
            const std::optional<Item> before = selectRow<Item>(db, Where::id(id));
            const int deleted = deleteRows<Item>(db, Where::id(id));
            return std::pair(deleted, before && deleted > 0 ? before->syncId : std::nullopt);
        },
        deletionReaches(Table::items));
    // The count comes back even when the repository is gone and nothing is reported.
    const auto [deleted, syncId] = co_await deleting;
    if (self && syncId)
        self->report(*syncId, u"delete"_s, Json::object());
    co_return deleted;
}

QCoro::Task<int> ItemRepository::deleteByGroupId(qint64 groupId)
{
    // The group's items come from the places the worker keeps: the table has no index on the group.
    if (!onSyncChange) {
        auto deleting = m_db->transaction(
            [groupId, database = m_db](SQLite::Database &db) {
                return deleteItems(db, database->itemPlaces().itemsInGroup(db, groupId));
            },
            deletionReaches(Table::items));
        co_return co_await deleting;
    }
    const QPointer<ItemRepository> self(this);
    // This is the read-report-delete path. The deletions are reported before the rows are removed.
    auto reading = m_db->run([groupId, database = m_db](SQLite::Database &db) {
        QList<qint64> ids = database->itemPlaces().itemsInGroup(db, groupId);
        std::sort(ids.begin(), ids.end());
        return selectRowsById<Item>(db, ids);
    });
    const QList<Item> items = co_await reading;
    // If the repository is gone after the read, nothing is reported and nothing is deleted, so the
    // result is 0.
    if (!self)
        co_return 0;
    for (const Item &item : items) {
        // An item without a sync id is not reported but is still deleted below.
        if (item.syncId)
            self->report(*item.syncId, u"delete"_s, Json::object());
    }
    // Exactly the items read and reported: one moved into the group meanwhile stays, one moved out of it
    // goes as reported.
    QList<qint64> ids;
    ids.reserve(items.size());
    for (const Item &item : items)
        ids.append(item.id);
    // The delete is a separate transaction, so its count can be lower than the number of items
    // reported if some were deleted in between.
    auto deleting = m_db->transaction([ids](SQLite::Database &db) { return deleteItems(db, ids); },
                                      deletionReaches(Table::items));
    co_return co_await deleting;
}
