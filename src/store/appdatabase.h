#pragma once

#include "store/changeset.h"
#include "store/databaseerrors.h"
#include "store/itemplaces.h"
#include "store/listdelta.h"
#include "store/rows.h"
#include "store/tablewatch.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>

class AppDatabase;

// Called on the UI thread when a watch query fails; the default logs the error.
using WatchErrorHandler = std::function<void(std::exception_ptr)>;

// Keeps a watch query running; destroying or cancelling it stops the deliveries.
class WatchSubscription
{
public:
    WatchSubscription() = default;
    ~WatchSubscription() { cancel(); }
    WatchSubscription(WatchSubscription &&other) noexcept;
    WatchSubscription &operator=(WatchSubscription &&other) noexcept;
    WatchSubscription(const WatchSubscription &) = delete;
    WatchSubscription &operator=(const WatchSubscription &) = delete;

    void cancel();
    [[nodiscard]] bool isActive() const;

private:
    friend class AppDatabase;
    WatchSubscription(AppDatabase *db, quint64 id);

    QPointer<AppDatabase> m_db;
    quint64 m_id = 0;
};

// Typed statements on one table, run on the database worker and awaited on the UI thread.
template<typename Record>
class TableAccess
{
public:
    using Companion = typename TableOf<Record>::Companion;
    static constexpr Table table = TableOf<Record>::table;

    explicit TableAccess(AppDatabase &db)
        : m_db(db)
    {}

    QCoro::Task<QList<Record>> select(Where where = {}, OrderBy orderBy = {}, int limit = -1);
    QCoro::Task<std::optional<Record>> selectOne(Where where = {}, OrderBy orderBy = {});
    // Returns the new row's id; InvalidDataException when a check fails.
    QCoro::Task<qint64> insert(Companion row);
    // Returns the number of changed rows.
    QCoro::Task<int> update(Companion changes, Where where);
    // Returns the number of deleted rows; watches of the tables reached by cascades re-run too.
    QCoro::Task<int> remove(Where where);

    using ListCallback = std::function<void(const QList<Record> &, const ListDelta &)>;

    // Every row in ascending sort order, now and after every write to this table, with what changed
    // since the previous delivery. A write costs a read of the rows it changed, not of the table.
    WatchSubscription watchAll(ListCallback onData, WatchErrorHandler onError = {});
    // The row with this id, or nothing, now and after every write that changed that row.
    WatchSubscription watchRow(qint64 id, std::function<void(const std::optional<Record> &)> onData,
                               WatchErrorHandler onError = {});
    // Delivers the matching rows now and after every write through this database to this table,
    // reading them all each time.
    WatchSubscription watch(Where where, OrderBy orderBy, std::function<void(const QList<Record> &)> onData,
                            WatchErrorHandler onError = {});
    // Delivers the first matching row, or nothing, now and after every write to this table.
    WatchSubscription watchOne(Where where, std::function<void(const std::optional<Record> &)> onData,
                               WatchErrorHandler onError = {});

private:
    AppDatabase &m_db;
};

// The one database of the application: kelvra.db in the data folder, on one connection that lives
// on one worker thread. Nothing touches the disk until the first query, which opens, creates or
// migrates the file. Every statement runs on the worker in the order issued; results, errors and
// watch deliveries arrive on the thread that created this object (the UI thread).
class AppDatabase : public QObject
{
    Q_OBJECT

public:
    static constexpr int schemaVersion = 6;
    static constexpr const char *fileName = "kelvra.db";

    // The data folder is worked out when the connection opens (dataFolderPath()).
    explicit AppDatabase(QObject *parent = nullptr);
    // A fixed data folder, for tools and benchmarks.
    explicit AppDatabase(QString dataFolder, QObject *parent = nullptr);
    ~AppDatabase() override;

    TableAccess<Workspace> workspaces{*this};
    TableAccess<Group> groups{*this};
    TableAccess<Item> items{*this};
    TableAccess<OpenState> openStates{*this};

