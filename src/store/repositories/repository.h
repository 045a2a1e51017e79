#pragma once

#include "store/appdatabase.h"
#include "store/repositories/syncchange.h"
#include "store/rows.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <SQLiteCpp/Exception.h>

#include <exception>
#include <optional>

// A new record's sync id.
QString newSyncId();

// The ids as a JSON array, bound to one placeholder and read back with json_each: one statement
// carries any number of rows.
QString idArray(const QList<qint64> &ids);

// On the database worker: the sync id of the record with this id; nothing when there is no id, no
// such record or no sync id.
template<typename Record>
std::optional<QString> syncIdOf(SQLite::Database &db, std::optional<qint64> id)
{
    if (!id)
        return std::nullopt;
    const std::optional<Record> record = selectRow<Record>(db, Where::id(*id));
    return record ? record->syncId : std::nullopt;
}

// A whole-table watch callback for callers that only need the list.
template<typename Record>
typename TableAccess<Record>::ListCallback listOnly(std::function<void(const QList<Record> &)> onData)
{
    return [onData = std::move(onData)](const QList<Record> &list, const ListDelta &) { onData(list); };
}

// What the four repositories share: the database, and the report of each change of a record with a
// sync id to onSyncChange under the repository's entity type.
class Repository : public QObject
{
    Q_OBJECT

public:
    // Installed by the sync controller while sync runs; empty means nothing is reported.
    // Read after each write, so it may be changed between any two steps of an operation.
    SyncChangeCallback onSyncChange;

protected:
    Repository(AppDatabase *db, QString entityType, QObject *parent);

    void report(const QString &syncId, const QString &action, const Json &data) const;

    enum class Renumbering {
        inOneTransaction,
        // A failure keeps the rows renumbered before it.
        statementByStatement,
    };
    // Gives the rows rowOf(ids[0]), rowOf(ids[1]), ... the sort orders 1000, 2000, ..., reads their sync
    // ids in the same job, and reports the new sort order of each row that has one. Both modes write in
    // one transaction: one commit per row made a long list hold up every later write for seconds.
    template<typename Record>
    QCoro::Task<> renumber(QList<qint64> ids, Where (*rowOf)(qint64), Renumbering mode);

    AppDatabase *m_db;

private:
    QString m_entityType;
};

template<typename Record>
QCoro::Task<> Repository::renumber(QList<qint64> ids, Where (*rowOf)(qint64), Renumbering mode)
{
    using Companion = typename TableOf<Record>::Companion;
    const QPointer<Repository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    struct Renumbered {
        QList<std::optional<QString>> syncIds;
        std::exception_ptr failure; // after the rows before it were renumbered
    };
    const auto job = [ids, rowOf, now, mode](SQLite::Database &db) {
        Renumbered result;
        result.syncIds.reserve(ids.size());
        try {
            for (qsizetype i = 0; i < ids.size(); ++i) {
                updateRows(db, Companion{.sortOrder = (i + 1) * 1000, .updatedAt = now}, rowOf(ids[i]));
                const std::optional<Record> record = selectRow<Record>(db, rowOf(ids[i]));
                result.syncIds.append(record ? record->syncId : std::nullopt);
            }
        } catch (const SQLite::Exception &e) {
            if (mode == Renumbering::inOneTransaction)
                throw;
            // Committed with the rows before it; the caller still gets the failure.
            result.failure = std::make_exception_ptr(DatabaseException(QString::fromUtf8(e.what())));
        } catch (const DatabaseException &) {
            if (mode == Renumbering::inOneTransaction)
                throw;
            result.failure = std::current_exception();
        }
        return result;
    };
    auto renumbering = m_db->transaction(job, TableOf<Record>::table);
    const Renumbered renumbered = co_await renumbering;
    if (renumbered.failure)
        std::rethrow_exception(renumbered.failure);
    if (!self)
        co_return;
    const QList<std::optional<QString>> &syncIds = renumbered.syncIds;
    for (qsizetype i = 0; i < syncIds.size(); ++i) {
        if (syncIds[i])
            self->report(*syncIds[i], QStringLiteral("update"), Json{{"sort_order", (i + 1) * 1000}});
    }
}
