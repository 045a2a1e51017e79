#pragma once

#include "repositorytesting.h"
#include "store/appdatabase.h"
#include "support/runtask.h"

#include <QRegularExpression>
#include <QString>

// Helpers shared by the workspace and group repository tests.

// Puts every update stamp back to the epoch, so that a fresh stamp stands out.
inline void clearUpdateStamps(AppDatabase &db)
{
    runTask(db.run(
        [](SQLite::Database &c) {
            executeSql(c, "UPDATE workspaces SET updated_at = 0");
            executeSql(c, "UPDATE \"groups\" SET updated_at = 0");
            executeSql(c, "UPDATE items SET updated_at = 0");
        },
        allTables));
}

inline bool isStamped(const QDateTime &updatedAt)
{
    return updatedAt.toSecsSinceEpoch() > 0;
}
