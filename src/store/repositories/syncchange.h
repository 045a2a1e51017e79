#pragma once

#include "common/json.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// What a repository tells the sync engine after a successful write of a record with a sync id:
// entity type ("workspace", "group", "item", "open_state"), sync id, action ("create", "update",
// "delete") and the changed fields keyed by their snake-case wire names (empty for "delete").
// Installed while sync runs; never awaited.
using SyncChangeCallback = std::function<void(const QString &entityType, const QString &syncId,
                                              const QString &action, const Json &data)>;

// Calls the callback if one is installed, through a copy: it may be replaced while it runs. An exception
// it throws is logged and goes no further.
void reportSyncChange(const SyncChangeCallback &callback, const QString &entityType, const QString &syncId,
                      const QString &action, const Json &data);

// A date-time as sync data maps carry it: local time, ISO 8601 without a zone designator, with
// milliseconds, and three more digits only when the microseconds are not zero.
// (QDateTime holds milliseconds, so the microsecond digits never appear from it.)
QString syncDateTimeText(const QDateTime &dateTime);

// A JSON text, or null for nothing: references between records travel as sync ids.
Json jsonText(const std::optional<QString> &text);
Json jsonText(const QString &text);
