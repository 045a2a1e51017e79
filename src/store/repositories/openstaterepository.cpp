/*
 * Keeps the open states (tabs) of items and their mode: preview, permanent or pinned. A preview
 * has no sync id, so its writes are never reported. Every other change that finds a row with a
 * sync id is reported as create, update or delete after its job, provided the repository still
 * exists. Look-ups by item use item_id and act on every tab of that item. Each report uses the
 * sync id of the one row selectRow finds. Reordering by item ids renumbers the tabs through a
 * finder built over a single read of all tabs, then emits reordered.
 */
#include "store/repositories/openstaterepository.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>

#include <SQLiteCpp/Database.h>

using namespace Qt::StringLiterals;

namespace {

Where ofItem(qint64 itemId)
{
    // Matches every tab of the item, in any workspace, not only one.
    return Where("item_id = ?", {qlonglong(itemId)});
}

} // namespace

OpenStateRepository::OpenStateRepository(AppDatabase *db, QObject *parent)
    : Repository(db, u"open_state"_s, parent)
{}

QCoro::Task<qint64> OpenStateRepository::openPreview(qint64 workspaceId, qint64 itemId)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Previews are never synchronised, so there is nothing to report.
    auto opening = m_db->run(
        [workspaceId, itemId, now](SQLite::Database &db) {
            // Removes the workspace's current previews first, so after this call the new row is
            // the workspace's only preview. The item's other tabs are not touched.
            deleteRows<OpenState>(
                db, Where("workspace_id = ? AND mode = ?", {qlonglong(workspaceId), previewMode}));
            return insertRow(db, OpenStatesCompanion{.workspaceId = workspaceId,
                                                     .itemId = itemId,
                                                     .mode = previewMode,
                                                     .lastOpenedAt = now});
        },
        Table::openStates);
    co_return co_await opening;
}

QCoro::Task<qint64> OpenStateRepository::openPermanent(qint64 workspaceId, qint64 itemId)
{
    struct Opened {
        qint64 id = 0;
        bool created = false;
        std::optional<QString> syncId{};
        qint64 sortOrder = 0;
        std::optional<QString> itemSyncId{};
        std::optional<QString> workspaceSyncId{};
    };
    const QPointer<OpenStateRepository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    const QString syncId = newSyncId();
    // Look-up and write in one transaction: two overlapping calls for one item must not both insert.
    auto opening = m_db->transaction(
        [workspaceId, itemId, now, syncId](SQLite::Database &db) {
            // An existing tab of the item, in any workspace, is turned permanent instead of
            // gaining a second row. The returned Opened keeps created false and the sort order
            // unset.
            if (const std::optional<OpenState> tab = selectRow<OpenState>(db, ofItem(itemId))) {
                // Workspace and sort order stay: a former preview keeps its place at 0.
                updateRows(db,
                           OpenStatesCompanion{.mode = permanentMode, .lastOpenedAt = now, .updatedAt = now},
                           Where::id(tab->id));
                return Opened{.id = tab->id, .syncId = tab->syncId};
            }
            Opened opened{.created = true, .syncId = syncId};
            opened.itemSyncId = syncIdOf<Item>(db, itemId);
            opened.workspaceSyncId = syncIdOf<Workspace>(db, workspaceId);
            // The largest sort order among the workspace's tabs of any mode, plus 1000. For
            // example, 5000 gives 6000.
            const qint64 largest = queryValue(db,
                                              "SELECT sort_order FROM open_states WHERE workspace_id = ? "
                                              "ORDER BY sort_order DESC LIMIT 1",
                                              {qlonglong(workspaceId)})
                                       .toLongLong();
            opened.sortOrder = largest + 1000;
            opened.id = insertRow(db, OpenStatesCompanion{.workspaceId = workspaceId,
                                                          .itemId = itemId,
                                                          .syncId = syncId,
                                                          .mode = permanentMode,
                                                          .sortOrder = opened.sortOrder,
                                                          .lastOpenedAt = now});
            return opened;
        },
        Table::openStates);
    const Opened opened = co_await opening;
    // Nothing is reported for an existing tab without a sync id, such as a former preview. The id
    // is returned either way.
    if (!self || !opened.syncId)
        co_return opened.id;
    Json data = Json::object();
    // A new tab reports everything a copy would need. A reused tab reports only its new mode and
    // time.
    if (opened.created) {
        data["item_sync_id"] = jsonText(opened.itemSyncId);
        data["workspace_sync_id"] = jsonText(opened.workspaceSyncId);
        data["mode"] = jsonText(permanentMode);
        data["sort_order"] = opened.sortOrder;
        data["last_opened_at"] = jsonText(syncDateTimeText(now));
        self->report(*opened.syncId, u"create"_s, data);
    } else {
        data["mode"] = jsonText(permanentMode);
        data["last_opened_at"] = jsonText(syncDateTimeText(now));
        self->report(*opened.syncId, u"update"_s, data);
    }
    co_return opened.id;
}

QCoro::Task<> OpenStateRepository::promoteToPermament(qint64 itemId)
{
    return setMode(itemId, permanentMode);
}

QCoro::Task<> OpenStateRepository::pin(qint64 itemId)
{
    return setMode(itemId, pinnedMode);
}

