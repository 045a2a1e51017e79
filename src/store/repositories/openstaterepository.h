#pragma once

#include "store/repositories/repository.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Reads and writes the open tabs and keeps their rules: a workspace has at most one preview tab
// (mode "preview", sort order 0, never synchronised); permanent and pinned tabs get a sync id when
// opened here and go last in their workspace. Changes of tabs with a sync id are reported to
// onSyncChange as "open_state".
class OpenStateRepository : public Repository
{
    Q_OBJECT

public:
    static inline const QString previewMode = QStringLiteral("preview");
    static inline const QString permanentMode = QStringLiteral("permanent");
    static inline const QString pinnedMode = QStringLiteral("pinned");

    explicit OpenStateRepository(AppDatabase *db, QObject *parent = nullptr);

    // Replaces the workspace's preview tab with one for the item; returns the new row's id.
    [[nodiscard]] QCoro::Task<qint64> openPreview(qint64 workspaceId, qint64 itemId);
    // Gives the item a permanent tab: its existing tab (any mode) becomes permanent, or a new one goes
    // last in the workspace. Returns the tab's id.
    [[nodiscard]] QCoro::Task<qint64> openPermanent(qint64 workspaceId, qint64 itemId);
    [[nodiscard]] QCoro::Task<> promoteToPermament(qint64 itemId);
    [[nodiscard]] QCoro::Task<> pin(qint64 itemId);
    [[nodiscard]] QCoro::Task<> unpin(qint64 itemId);
    // Marks the item's tabs as opened now.
    [[nodiscard]] QCoro::Task<> touch(qint64 itemId);
    [[nodiscard]] QCoro::Task<> close(qint64 itemId);
    // Renumbers the tabs of the listed items 1000, 2000, ... in list order, across workspaces.
    [[nodiscard]] QCoro::Task<> reorderByItemIds(QList<qint64> itemIds);

    [[nodiscard]] QCoro::Task<std::optional<OpenState>> getByItemId(qint64 itemId);
    // Ascending sort order.
    [[nodiscard]] QCoro::Task<QList<OpenState>> getAll();
    // Every tab that is not a preview, ascending sort order.
    [[nodiscard]] QCoro::Task<QList<OpenState>> getNonPreview();
    // All tabs, ascending sort order, now and after every change of the table.
    WatchSubscription watchAll(std::function<void(const QList<OpenState> &)> onData,
                               WatchErrorHandler onError = {});
    // The same, with what changed since the previous delivery.
    WatchSubscription watchAll(TableAccess<OpenState>::ListCallback onData, WatchErrorHandler onError = {});

Q_SIGNALS:
    // At the end of every reorderByItemIds that renumbered, after its sync reports.
    void reordered();

private:
    QCoro::Task<> setMode(qint64 itemId, QString mode);
    static RowFinder tabsOfItems(SQLite::Database &db);
};
