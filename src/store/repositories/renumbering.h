#pragma once

#include "common/json.h"
#include "store/rows.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The steps every reorder shares: position i of a list gets sort order (i + 1) * 1000, and each
// listed record that has a sync id is reported with its new sort order. The first two run on the
// database worker; whereAt(i) selects the row of position i.

template<typename Record, typename WhereAt>
void renumberRows(SQLite::Database &db, qsizetype count, WhereAt whereAt, const QDateTime &now)
{
    using Companion = typename TableOf<Record>::Companion;
    for (qsizetype i = 0; i < count; ++i)
        updateRows(db, Companion{.sortOrder = (i + 1) * 1000, .updatedAt = now}, whereAt(i));
}

template<typename Record, typename WhereAt>
QList<std::optional<QString>> syncIdsAt(SQLite::Database &db, qsizetype count, WhereAt whereAt)
{
    QList<std::optional<QString>> syncIds;
    syncIds.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const std::optional<Record> record = selectRow<Record>(db, whereAt(i));
        syncIds.append(record ? record->syncId : std::nullopt);
    }
    return syncIds;
}

// report(syncId, action, data) for every position that has a sync id.
template<typename Report>
void reportSortOrders(const QList<std::optional<QString>> &syncIds, Report report)
{
    for (qsizetype i = 0; i < syncIds.size(); ++i)
        if (syncIds[i])
            report(*syncIds[i], QStringLiteral("update"), Json{{"sort_order", (i + 1) * 1000}});
}
