#pragma once

#include "store/repositories/repository.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Creates, edits, finds, orders, moves, deletes and watches items (saved web pages), and reports each
// change of an item with a sync id to onSyncChange. Siblings are the items of one workspace with the
// same group (none: the workspace's top level).
class ItemRepository : public Repository
{
    Q_OBJECT

public:
    explicit ItemRepository(AppDatabase *db, QObject *parent = nullptr);

    // All items of all workspaces, ascending sort order, now and after every change.
    WatchSubscription watchAll(std::function<void(const QList<Item> &)> onData,
                               WatchErrorHandler onError = {});
    // The same, with what changed since the previous delivery.
    WatchSubscription watchAll(TableAccess<Item>::ListCallback onData, WatchErrorHandler onError = {});
    // One item, or nothing once it is gone, now and after every change of that item.
    WatchSubscription watchById(qint64 id, std::function<void(const std::optional<Item> &)> onData,
                                WatchErrorHandler onError = {});

    [[nodiscard]] QCoro::Task<std::optional<Item>> getById(qint64 id);
    // In no particular order.
    [[nodiscard]] QCoro::Task<QList<Item>> getByGroupId(qint64 groupId);
    // Every item of the workspace, in any group, in no particular order.
    [[nodiscard]] QCoro::Task<QList<Item>> getByWorkspaceId(qint64 workspaceId);
    // One item whose URL is exactly this one; which one, when several share it, is not defined.
    [[nodiscard]] QCoro::Task<std::optional<Item>> getByUrl(QString url);
    // Items whose title, URL or notes contain the query (ASCII case ignored), ascending title. The
    // query's own "%" and "_" stay wildcards.
    [[nodiscard]] QCoro::Task<QList<Item>> search(QString query);

    // Creates the item last among its siblings; returns its id.
    [[nodiscard]] QCoro::Task<qint64> insert(QString title, QString url, qint64 workspaceId,
                                             std::optional<qint64> groupId = std::nullopt,
                                             std::optional<QString> icon = std::nullopt);
    // Writes the title and each of the other fields that is given.
    [[nodiscard]] QCoro::Task<> updateItem(qint64 id, QString title,
                                           std::optional<QString> url = std::nullopt,
                                           std::optional<QString> notes = std::nullopt,
                                           std::optional<bool> isTitleCustom = std::nullopt);
    [[nodiscard]] QCoro::Task<> markTitleCustom(qint64 id);
    // What the browser reports about the item's tab: the URL when given, the title when given and the
    // user has not typed a title of their own. A missing item is left alone.
    [[nodiscard]] QCoro::Task<> updateFromBrowser(qint64 id, std::optional<QString> title,
                                                  std::optional<QString> url);
    // Renumbers the listed siblings 1000, 2000, ... in list order, in one transaction.
    [[nodiscard]] QCoro::Task<> reorder(QList<qint64> ids);
    // Moves the item into newGroupId (none: the top level) of the workspace, last among its new
    // siblings. Its open tabs keep their own workspace.
    [[nodiscard]] QCoro::Task<> moveTo(qint64 id, qint64 workspaceId,
                                       std::optional<qint64> newGroupId = std::nullopt);
    // Deletes the item and, through the database, its open tabs; returns 0 or 1.
    // (`delete` is taken by the language.)
    [[nodiscard]] QCoro::Task<int> remove(qint64 id);
    // Deletes the items directly in the group (not those of nested groups); returns how many. Their
    // deletions are reported before the rows go.
    [[nodiscard]] QCoro::Task<int> deleteByGroupId(qint64 groupId);
};
