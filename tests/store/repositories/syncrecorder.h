#pragma once

#include "common/json.h"
#include "store/repositories/syncchange.h"

#include <QList>
#include <QString>

// Records every sync change a repository reports, in order, with the data map's key order intact.
struct SyncRecorder {
    struct Change {
        QString entityType;
        QString syncId;
        QString action;
        Json data;
    };
    QList<Change> changes;

    SyncChangeCallback callback()
    {
        return [this](const QString &type, const QString &syncId, const QString &action, const Json &data) {
            changes.append({type, syncId, action, data});
        };
    }
};
