/*
 * Defines the wire fields of the four record kinds, and checks, normalises and fingerprints record
 * data against them. fieldsOf gives each kind's ordered field list. cleanRecordData keeps only the
 * listed fields and type-checks each one. recordLinks pulls out the workspace and parent sync ids.
 * recordFingerprint hashes the normalised values in list order, so two records a device would
 * store alike get the same 16-byte digest. The name and number mappings convert between RecordKind
 * and its entity type, list key and stored number.
 */
#include "server/records.h"

#include "server/protocol.h"

#include <sodium.h>

#include <vector>

namespace syncserver {

namespace {

// stamp fields are checked like optional text but are left out of the fingerprint; dateTime values
// are cut to whole seconds there.
enum class FieldType { text, optionalText, link, optionalLink, integer, boolean, dateTime, stamp };

struct Field {
    const char *key;
    FieldType type;
};

// Wire order of each kind's fields (the sync id comes first and is kept apart).
const std::vector<Field> &fieldsOf(RecordKind kind)
{
    // Function-local statics, built on the first call. Their order matters, because the
    // fingerprint hashes values in this order.
    static const std::vector<Field> workspace{
        {"name", FieldType::text},
        {"icon", FieldType::optionalText},
        {"sort_order", FieldType::integer},
        {"updated_at", FieldType::stamp},
    };
    static const std::vector<Field> group{
        {"workspace_sync_id", FieldType::link},
        {"parent_group_sync_id", FieldType::optionalLink},
        {"name", FieldType::text},
        {"sort_order", FieldType::integer},
        {"updated_at", FieldType::stamp},
    };
    static const std::vector<Field> item{
        {"workspace_sync_id", FieldType::link},
        {"group_sync_id", FieldType::optionalLink},
        {"title", FieldType::text},
        {"url", FieldType::text},
        {"icon", FieldType::optionalText},
        {"sort_order", FieldType::integer},
        {"is_pinned", FieldType::boolean},
        {"is_title_custom", FieldType::boolean},
        {"notes", FieldType::optionalText},
        {"updated_at", FieldType::stamp},
    };
    static const std::vector<Field> openState{
        {"item_sync_id", FieldType::link},
        {"workspace_sync_id", FieldType::link},
        {"mode", FieldType::text},
        {"sort_order", FieldType::integer},
        {"last_opened_at", FieldType::dateTime},
        {"updated_at", FieldType::stamp},
    };
    // Any value the switch does not return for, openState included, gets the open-state list.
    switch (kind) {
    case RecordKind::workspace:
        return workspace;
    case RecordKind::group:
        return group;
    case RecordKind::item:
        return item;
    case RecordKind::openState:
        break;
    }
    return openState;
}

// Compared with std::string::size, so the limit is in bytes of the UTF-8 text.
constexpr std::size_t maxSyncIdLength = 64;

// Builds a -422 error that reads like: item abc: "url" must be text.
ProtocolError invalid(std::string_view kind, std::string_view syncId, const char *key, const char *what)
{
    return ProtocolError(ErrorCode::invalid,
                         QStringLiteral("%1 %2: \"%3\" must be %4")
                             .arg(QString::fromUtf8(kind.data(), qsizetype(kind.size())),
                                  QString::fromUtf8(syncId.data(), qsizetype(syncId.size())),
                                  QString::fromLatin1(key), QString::fromLatin1(what)));
}

bool isSyncIdText(const Json &value)
{
    if (!value.is_string())
        return false;
    const auto &text = value.get_ref<const std::string &>();
    // Empty text fails, so "" is never a sync id; 64 bytes pass and 65 fail.
    return !text.empty() && text.size() <= maxSyncIdLength;
}

// Checks one value; false when it does not fit the field.
bool fits(FieldType type, const Json &value)
{
    switch (type) {
    case FieldType::text:
        return value.is_string();
    case FieldType::optionalText:
    case FieldType::dateTime:
    case FieldType::stamp:
        return value.is_string() || value.is_null();
    case FieldType::link:
        return isSyncIdText(value);
    case FieldType::optionalLink:
        return value.is_null() || isSyncIdText(value);
    case FieldType::integer:
        // Unsigned numbers above INT64_MAX are rejected, so every accepted integer fits the
        // int64_t that normalised reads. For example, 9223372036854775808 fails.
        return value.is_number_integer() &&
               (value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t(INT64_MAX) : true);
    case FieldType::boolean:
        return value.is_boolean();
    }
    return false;
}

const char *expected(FieldType type)
{
    switch (type) {
    case FieldType::text:
        return "text";
    case FieldType::optionalText:
    case FieldType::dateTime:
    case FieldType::stamp:
        return "text or null";
    case FieldType::link:
        return "a sync id";
    case FieldType::optionalLink:
        return "a sync id or null";
    case FieldType::integer:
        return "an integer";
    case FieldType::boolean:
        return "a boolean";
    }
    return "something else";
}

// The value a device stores for an absent or null field, as text for the fingerprint.
Json normalised(const Field &field, const Json *value)
{
    // Absent and null are treated alike, so a field sent as null and a field left out give the
    // same fingerprint.
    const bool missing = value == nullptr || value->is_null();
    switch (field.type) {
    case FieldType::text:
        if (missing)
            return std::string_view(field.key) == "mode" ? "permanent" : "";
        return *value;
    case FieldType::optionalText:
    case FieldType::link:
    case FieldType::optionalLink:
        return missing ? Json("") : *value;
    case FieldType::integer:
        return missing ? Json(0) : Json(value->get<int64_t>());
    case FieldType::boolean:
        return missing ? Json(false) : *value;
    case FieldType::dateTime:
        // Devices keep whole seconds: "2024-03-05T14:07:09.123" and "...09.000" are one time.
        return missing ? Json("") : Json(value->get<std::string>().substr(0, 19));
    case FieldType::stamp:
        break;
    }
    // Reached for stamp fields, but recordFingerprint skips them, so this null is never hashed
    // there.
    return nullptr;
}

} // namespace

std::string_view entityType(RecordKind kind)
{
    switch (kind) {
    case RecordKind::workspace:
        return "workspace";
    case RecordKind::group:
        return "group";
    case RecordKind::item:
        return "item";
    case RecordKind::openState:
        break;
    }
    return "open_state";
}

std::optional<RecordKind> recordKindFromEntityType(std::string_view name)
{
    // Searches allRecordKinds using entityType, so both directions share one mapping; an unknown
    // name gives nullopt.
    for (RecordKind kind : allRecordKinds) {
        if (entityType(kind) == name)
            return kind;
    }
    return std::nullopt;
}

std::string_view listKey(RecordKind kind)
{
    switch (kind) {
    case RecordKind::workspace:
        return "workspaces";
    case RecordKind::group:
        return "groups";
    case RecordKind::item:
        return "items";
    case RecordKind::openState:
        break;
    }
    return "open_states";
}

int storedKindNumber(RecordKind kind)
{
    // The enum value plus one. recordKindFromStoredNumber undoes it and accepts only 1 to 4.
    return static_cast<int>(kind) + 1;
}

RecordKind recordKindFromStoredNumber(int number)
{
    // A number outside 1 to 4 comes from the database, not from a client, so this throws
    // runtime_error rather than ProtocolError.
    if (number < 1 || number > 4)
        throw std::runtime_error("Unknown record kind in the database: " + std::to_string(number));
    return static_cast<RecordKind>(number - 1);
}

void checkSyncId(const Json &value, std::string_view where)
{
    if (!isSyncIdText(value))
        throw ProtocolError(ErrorCode::invalid,
                            QStringLiteral("%1: \"sync_id\" must be text of 1 to %2 characters")
                                .arg(QString::fromUtf8(where.data(), qsizetype(where.size())))
                                .arg(maxSyncIdLength));
}

Json cleanRecordData(RecordKind kind, const Json &data, std::string_view syncId, bool isWhole)
{
    // Keys not in the field list are dropped. A missing required link fails only when isWhole is
    // set; otherwise any absent field is skipped. For example, a group without workspace_sync_id
    // fails as a whole record but passes as partial data.
    Json clean = Json::object();
    for (const Field &field : fieldsOf(kind)) {
        const auto found = data.find(field.key);
        if (found == data.end()) {
            if (isWhole && field.type == FieldType::link)
                throw invalid(entityType(kind), syncId, field.key, expected(field.type));
            continue;
        }
        if (!fits(field.type, *found))
            throw invalid(entityType(kind), syncId, field.key, expected(field.type));
        // The value is copied as sent, not normalised.
        clean[field.key] = *found;
    }
    return clean;
}

RecordLinks recordLinks(RecordKind kind, const Json &data)
{
    RecordLinks links;
    // A missing or non-text link gives an empty string, so a null parent and an absent parent read
    // the same.
    const auto text = [&data](const char *key) {
        const auto found = data.find(key);
        return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // A workspace has no workspace link, and it gets no parent either, because its switch case
    // sets nothing.
    links.workspace = kind == RecordKind::workspace ? std::string() : text("workspace_sync_id");
    switch (kind) {
    case RecordKind::workspace:
        break;
    case RecordKind::group:
        links.parent = text("parent_group_sync_id");
        break;
    case RecordKind::item:
        links.parent = text("group_sync_id");
        break;
    case RecordKind::openState:
        links.parent = text("item_sync_id");
        break;
    }
    return links;
}

std::string recordFingerprint(RecordKind kind, const Json &data)
{
    // An array rather than an object, so the hashed order comes from the field list and not from
    // the JSON key order.
    Json canonical = Json::array();
    for (const Field &field : fieldsOf(kind)) {
        if (field.type == FieldType::stamp)
            continue;
        const auto found = data.find(field.key);
        canonical.push_back(normalised(field, found == data.end() ? nullptr : &*found));
    }
    // With the replace handler, invalid UTF-8 is replaced instead of making dump throw, so any
    // text can be hashed.
    const std::string text = canonical.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Unkeyed libsodium generic hash of 16 bytes, returned as raw bytes in a std::string, not as
    // hex.
    std::string digest(16, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char *>(text.data()), text.size(), nullptr, 0);
    return digest;
}

void clearParentGroup(RecordKind kind, Json &data)
{
    // For a group this sets parent_group_sync_id to null, and for every other kind group_sync_id.
    // The key is inserted if it is absent.
    data[kind == RecordKind::group ? "parent_group_sync_id" : "group_sync_id"] = nullptr;
}

} // namespace syncserver
