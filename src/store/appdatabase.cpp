#include "store/appdatabase.h"

#include "store/schema.h"
#include "store/tables.h"

#include "common/datafolder.h"
#include "common/detach.h"
#include "common/logging.h"

#include <QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace {

// A watch run that is scheduled but not yet queued on the worker sees every write finished so far.
constexpr quint64 scheduledRun = std::numeric_limits<quint64>::max();

std::optional<Table> tableNamed(const char *name)
{
    for (const Table table : {Table::workspaces, Table::groups, Table::items, Table::openStates}) {
        if (std::strcmp(name, tableInfo(table).name) == 0)
            return table;
    }
    return std::nullopt;
}

// SQLite's update hook: every row a statement inserts, updates or deletes, the rows that foreign
// key actions reach included.
void recordRowChange(void *changes, int, const char *, const char *table, sqlite3_int64 rowid)
{
    if (const std::optional<Table> changed = tableNamed(table))
        static_cast<ChangeSet *>(changes)->record(*changed, rowid);
}

// A DELETE without WHERE would empty a table in one step that the update hook never sees; asked
// to ignore the delete, SQLite deletes row by row instead.
int deleteRowByRow(void *, int action, const char *table, const char *, const char *, const char *)
{
    return action == SQLITE_DELETE && table && tableNamed(table) ? SQLITE_IGNORE : SQLITE_OK;
}

void logWatchFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        qCWarning(lcStore).noquote() << "Watch query failed:" << e.what();
    } catch (...) {
        qCWarning(lcStore) << "Watch query failed with an unknown error";
    }
}

} // namespace

WatchSubscription::WatchSubscription(AppDatabase *db, quint64 id)
    : m_db(db)
    , m_id(id)
{}