    // Runs fn(SQLite::Database &) on the worker and returns its result, or rethrows its exception
    // (SQLite errors as DatabaseException). `writes` names the tables fn may change: their watches
    // re-run afterwards, even when fn failed halfway, since its earlier statements stay written.
    template<typename Fn>
    auto run(Fn fn, TableSet writes = {}) -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>;

    // Like run, inside BEGIN ... COMMIT, with ROLLBACK when fn throws. fn must not wait for anything:
    // no other statement can enter while it runs. Watches re-run once, after the COMMIT.
    template<typename Fn>
    auto transaction(Fn fn, TableSet writes = {})
        -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>;

    // A raw statement; returns the number of changed rows.
    QCoro::Task<int> execute(SqlText sql, QVariantList args = {}, TableSet writes = {});
    // The first column of the first row, or an invalid QVariant for no row or NULL.
    QCoro::Task<QVariant> queryValue(SqlText sql, QVariantList args = {});

    // Runs query(SQLite::Database &) now and again after every write through this object to one of
    // `reads`, handing each result to onData on the UI thread. Writes that land while a run is
    // pending cost one more run, not one each.
    template<typename Query, typename OnData>
    WatchSubscription watch(TableSet reads, Query query, OnData onData, WatchErrorHandler onError = {});

    // The shortest time between two deliveries of one watch: during a burst of writes a watch
    // delivers at most once per frame, the last state included. Not for watches already started.
    static constexpr std::chrono::milliseconds frameInterval{16};
    void setDeliveryInterval(std::chrono::milliseconds interval) { m_deliveryInterval = interval; }
    // Off: whole-table watches started afterwards read the whole table after every write and
    // deliver it as a reset, as a point of comparison for benchmarks.
    void setIncrementalWatches(bool on) { m_incrementalWatches = on; }
    [[nodiscard]] bool incrementalWatches() const { return m_incrementalWatches; }
    // Off: whole-table watches started afterwards patch a copy of their last list after every write
    // instead of reusing the list before it, as a point of comparison for benchmarks.
    void setListReuse(bool on) { m_listReuse = on; }
    [[nodiscard]] bool listReuse() const { return m_listReuse; }

    // Why the store cannot be used at all (a file that is not a database, a newer build's file, a
    // data folder that cannot be made), or empty. Every query fails with this message; the window
    // shows it instead of panels that could only fail.
    [[nodiscard]] QString openFailure() const { return m_openFailure; }

    // Worker only, inside a job: where the items stand, this job's own writes included.
    ItemPlaces &itemPlaces() { return m_itemPlaces; }

Q_SIGNALS:
    // Emitted once, on this object's thread, when opening failed for good.
    void openFailed(const QString &message);

private:
    friend class WatchSubscription;
    template<typename Record>
    friend class TableAccess;

    // Runs on the worker; `changed` holds the rows written since the previous run of a whole-table
    // watch (empty for other watches).
    using Fetch = std::function<std::shared_ptr<void>(SQLite::Database &, const ChangeSet &changed)>;
    struct WatchEntry {
        TableSet reads;
        std::optional<std::pair<Table, qint64>> row; // a single-row watch follows only this row
        std::optional<Table> wholeTable;             // told which of its rows changed
        Fetch fetch;
        std::function<void(const std::shared_ptr<void> &)> deliver; // on the UI thread
        WatchErrorHandler onError;
        quint64 pendingRun = 0; // sequence number of the queued run, 0 when idle
        bool stale = false;     // a write was queued after the pending run
        bool waitingForFrame = false;
        QElapsedTimer sinceDelivery;         // not started before the first delivery
        std::shared_ptr<void> lastDelivered; // released on the worker once replaced
    };
    enum class Mode { plain, transaction };
    struct Submitted {
        QFuture<void> done;
        std::shared_ptr<std::exception_ptr> failure; // set on the worker when the job threw
        std::shared_ptr<ChangeSet> changes;          // the rows the job wrote, set on the worker
        quint64 sequence = 0;                        // position in the worker's queue
    };

