#pragma once

#include "common/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace syncserver {

// The four kinds of synced record and the fields each carries on the wire. The server keeps the
// known fields only, checks their types before anything is stored, and compares two copies of a
// record by a fingerprint of their normalised fields.
enum class RecordKind { workspace, group, item, openState };

inline constexpr std::array<RecordKind, 4> allRecordKinds{RecordKind::workspace, RecordKind::group,
                                                          RecordKind::item, RecordKind::openState};

// "workspace", "group", "item", "open_state": the entity types of single changes.
[[nodiscard]] std::string_view entityType(RecordKind kind);
[[nodiscard]] std::optional<RecordKind> recordKindFromEntityType(std::string_view name);
// "workspaces", "groups", "items", "open_states": the lists of a full sync.
[[nodiscard]] std::string_view listKey(RecordKind kind);
// The kinds' numbers in the database; never renumber them.
[[nodiscard]] int storedKindNumber(RecordKind kind);
[[nodiscard]] RecordKind recordKindFromStoredNumber(int number);

// The sync ids a record links to. `parent` is a group's parent group, an item's group or an open
// tab's item; empty when there is none.
struct RecordLinks {
    std::string workspace;
    std::string parent;
};

// Checks a record's data map and keeps its known fields, in their wire order. `isWhole` tells a full
// record (full sync, create) from a partial one (update): a whole record must carry its links.
// Raises ProtocolError (-422) naming the record and the field when something does not fit.
[[nodiscard]] Json cleanRecordData(RecordKind kind, const Json &data, std::string_view syncId, bool isWhole);

// Checks a sync id; raises ProtocolError (-422) with `where` in the message otherwise.
void checkSyncId(const Json &value, std::string_view where);

[[nodiscard]] RecordLinks recordLinks(RecordKind kind, const Json &data);

// 16 bytes that are equal exactly when two copies hold the same content once normalised: absent,
// null and empty text are one value, absent numbers are 0, absent booleans false, an absent mode is
// "permanent", date-times count to the second, and "updated_at" is left out (each device stamps its
// own).
[[nodiscard]] std::string recordFingerprint(RecordKind kind, const Json &data);

// An item or group whose group or parent group was deleted moves to its workspace's top level, as on
// the devices.
void clearParentGroup(RecordKind kind, Json &data);

} // namespace syncserver
