/*
 * Implements the workspace repository over the workspaces table. Each write runs as one job on the
 * database worker, and that job returns the sync id or sort order the report needs. The coroutine
 * then reports the change, but only if the repository still exists once the job is done. Reads and
 * watches hand straight over to the table access, ordered by ascending sort order. Reordering uses
 * the shared renumbering in one transaction.
 */
#include "store/repositories/workspacerepository.h"

#include <QDateTime>
#include <QPointer>

#include <SQLiteCpp/Database.h>

WorkspaceRepository::WorkspaceRepository(AppDatabase *db, QObject *parent)
    : Repository(db, QStringLiteral("workspace"), parent)
{}

WatchSubscription WorkspaceRepository::watchAll(std::function<void(const QList<Workspace> &)> onData,
                                                WatchErrorHandler onError)
{
    // The list-only callback is wrapped to drop the delta, so both overloads share one watch.
    return watchAll(listOnly(std::move(onData)), std::move(onError));
}

WatchSubscription WorkspaceRepository::watchAll(TableAccess<Workspace>::ListCallback onData,
                                                WatchErrorHandler onError)
{
    return m_db->workspaces.watchAll(std::move(onData), std::move(onError));
}

QCoro::Task<QList<Workspace>> WorkspaceRepository::getAll()
{
    return m_db->workspaces.select({}, "sort_order ASC");
}

QCoro::Task<std::optional<Workspace>> WorkspaceRepository::getById(qint64 id)
{
    return m_db->workspaces.selectOne(Where::id(id));
}

QCoro::Task<qint64> WorkspaceRepository::insert(QString name)
{
    // The repository may be destroyed while the job runs. The QPointer turns null then, so the
    // report after co_await is skipped, but the new id is still returned.
    const QPointer<WorkspaceRepository> self(this);
    const QString syncId = newSyncId();
    WorkspacesCompanion row{.name = name, .icon = std::optional<QString>(), .syncId = syncId};
    // Read and insert in one job, so that two inserts never pick the same sort order.
    auto inserted = m_db->run(
        [row](SQLite::Database &db) mutable {
            // With no workspaces, MAX is NULL and COALESCE gives 0, so the first workspace gets
            // 1000. With a largest sort order of 3000, the next one gets 4000.
            const qint64 largest =
                queryValue(db, "SELECT COALESCE(MAX(sort_order), 0) FROM workspaces").toLongLong();
            row.sortOrder = largest + 1000;
            return std::pair(insertRow(db, row), largest + 1000);
        },
        Table::workspaces);
    const auto [id, sortOrder] = co_await inserted;
    if (self)
        self->report(syncId, QStringLiteral("create"),
                     Json{{"name", jsonText(name)}, {"icon", nullptr}, {"sort_order", sortOrder}});
    co_return id;
}

QCoro::Task<> WorkspaceRepository::rename(qint64 id, QString name)
{
    const QPointer<WorkspaceRepository> self(this);
    auto renamed = m_db->run(
        [id, name](SQLite::Database &db) -> std::optional<QString> {
            // The row is read before the update so its sync id is known. A report is made only
            // when the row existed and the update matched it, so renaming an unknown id reports
            // nothing.
            const std::optional<Workspace> before = selectRow<Workspace>(db, Where::id(id));
            const int changed =
                updateRows(db, WorkspacesCompanion{.name = name, .updatedAt = QDateTime::currentDateTime()},
                           Where::id(id));
            return before && changed > 0 ? before->syncId : std::nullopt;
        },
        Table::workspaces);
    const std::optional<QString> syncId = co_await renamed;
    if (self && syncId)
        self->report(*syncId, QStringLiteral("update"), Json{{"name", jsonText(name)}});
}

QCoro::Task<> WorkspaceRepository::reorder(QList<qint64> ids)
{
    // Workspace ids are primary keys, so each row is found by id. An unknown id keeps its place in
    // the count and leaves a gap in the numbers.
    return renumber<Workspace>(std::move(ids), Renumbering::inOneTransaction);
}

QCoro::Task<int> WorkspaceRepository::remove(qint64 id)
{
    const QPointer<WorkspaceRepository> self(this);
    auto removed = m_db->run(
        [id](SQLite::Database &db) {
            // The sync id has to be read before the delete, because the row is gone afterwards. A
            // count of 0 reports nothing.
            const std::optional<Workspace> before = selectRow<Workspace>(db, Where::id(id));
            const int count = deleteRows<Workspace>(db, Where::id(id));
            return std::pair(count, count > 0 && before ? before->syncId : std::nullopt);
        },
        deletionReaches(Table::workspaces));
    const auto [count, syncId] = co_await removed;
    if (self && syncId)
        self->report(*syncId, QStringLiteral("delete"), Json::object());
    co_return count;
}
