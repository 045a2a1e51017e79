#include "store/appdatabase.h"

#include "store/schema.h"

#include "common/datafolder.h"
#include "common/detach.h"
#include "common/logging.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <limits>

namespace {

// A watch run that is scheduled but not yet queued on the worker sees every write finished so far.
constexpr quint64 scheduledRun = std::numeric_limits<quint64>::max();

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
    }
    return *m_connection;
}

AppDatabase::Submitted AppDatabase::enqueue(std::function<void(SQLite::Database &)> job, Mode mode)
{
    Submitted submitted;
    submitted.sequence = ++m_sequence;
    submitted.failure = std::make_shared<std::exception_ptr>();
    submitted.done =
        QtConcurrent::run(&m_pool, [this, job = std::move(job), mode, failure = submitted.failure] {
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
    if (self && writes && !(failed && mode == Mode::transaction))
        self->tablesChanged(writes, submitted.sequence);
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

void AppDatabase::tablesChanged(TableSet tables, quint64 writeSequence)
{
    QList<quint64> toRun;
    for (auto &[id, entry] : m_watches) {
        if (!(entry.reads & tables))
            continue;
        if (entry.pendingRun == 0)
            toRun.append(id);
        else if (entry.pendingRun < writeSequence)
            entry.stale = true; // its query ran before this write
    }
    for (quint64 id : toRun)
        scheduleRun(id);
}

WatchSubscription AppDatabase::startWatch(WatchEntry entry)
{
    const quint64 id = m_nextWatchId++;
    m_watches.emplace(id, std::move(entry));
    scheduleRun(id);
    return WatchSubscription(this, id);
}

void AppDatabase::stopWatch(quint64 id)
{
    m_watches.erase(id);
}

bool AppDatabase::hasWatch(quint64 id) const
{
    return m_watches.contains(id);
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
    const Submitted submitted = enqueue(
        [fetch = found->second.fetch, result](SQLite::Database &db) { *result = fetch(db); }, Mode::plain);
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
    if (entry.stale) {
        // Writes landed after the query ran: one fresh run covers all of them.
        entry.stale = false;
        scheduleRun(id);
        co_return;
    }
    if (*submitted.failure) {
        const WatchErrorHandler onError = entry.onError;
        if (onError)
            onError(*submitted.failure);
        else
            logWatchFailure(*submitted.failure);
        co_return;
    }
    // A copy: the callback may cancel its own subscription, which erases the entry.
    const auto deliver = entry.deliver;
    deliver(*result);
}
