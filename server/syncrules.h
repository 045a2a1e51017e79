#pragma once

#include "common/json.h"
#include "server/records.h"

#include <QtGlobal>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace syncserver {

class StoreSession;

// One "push_change", checked.
struct Change {
    enum class Action { create, update, remove };
    RecordKind kind = RecordKind::workspace;
    std::string syncId;
    Action action = Action::update;
    Json data = Json::object(); // cleaned
};

// One record of a full sync, checked.
struct SentRecord {
    std::string syncId;
    Json data; // cleaned
    std::string fingerprint;
};

// One "full_sync", checked. A list the device left out is nothing, not an empty list: nothing of
// that kind is deleted for being absent.
struct FullSyncRequest {
    std::optional<std::string> lastSyncAt;
    std::array<std::optional<std::vector<SentRecord>>, 4> lists;
};

struct SyncOutcome {
    Json reply = Json::object();
    bool changed = false;
    std::string marker; // the account's state after the request, as "sync_timestamp"
};

// Raise ProtocolError (-400, -413 or -422) for requests of the wrong shape.
[[nodiscard]] Change parseChange(const Json &data);
[[nodiscard]] FullSyncRequest parseFullSync(const Json &data, qsizetype maxRecords);

// "sync_timestamp" of a revision: "r<revision>@<UTC time>". Only the revision counts when it comes
// back; the time is there for people reading logs.
[[nodiscard]] std::string syncMarker(qint64 revision);
// The revision of a marker, or nothing for anything this server did not issue.
[[nodiscard]] std::optional<qint64> markerRevision(const std::optional<std::string> &marker);

// The rules themselves; each runs as one transaction holding the account.
[[nodiscard]] SyncOutcome applyChange(StoreSession &session, qint64 accountId, const Change &change);
// The same inside a transaction the caller holds, so that several changes can share one commit.
[[nodiscard]] SyncOutcome applyChangeInTransaction(StoreSession &session, qint64 accountId,
                                                   const Change &change);
[[nodiscard]] SyncOutcome fullSync(StoreSession &session, qint64 accountId, const FullSyncRequest &request);
[[nodiscard]] Json syncStatus(StoreSession &session, qint64 accountId);

} // namespace syncserver