    template<typename Fn>
    auto perform(Fn fn, TableSet writes, Mode mode)
        -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>;
    template<typename Result, typename Fn>
    QCoro::Task<Result> submitForResult(Fn fn, TableSet writes, Mode mode);
    Submitted enqueue(std::function<void(SQLite::Database &)> job, Mode mode);
    // Work on the worker that needs no connection: keeping its own records, releasing large values.
    void onWorker(std::function<void()> work);
    QCoro::Task<> submit(std::function<void(SQLite::Database &)> job, TableSet writes, Mode mode);
    SQLite::Database &connection();       // worker only
    void keepChanges(ChangeSet &changes); // worker only
    void tablesChanged(TableSet declared, const ChangeSet &changes, quint64 writeSequence);
    WatchSubscription startWatch(WatchEntry entry);
    void stopWatch(quint64 id);
    bool hasWatch(quint64 id) const;
    void requestRun(quint64 id);
    void scheduleRun(quint64 id);
    QCoro::Task<> runWatch(quint64 id);

    QString m_dataFolder; // empty: dataFolderPath() at opening
    QThreadPool m_pool;
    quint64 m_sequence = 0;
    quint64 m_nextWatchId = 1;
    std::unordered_map<quint64, WatchEntry> m_watches;
    std::chrono::milliseconds m_deliveryInterval = frameInterval;
    bool m_incrementalWatches = true;
    bool m_listReuse = true;
    QString m_openFailure;

    // Worker state.
    std::unique_ptr<SQLite::Database> m_connection;
    std::optional<QString> m_permanentFailure; // raised again to every later query
    ChangeSet m_rowChanges;                    // filled by the update hook during a job
    ItemPlaces m_itemPlaces{m_rowChanges};
    // The rows written since each whole-table watch last ran, by watch id.
    struct UnreadRows {
        Table table;
        ChangeSet changes;
    };
    std::unordered_map<quint64, UnreadRows> m_unreadChanges;
};

template<typename Fn>
auto AppDatabase::run(Fn fn, TableSet writes) -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>
{
    return perform(std::move(fn), writes, Mode::plain);
}

template<typename Fn>
auto AppDatabase::transaction(Fn fn, TableSet writes)
    -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>
{
    return perform(std::move(fn), writes, Mode::transaction);
}

template<typename Fn>
auto AppDatabase::perform(Fn fn, TableSet writes, Mode mode)
    -> QCoro::Task<std::invoke_result_t<Fn &, SQLite::Database &>>
{
    using Result = std::invoke_result_t<Fn &, SQLite::Database &>;
    if constexpr (std::is_void_v<Result>)
        return submit(std::move(fn), writes, mode);
    else
        return submitForResult<Result>(std::move(fn), writes, mode);
}

template<typename Result, typename Fn>
QCoro::Task<Result> AppDatabase::submitForResult(Fn fn, TableSet writes, Mode mode)
{
    auto result = std::make_shared<std::optional<Result>>();
    // No temporaries inside co_await: GCC 12 destroys some of them twice.
    QCoro::Task<> done =
        submit([fn = std::move(fn), result](SQLite::Database &db) mutable { result->emplace(fn(db)); },
               writes, mode);
    co_await done;
    Result value = std::move(**result);
    co_return value;
}

template<typename Query, typename OnData>
WatchSubscription AppDatabase::watch(TableSet reads, Query query, OnData onData, WatchErrorHandler onError)
{
    using Result = std::invoke_result_t<Query &, SQLite::Database &>;
    WatchEntry entry;
    entry.reads = reads;
    entry.fetch = [query = std::move(query)](SQLite::Database &db,
                                             const ChangeSet &) mutable -> std::shared_ptr<void> {
        return std::make_shared<Result>(query(db));
    };
    entry.deliver = [onData = std::move(onData)](const std::shared_ptr<void> &result) {
        onData(*std::static_pointer_cast<Result>(result));
    };
    entry.onError = std::move(onError);
    return startWatch(std::move(entry));
}

