#pragma once

#include "store/repositories/repository.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Creates, renames, orders, moves, deletes and watches groups, and reports each change of a group
// with a sync id to onSyncChange. Siblings are the groups of one workspace with the same parent
// (none: the workspace's top level).
class GroupRepository : public Repository
{
    Q_OBJECT

public:
    explicit GroupRepository(AppDatabase *db, QObject *parent = nullptr);

    // All groups of all workspaces, ascending sort order, now and after every change.
    WatchSubscription watchAll(std::function<void(const QList<Group> &)> onData,
                               WatchErrorHandler onError = {});
    // The same, with what changed since the previous delivery.
    WatchSubscription watchAll(TableAccess<Group>::ListCallback onData, WatchErrorHandler onError = {});
    [[nodiscard]] QCoro::Task<std::optional<Group>> getById(qint64 id);
    // Ids of the direct subgroups of a group, in no particular order.
    [[nodiscard]] QCoro::Task<QList<qint64>> getChildGroupIds(qint64 groupId);

    // Creates a top-level group of the workspace, last among them; returns its id.
    [[nodiscard]] QCoro::Task<qint64> insert(qint64 workspaceId, QString name);
    [[nodiscard]] QCoro::Task<> rename(qint64 id, QString name);
    // Renumbers the listed groups 1000, 2000, ... in list order, in one transaction.
    [[nodiscard]] QCoro::Task<> reorder(QList<qint64> ids);
    // Moves the group under newParentGroupId (none: the top level) of the workspace, last among its
    // new siblings; its subgroups and items move to the workspace with it. One transaction. The new
    // parent must not lie inside the group's own subtree.
    [[nodiscard]] QCoro::Task<> moveTo(qint64 groupId, qint64 workspaceId,
                                       std::optional<qint64> newParentGroupId = std::nullopt);
    // Deletes the group alone: its items stay in the workspace without a group and its subgroups are
    // left as they are. Returns 0 or 1. (`delete` is taken by the language.)
    [[nodiscard]] QCoro::Task<int> remove(qint64 id);
};
