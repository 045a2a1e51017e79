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
#include <functional>
#include <optional>
#include <utility>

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
    // What a renumbering writes for one listed id: its rows, and the sync id reported for them.
    struct ListedRows {
        Where rows;
        std::optional<QString> syncId;
    };
    // Made on the database worker at the start of the renumbering, before its first write; gives a
    // listed id's rows, or nothing when it has none.
    using RowFinder = std::function<std::optional<ListedRows>(qint64 id)>;

    // Gives the rows of ids[0], ids[1], ... the sort orders 1000, 2000, ..., and reports the new sort
    // order of each that has a sync id. An id listed twice is renumbered (and reported) twice; an id
    // without rows keeps its place in the count. Both modes write in one transaction: one commit per row
    // made a long list hold up every later write for seconds.
    template<typename Record>
    QCoro::Task<> renumber(QList<qint64> ids, RowFinder (*findRows)(SQLite::Database &), Renumbering mode);
    // The same for the records with these primary keys.
    template<typename Record>
    QCoro::Task<> renumber(QList<qint64> ids, Renumbering mode)
    {
        return renumber<Record>(std::move(ids), &rowsById<Record>, mode);
    }
    template<typename Record>
    static RowFinder rowsById(SQLite::Database &db);

    AppDatabase *m_db;

private:
    QString m_entityType;
};

template<typename Record>
Repository::RowFinder Repository::rowsById(SQLite::Database &db)
{
    return [&db](qint64 id) -> std::optional<ListedRows> {
        const std::optional<Record> record = selectRow<Record>(db, Where::id(id));
        if (!record)
            return std::nullopt;
        return ListedRows{.rows = Where::id(id), .syncId = record->syncId};
    };
}

template<typename Record>
QCoro::Task<> Repository::renumber(QList<qint64> ids, RowFinder (*findRows)(SQLite::Database &),
                                   Renumbering mode)
{
    using Companion = typename TableOf<Record>::Companion;
    const QPointer<Repository> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    struct Renumbered {
        // Position in the list and sync id of each row to report; most ids of a long list have none.
        QList<std::pair<qsizetype, QString>> reports;
        std::exception_ptr failure; // after the rows before it were renumbered
    };
    const auto job = [ids, findRows, now, mode](SQLite::Database &db) {
        Renumbered result;
        try {
            const RowFinder rowsOf = findRows(db);
            for (qsizetype i = 0; i < ids.size(); ++i) {
                const std::optional<ListedRows> listed = rowsOf(ids[i]);
                if (!listed)
                    continue;
                updateRows(db, Companion{.sortOrder = (i + 1) * 1000, .updatedAt = now}, listed->rows);
                if (listed->syncId)
                    result.reports.append({i, *listed->syncId});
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
    for (const auto &[i, syncId] : renumbered.reports)
        self->report(syncId, QStringLiteral("update"), Json{{"sort_order", (i + 1) * 1000}});
}