template<typename Record>
QCoro::Task<QList<Record>> TableAccess<Record>::select(Where where, OrderBy orderBy, int limit)
{
    return m_db.run([where = std::move(where), orderBy, limit](SQLite::Database &db) {
        return selectRows<Record>(db, where, orderBy, limit);
    });
}

template<typename Record>
QCoro::Task<std::optional<Record>> TableAccess<Record>::selectOne(Where where, OrderBy orderBy)
{
    return m_db.run([where = std::move(where), orderBy](SQLite::Database &db) {
        return selectRow<Record>(db, where, orderBy);
    });
}

template<typename Record>
QCoro::Task<qint64> TableAccess<Record>::insert(Companion row)
{
    return m_db.run([row = std::move(row)](SQLite::Database &db) { return insertRow(db, row); }, table);
}

template<typename Record>
QCoro::Task<int> TableAccess<Record>::update(Companion changes, Where where)
{
    return m_db.run([changes = std::move(changes), where = std::move(where)](
                        SQLite::Database &db) { return updateRows(db, changes, where); },
                    table);
}

template<typename Record>
QCoro::Task<int> TableAccess<Record>::remove(Where where)
{
    return m_db.run(
        [where = std::move(where)](SQLite::Database &db) { return deleteRows<Record>(db, where); },
        deletionReaches(table));
}

template<typename Record>
WatchSubscription TableAccess<Record>::watchAll(ListCallback onData, WatchErrorHandler onError)
{
    // The lists live on the worker; each delivery carries the one it gave up, which is freed there
    // with the delivery, after the next one.
    struct Delivery {
        ListSnapshot<Record> snapshot;
        QList<Record> spent;
    };
    auto lists = std::make_shared<WholeTableLists<Record>>(m_db.incrementalWatches(), m_db.listReuse());
    AppDatabase::WatchEntry entry;
    entry.reads = table;
    entry.wholeTable = table;
    entry.fetch = [lists](SQLite::Database &db, const ChangeSet &changed) -> std::shared_ptr<void> {
        auto delivery = std::make_shared<Delivery>();
        delivery->snapshot = lists->next(db, changed, delivery->spent);
        return delivery;
    };
    entry.deliver = [onData = std::move(onData)](const std::shared_ptr<void> &result) {
        const ListSnapshot<Record> &snapshot = std::static_pointer_cast<Delivery>(result)->snapshot;
        onData(snapshot.list, snapshot.delta);
    };
    entry.onError = std::move(onError);
    return m_db.startWatch(std::move(entry));
}

template<typename Record>
WatchSubscription TableAccess<Record>::watchRow(qint64 id,
                                                std::function<void(const std::optional<Record> &)> onData,
                                                WatchErrorHandler onError)
{
    AppDatabase::WatchEntry entry;
    entry.reads = table;
    entry.row = std::pair(table, id);
    entry.fetch = [id](SQLite::Database &db, const ChangeSet &) -> std::shared_ptr<void> {
        return std::make_shared<std::optional<Record>>(selectRow<Record>(db, Where::id(id)));
    };
    entry.deliver = [onData = std::move(onData)](const std::shared_ptr<void> &result) {
        onData(*std::static_pointer_cast<std::optional<Record>>(result));
    };
    entry.onError = std::move(onError);
    return m_db.startWatch(std::move(entry));
}

template<typename Record>
WatchSubscription TableAccess<Record>::watch(Where where, OrderBy orderBy,
                                             std::function<void(const QList<Record> &)> onData,
                                             WatchErrorHandler onError)
{
    return m_db.watch(
        table,
        [where = std::move(where), orderBy](SQLite::Database &db) {
            return selectRows<Record>(db, where, orderBy);
        },
        std::move(onData), std::move(onError));
}

template<typename Record>
WatchSubscription TableAccess<Record>::watchOne(Where where,
                                                std::function<void(const std::optional<Record> &)> onData,
                                                WatchErrorHandler onError)
{
    return m_db.watch(
        table, [where = std::move(where)](SQLite::Database &db) { return selectRow<Record>(db, where); },
        std::move(onData), std::move(onError));
}
