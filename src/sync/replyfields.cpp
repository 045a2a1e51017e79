/*
 * Reads the records of a full sync reply field by field: a value of the wrong type throws
 * SkipRecord, so only that record is dropped, while a reply that is not a map of lists throws
 * FormatException. Callers read the sync id and deleted flag first, then the other keys through
 * RecordFields. skippedLine turns a SkipRecord into the log line, naming the record by whatever
 * sync id was read before it failed.
 */
#include "sync/replyfields.h"

#include "sync/syncerrors.h"

#include <QDateTime>

#include <limits>

namespace {

QString kindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::workspace:
        return QStringLiteral("workspace");
    case RecordKind::group:
        return QStringLiteral("group");
    case RecordKind::item:
        return QStringLiteral("item");
    // openTab leaves the switch so that it, like any value not named above, falls through to the
    // text "open tab".
    case RecordKind::openTab:
        break;
    }
    return QStringLiteral("open tab");
}

QString quoted(const char *key)
{
    return QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
}

} // namespace

QString skippedLine(RecordKind kind, const std::optional<QString> &syncId, const QString &reason)
{
    if (syncId)
        return QStringLiteral("Skipped %1 %2: %3").arg(kindName(kind), *syncId, reason);
    // Without a sync id the record failed at or before readSyncId, so the line can only name its
    // kind; "an" goes before "open tab" alone.
    const QString article = kind == RecordKind::openTab ? QStringLiteral("an") : QStringLiteral("a");
    return QStringLiteral("Skipped %1 %2 record: %3").arg(article, kindName(kind), reason);
}

QString readSyncId(const Json &record)
{
    if (!record.is_object())
        throw SkipRecord(QStringLiteral("it is not a map"));
    const auto syncId = record.find("sync_id");
    // A sync id of any other type, a number say, reads as missing and gives the same reason.
    if (syncId == record.end() || !syncId->is_string())
        throw SkipRecord(QStringLiteral("it has no sync id"));
    return QString::fromStdString(syncId->get_ref<const std::string &>());
}

bool readDeleted(const Json &record)
{
    const auto deleted = record.find("is_deleted");
    // An explicit null counts as absent, so such a record is kept, not deleted.
    if (deleted == record.end() || deleted->is_null())
        return false;
    if (!deleted->is_boolean())
        throw SkipRecord(QStringLiteral("\"is_deleted\" is not a boolean"));
    return deleted->get<bool>();
}

const Json *RecordFields::find(const char *key) const
{
    const auto found = m_record.find(key);
    // Null becomes nullptr here, so text, integer and boolean all read a null value as absent
    // rather than as a wrong type.
    return found == m_record.end() || found->is_null() ? nullptr : &*found;
}

const std::string *RecordFields::text(const char *key) const
{
    const Json *value = find(key);
    if (!value)
        return nullptr;
    if (!value->is_string())
        throw SkipRecord(quoted(key) + QStringLiteral(" is not a text"));
    return &value->get_ref<const std::string &>();
}

std::optional<qint64> RecordFields::integer(const char *key) const
{
    const Json *value = find(key);
    if (!value)
        return std::nullopt;
    // The decoder keeps every integer that fits as signed, so an unsigned value here is at least
    // 2^63 and fails the bound; a real such as 3.0 is not an integer and throws too.
    if (value->is_number_integer() &&
        (!value->is_number_unsigned() ||
         value->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<qint64>::max())))
        return value->get<qint64>();
    throw SkipRecord(quoted(key) + QStringLiteral(" is not an integer"));
}

std::optional<bool> RecordFields::boolean(const char *key) const
{
    const Json *value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throw SkipRecord(quoted(key) + QStringLiteral(" is not a boolean"));
    return value->get<bool>();
}

ReplyLists replyLists(const Json &reply)
{
    if (!reply.is_object())
        throw FormatException(QStringLiteral("The full sync reply is not a map"));
    // An absent key gives null, so nothing of that kind is applied; a present non-list fails the
    // whole reply.
    const auto list = [&reply](const char *key) -> const Json * {
        const auto found = reply.find(key);
        if (found == reply.end())
            return nullptr;
        if (!found->is_array())
            throw FormatException(
                QStringLiteral("The full sync reply's \"%1\" is not a list").arg(QLatin1String(key)));
        return &*found;
    };
    return {list("workspaces"), list("groups"), list("items"), list("open_states")};
}

std::optional<qint64> parseSyncDateTime(const std::string &text)
{
    // Without a zone designator Qt reads local time; with "Z" or an offset, that zone.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Whole seconds, towards the past, as the store keeps every time.
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}
