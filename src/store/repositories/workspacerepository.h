#pragma once

#include "store/repositories/repository.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Creates, renames, orders, deletes and watches workspaces, and reports each change of a workspace
// with a sync id to onSyncChange. New workspaces go last (largest sort order + 1000).
class WorkspaceRepository : public Repository
{
    Q_OBJECT

public:
    explicit WorkspaceRepository(AppDatabase *db, QObject *parent = nullptr);

    // All workspaces, ascending sort order, now and after every change.
    WatchSubscription watchAll(std::function<void(const QList<Workspace> &)> onData,
                               WatchErrorHandler onError = {});
    // The same, with what changed since the previous delivery.
    WatchSubscription watchAll(TableAccess<Workspace>::ListCallback onData, WatchErrorHandler onError = {});
    // All workspaces, ascending sort order.
    [[nodiscard]] QCoro::Task<QList<Workspace>> getAll();
    [[nodiscard]] QCoro::Task<std::optional<Workspace>> getById(qint64 id);

    // Returns the new workspace's id.
    [[nodiscard]] QCoro::Task<qint64> insert(QString name);
    [[nodiscard]] QCoro::Task<> rename(qint64 id, QString name);
    // Renumbers the listed workspaces 1000, 2000, ... in list order, in one transaction.
    [[nodiscard]] QCoro::Task<> reorder(QList<qint64> ids);
    // Deletes the workspace (its groups, items and open tabs go with it); returns 0 or 1.
    // (`delete` is taken by the language.)
    [[nodiscard]] QCoro::Task<int> remove(qint64 id);
};
