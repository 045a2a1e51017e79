#pragma once

#include "repositorytesting.h"
#include "store/appdatabase.h"
#include "support/runtask.h"
#include "syncrecorder.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <stdexcept>

// Helpers shared by the item and open-tab repository tests.

namespace itemtab {

// "item i-1 update {"title":"New"}": everything a change carries, with the data map's key order.
inline QString describe(const SyncRecorder::Change &change)
{
    return change.entityType + u' ' + change.syncId + u' ' + change.action + u' ' +
           QString::fromStdString(change.data.dump());
}

// Collects the lists a watch query delivers.
template<typename Record>
struct Deliveries {
    QList<QList<Record>> lists;

    std::function<void(const QList<Record> &)> callback()
    {
        return [this](const QList<Record> &list) { lists.append(list); };
    }

    QList<Record> waitForCount(qsizetype count)
    {
        if (!QTest::qWaitFor([&] { return lists.size() >= count; }, 10000))
            throw std::runtime_error("watch query: no delivery within 10 s");
        return lists.last();
    }
};

inline QStringList described(const SyncRecorder &recorder)
{
    QStringList lines;
    for (const auto &change : recorder.changes)
        lines.append(describe(change));
    return lines;
}

inline qint64 addWorkspace(AppDatabase &db, std::optional<QString> syncId)
{
    return runTask(db.workspaces.insert({.name = QStringLiteral("W"), .syncId = syncId}));
}

inline qint64 addGroup(AppDatabase &db, qint64 workspaceId, std::optional<QString> syncId)
{
    return runTask(
        db.groups.insert({.workspaceId = workspaceId, .syncId = syncId, .name = QStringLiteral("G")}));
}

// A date-time long past, so that a fresh stamp stands out.
inline QDateTime longAgo()
{
    return QDateTime::fromSecsSinceEpoch(0);
}

inline bool isFresh(const QDateTime &stamp, const QDateTime &since)
{
    return stamp.toSecsSinceEpoch() >= since.toSecsSinceEpoch();
}

} // namespace itemtab
