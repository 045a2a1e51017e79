#pragma once

#include "common/json.h"

#include <QString>

#include <optional>
#include <string>

// Reading the records of a full sync reply. A record the store cannot hold is skipped by itself, with a
// line in the sync log; only a reply that is not a map of lists fails as a whole.

enum class RecordKind { workspace, group, item, openTab };

// Thrown while one record is read, before anything of it is written: the record is skipped.
class SkipRecord
{
public:
    explicit SkipRecord(QString reason)
        : m_reason(std::move(reason))
    {}
    [[nodiscard]] const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// "Skipped group 0b6f...: its name is empty", or "Skipped a group record: it is not a map".
[[nodiscard]] QString skippedLine(RecordKind kind, const std::optional<QString> &syncId,
                                  const QString &reason);

// "sync_id": a text, required. Throws SkipRecord for a record that is not a map or has none.
[[nodiscard]] QString readSyncId(const Json &record);
// "is_deleted": a boolean; absent or null is false. Throws SkipRecord.
[[nodiscard]] bool readDeleted(const Json &record);

// The other keys of one record. Absent and null read as nothing; a value of another type throws SkipRecord.
class RecordFields
{
public:
    explicit RecordFields(const Json &record)
        : m_record(record)
    {}

    [[nodiscard]] const std::string *text(const char *key) const;
    [[nodiscard]] std::optional<qint64> integer(const char *key) const;
    [[nodiscard]] std::optional<bool> boolean(const char *key) const;

private:
    [[nodiscard]] const Json *find(const char *key) const;

    const Json &m_record;
};

// The four lists of a reply; null for an absent key. Throws FormatException when the reply is not a map,
// or holds something other than a list under one of the four keys.
struct ReplyLists {
    const Json *workspaces = nullptr;
    const Json *groups = nullptr;
    const Json *items = nullptr;
    const Json *openStates = nullptr;
};
[[nodiscard]] ReplyLists replyLists(const Json &reply);

// An ISO 8601 date-time as whole Unix seconds: read with its zone offset when it has one, as local time
// when it has none. Nothing when the text is not a date-time.
[[nodiscard]] std::optional<qint64> parseSyncDateTime(const std::string &text);