WatchSubscription::WatchSubscription(WatchSubscription &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_id(std::exchange(other.m_id, 0))
{}

WatchSubscription &WatchSubscription::operator=(WatchSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_db = std::exchange(other.m_db, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void WatchSubscription::cancel()
{
    if (m_db && m_id)
        m_db->stopWatch(m_id);
    m_db = nullptr;
    m_id = 0;
}

bool WatchSubscription::isActive() const
{
    return m_db && m_id && m_db->hasWatch(m_id);
}

AppDatabase::AppDatabase(QObject *parent)
    : AppDatabase(QString(), parent)
{}

AppDatabase::AppDatabase(QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(std::move(dataFolder))
{
    // One thread that never expires: the connection stays on it, and statements run in issue order.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

AppDatabase::~AppDatabase()
{
    m_watches.clear();
    m_pool.waitForDone();
    m_connection.reset();
}

SQLite::Database &AppDatabase::connection()
{
    if (m_permanentFailure)
        throw DatabaseException(*m_permanentFailure);
    if (!m_connection) {
        try {
            m_connection = openAppDatabase(m_dataFolder.isEmpty() ? dataFolderPath() : m_dataFolder);
        } catch (const PermanentDatabaseFailure &e) {
            m_permanentFailure = e.message();
            qCWarning(lcStore).noquote() << "The store cannot be opened:" << *m_permanentFailure;
            QMetaObject::invokeMethod(
                this,
                [this, message = *m_permanentFailure] {
                    m_openFailure = message;
                    Q_EMIT openFailed(message);
                },
                Qt::QueuedConnection);
            throw DatabaseException(*m_permanentFailure);
        }
        sqlite3 *handle = m_connection->getHandle();
        sqlite3_update_hook(handle, &recordRowChange, &m_rowChanges);
        sqlite3_set_authorizer(handle, &deleteRowByRow, nullptr);
    }
    return *m_connection;
}

void AppDatabase::keepChanges(ChangeSet &changes)
{
    if (m_rowChanges.isEmpty())
        return;
    for (auto &[id, unread] : m_unreadChanges) {
        Q_UNUSED(id)
        unread.changes.merge(m_rowChanges, unread.table);
    }
    changes = std::move(m_rowChanges);
    m_rowChanges.clear();
}

void AppDatabase::onWorker(std::function<void()> work)
{
    // Nothing waits for it: it cannot fail, and the destructor waits for the worker to finish.
    (void)QtConcurrent::run(&m_pool, std::move(work));
}

AppDatabase::Submitted AppDatabase::enqueue(std::function<void(SQLite::Database &)> job, Mode mode)
{
    Submitted submitted;
    submitted.sequence = ++m_sequence;
    submitted.failure = std::make_shared<std::exception_ptr>();
    submitted.changes = std::make_shared<ChangeSet>();
    submitted.done = QtConcurrent::run(&m_pool, [this, job = std::move(job), mode,
                                                 failure = submitted.failure, changes = submitted.changes] {
        m_rowChanges.clear();
        try {
            SQLite::Database &db = connection();
            if (mode == Mode::transaction) {
                SQLite::Transaction transaction(db); // rolls back unless committed
                job(db);
                transaction.commit();
            } else {
                job(db);
            }
        } catch (const SQLite::Exception &e) {
            *failure = std::make_exception_ptr(DatabaseException(QString::fromUtf8(e.what())));
        } catch (...) {
            *failure = std::current_exception();
        }
        // Read again even after a rollback: the places may have been read inside the transaction.
        m_itemPlaces.noteWritten(m_rowChanges);
        // A rolled-back transaction changed nothing; the statements of a failed plain run that
        // went through before the failure stay written.
        if (*failure && mode == Mode::transaction)
            m_rowChanges.clear();
        keepChanges(*changes);
    });
    return submitted;
}

QCoro::Task<> AppDatabase::submit(std::function<void(SQLite::Database &)> job, TableSet writes, Mode mode)
{
    const Submitted submitted = enqueue(std::move(job), mode);
    const QPointer<AppDatabase> self(this);
    co_await submitted.done;
    const bool failed = bool(*submitted.failure);
    // A failed plain run may have written some statements before failing; a failed transaction
    // wrote nothing.
    if (self && (writes || !submitted.changes->isEmpty()) && !(failed && mode == Mode::transaction))
        self->tablesChanged(writes, *submitted.changes, submitted.sequence);
    if (failed)
        std::rethrow_exception(*submitted.failure);
}

QCoro::Task<int> AppDatabase::execute(SqlText sql, QVariantList args, TableSet writes)
{
    return run([sql, args = std::move(args)](SQLite::Database &db) { return executeSql(db, sql, args); },
               writes);
}

QCoro::Task<QVariant> AppDatabase::queryValue(SqlText sql, QVariantList args)
{
    return run([sql, args = std::move(args)](SQLite::Database &db) { return ::queryValue(db, sql, args); });
}

void AppDatabase::tablesChanged(TableSet declared, const ChangeSet &changes, quint64 writeSequence)
{
    // The update hook also names tables that the writer did not declare.
    const TableSet tables = declared | changes.tables();
    QList<quint64> toRun;
    for (auto &[id, entry] : m_watches) {
        // Rows and whole tables follow what the update hook saw: a write that changed none of their
        // rows leaves their list as it was.
        bool concerned = bool(entry.reads & tables);
        if (entry.row)
            concerned =
                tables.testFlag(entry.row->first) && changes.touches(entry.row->first, entry.row->second);
        else if (entry.wholeTable)
            concerned = changes.tables().testFlag(*entry.wholeTable);
        if (!concerned)
            continue;
        if (entry.pendingRun == 0)
            toRun.append(id);
        else if (entry.pendingRun < writeSequence)
            entry.stale = true; // its query ran before this write
    }
    for (quint64 id : toRun)
        requestRun(id);
}

WatchSubscription AppDatabase::startWatch(WatchEntry entry)
{
    const quint64 id = m_nextWatchId++;
    if (entry.wholeTable) {
        // Queued before the first run, so that every write after it is counted for the next one.
        onWorker([this, id, table = *entry.wholeTable] {
            m_unreadChanges.emplace(id, UnreadRows{table, {}});
        });
    }
    m_watches.emplace(id, std::move(entry));
    scheduleRun(id);
    return WatchSubscription(this, id);
}

void AppDatabase::stopWatch(quint64 id)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    // The query's state and the last list can be large: they go on the worker, after any run of the
    // watch still queued there.
    onWorker([this, id, fetch = std::move(found->second.fetch),
              last = std::move(found->second.lastDelivered)]() mutable {
        m_unreadChanges.erase(id);
        fetch = nullptr;
        last.reset();
    });
    m_watches.erase(found);
}

bool AppDatabase::hasWatch(quint64 id) const
{
    return m_watches.contains(id);
}

void AppDatabase::requestRun(quint64 id)
{
    WatchEntry &entry = m_watches.at(id);
    if (entry.waitingForFrame)
        return; // the run at the frame covers this write too
    const qint64 wait = entry.sinceDelivery.isValid()
                            ? qint64(m_deliveryInterval.count()) - entry.sinceDelivery.elapsed()
                            : 0;
    if (wait <= 0) {
        scheduleRun(id);
        return;
    }
    entry.waitingForFrame = true;
    QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, this, [this, id] {
        const auto found = m_watches.find(id);
        if (found == m_watches.end())
            return;
        found->second.waitingForFrame = false;
        if (found->second.pendingRun == 0)
            scheduleRun(id);
    });
}

void AppDatabase::scheduleRun(quint64 id)
{
    m_watches.at(id).pendingRun = scheduledRun;
    // Deliveries always come from the event loop, never from inside watch() or a caller's write.
    QMetaObject::invokeMethod(
        this, [this, id] { detach(runWatch(id), "Watch query", lcStore); }, Qt::QueuedConnection);
}

QCoro::Task<> AppDatabase::runWatch(quint64 id)
{
    auto found = m_watches.find(id);
    if (found == m_watches.end())
        co_return;
    auto result = std::make_shared<std::shared_ptr<void>>();
    const bool wholeTable = found->second.wholeTable.has_value();
    const Submitted submitted = enqueue(
        [this, id, wholeTable, fetch = found->second.fetch, result](SQLite::Database &db) {
            if (!wholeTable) {
                *result = fetch(db, ChangeSet());
                return;
            }
            ChangeSet &unread = m_unreadChanges.at(id).changes;
            *result = fetch(db, unread);
            unread.clear(); // only once read: a failed run leaves them for the next
        },
        Mode::plain);
    found->second.pendingRun = submitted.sequence;
    found->second.stale = false;

    const QPointer<AppDatabase> self(this);
    co_await submitted.done;
    if (!self)
        co_return;
    found = m_watches.find(id);
    if (found == m_watches.end())
        co_return;
    WatchEntry &entry = found->second;
    entry.pendingRun = 0;
    const bool stale = std::exchange(entry.stale, false);
    if (*submitted.failure) {
        const WatchErrorHandler onError = entry.onError;
        if (onError)
            onError(*submitted.failure);
        else
            logWatchFailure(*submitted.failure);
    } else {
        // Even a result that later writes have overtaken is a complete list as it stood at one
        // moment, and what changed in it is known only to this delivery.
        entry.sinceDelivery.start();
        std::shared_ptr<void> previous = std::exchange(entry.lastDelivered, *result);
        // A copy: the callback may cancel its own subscription, which erases the entry.
        const auto deliver = entry.deliver;
        deliver(*result);
        if (previous)
            onWorker([previous = std::move(previous)]() mutable { previous.reset(); });
    }
    if (stale && self && m_watches.contains(id))
        requestRun(id); // writes landed after the query ran
}
