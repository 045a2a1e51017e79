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

#include <optional>

// A new record's sync id.
QString newSyncId();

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
    // ids in the same job, and reports the new sort order of each row that has one.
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
    const auto job = [ids, rowOf, now](SQLite::Database &db) {
        QList<std::optional<QString>> syncIds;
        syncIds.reserve(ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            updateRows(db, Companion{.sortOrder = (i + 1) * 1000, .updatedAt = now}, rowOf(ids[i]));
            const std::optional<Record> record = selectRow<Record>(db, rowOf(ids[i]));
            syncIds.append(record ? record->syncId : std::nullopt);
        }
        return syncIds;
    };
    auto renumbering = mode == Renumbering::inOneTransaction ? m_db->transaction(job, TableOf<Record>::table)
                                                             : m_db->run(job, TableOf<Record>::table);
    const QList<std::optional<QString>> syncIds = co_await renumbering;
    if (!self)
        co_return;
    for (qsizetype i = 0; i < syncIds.size(); ++i) {
        if (syncIds[i])
            self->report(*syncIds[i], QStringLiteral("update"), Json{{"sort_order", (i + 1) * 1000}});
    }
}