QCoro::Task<> OpenStateRepository::unpin(qint64 itemId)
{
    return setMode(itemId, permanentMode);
}

QCoro::Task<> OpenStateRepository::setMode(qint64 itemId, QString mode)
{
    const QPointer<OpenStateRepository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto updating = m_db->run(
        [itemId, mode, now](SQLite::Database &db) -> std::optional<QString> {
            const std::optional<OpenState> tab = selectRow<OpenState>(db, ofItem(itemId));
            const int changed =
                updateRows(db, OpenStatesCompanion{.mode = mode, .updatedAt = now}, ofItem(itemId));
            return tab && changed > 0 ? tab->syncId : std::nullopt;
        },
        Table::openStates);
    const std::optional<QString> syncId = co_await updating;
    if (self && syncId)
        self->report(*syncId, u"update"_s, Json{{"mode", jsonText(mode)}});
}

QCoro::Task<> OpenStateRepository::touch(qint64 itemId)
{
    const QDateTime now = QDateTime::currentDateTime();
    return m_db->run(
        [itemId, now](SQLite::Database &db) {
            // Only the times change and nothing is reported. A missing item changes no row.
            updateRows(db, OpenStatesCompanion{.lastOpenedAt = now, .updatedAt = now}, ofItem(itemId));
        },
        Table::openStates);
}

QCoro::Task<> OpenStateRepository::close(qint64 itemId)
{
    const QPointer<OpenStateRepository> self(this);
    auto closing = m_db->run(
        [itemId](SQLite::Database &db) -> std::optional<QString> {
            const std::optional<OpenState> tab = selectRow<OpenState>(db, ofItem(itemId));
            // All tabs of the item are deleted. The deletion is reported once, for the sync id
            // read before it.
            const int deleted = deleteRows<OpenState>(db, ofItem(itemId));
            return tab && deleted > 0 ? tab->syncId : std::nullopt;
        },
        Table::openStates);
    const std::optional<QString> syncId = co_await closing;
    if (self && syncId)
        self->report(*syncId, u"delete"_s, Json::object());
}

// item_id has no index: a statement per listed item would scan every tab once per id, and a browser
// may list hundreds of thousands of ids, almost all without a tab. So the tabs are read once.
Repository::RowFinder OpenStateRepository::tabsOfItems(SQLite::Database &db)
{
    struct Tabs {
        QList<qint64> ids;
        std::optional<QString> syncId; // of the first tab, as a look-up by item finds it
    };
    QHash<qint64, Tabs> byItem;
    // The tabs are read once, in ascending id order, so the sync id kept for each item is that of
    // its lowest id.
    for (const OpenState &tab : selectRows<OpenState>(db, {}, "id ASC")) {
        Tabs &tabs = byItem[tab.itemId];
        if (tabs.ids.isEmpty())
            tabs.syncId = tab.syncId;
        tabs.ids.append(tab.id);
    }
    // The finder answers from the table built above. An item with no tab gives nothing. For
    // example, item 7 with tabs 3 and 9 gives the rows "id IN [3, 9]" and tab 3's sync id.
    return [byItem = std::move(byItem)](qint64 itemId) -> std::optional<ListedRows> {
        const auto found = byItem.constFind(itemId);
        if (found == byItem.cend())
            return std::nullopt;
        // An item's tabs in one statement, so a failure leaves all of them or none renumbered.
        Where rows = found->ids.size() == 1
                         ? Where::id(found->ids.first())
                         : Where("id IN (SELECT value FROM json_each(?))", {idArray(found->ids)});
        return ListedRows{.rows = std::move(rows), .syncId = found->syncId};
    };
}

QCoro::Task<> OpenStateRepository::reorderByItemIds(QList<qint64> itemIds)
{
    const QPointer<OpenStateRepository> self(this);
    // One statement per item; a failure keeps the updates made before it.
    auto renumbering =
        renumber<OpenState>(std::move(itemIds), &tabsOfItems, Renumbering::statementByStatement);
    // Awaiting the renumbering first means reordered is emitted only after all the updates have
    // finished, and only if the repository still exists.
    co_await renumbering;
    if (self)
        Q_EMIT self->reordered();
}

QCoro::Task<std::optional<OpenState>> OpenStateRepository::getByItemId(qint64 itemId)
{
    return m_db->openStates.selectOne(ofItem(itemId));
}

QCoro::Task<QList<OpenState>> OpenStateRepository::getAll()
{
    // Tabs of every workspace and mode, previews included.
    return m_db->openStates.select({}, "sort_order ASC");
}

QCoro::Task<QList<OpenState>> OpenStateRepository::getNonPreview()
{
    // Every tab that is not a preview, ascending sort order.
    return m_db->openStates.select(Where("mode <> ?", {previewMode}), "sort_order ASC");
}

WatchSubscription OpenStateRepository::watchAll(std::function<void(const QList<OpenState> &)> onData,
                                                WatchErrorHandler onError)
{
    // Wraps the plain-list callback with listOnly so that both overloads share the one watch on
    // m_db->openStates.
    return watchAll(listOnly(std::move(onData)), std::move(onError));
}

WatchSubscription OpenStateRepository::watchAll(TableAccess<OpenState>::ListCallback onData,
                                                WatchErrorHandler onError)
{
    return m_db->openStates.watchAll(std::move(onData), std::move(onError));
}
