/*
 * Turns sync requests into checked Change and FullSyncRequest values, then applies them to an
 * account's records inside a store transaction. Each rule first reads the account's revision with
 * lockAccount and works on a records view built from it. finish then stores the new revision when
 * anything changed and issues the "r<revision>@<time>" marker. A full sync later uses that marker
 * to tell which server records the device has already seen.
 */
#include "server/syncrules.h"

#include "server/accountrecords.h"
#include "server/protocol.h"
#include "sync/msgpackmessageencoder.h"

#include <QDateTime>

#include <unordered_set>

namespace syncserver {

namespace {

// Position of a kind in FullSyncRequest::lists, taken straight from the enum's value.
std::size_t slot(RecordKind kind)
{
    return static_cast<std::size_t>(kind);
}

// A missing key yields a static null Json rather than an exception, so callers can test is_null()
// on the result. Being static, the returned reference stays valid.
const Json &member(const Json &map, const char *key)
{
    static const Json absent;
    const auto found = map.find(key);
    return found == map.end() ? absent : *found;
}

// Fields from the stored data are laid over sync_id. is_deleted is set last, so stored data can
// never mark a live record deleted.
Json liveRecord(const RecordRow &row)
{
    Json record{{"sync_id", row.syncId}};
    Json data = MsgpackMessageEncoder::decode(row.data);
    for (auto &[key, value] : data.items())
        record[key] = std::move(value);
    record["is_deleted"] = false;
    return record;
}

Json tombstone(const std::string &syncId)
{
    return Json{{"sync_id", syncId}, {"is_deleted", true}};
}

// The account's revision once the transaction is done, and the marker that tells it.
void finish(StoreSession &session, qint64 accountId, qint64 before, const AccountRecords &records,
            SyncOutcome &outcome)
{
    outcome.changed = records.changed();
    const qint64 after = outcome.changed ? records.revision() : before;
    // An unchanged account keeps its revision, so the marker names the same state again. Example:
    // before 7 and nothing applied gives a marker starting "r7@".
    if (outcome.changed)
        session.setRevision(accountId, after);
    outcome.marker = syncMarker(after);
}

// Whether a device can hold the record: devices keep no group or item without its workspace and no open
// tab without its item. One linked to a record the server has not got yet reached no device's store.
bool storable(AccountRecords &records, RecordKind kind, const RecordRow &row)
{
    if (kind == RecordKind::workspace)
        return true;
    if (records.find(RecordKind::workspace, row.links.workspace) == nullptr)
        return false;
    if (kind != RecordKind::openState)
        return true;
    const RecordRow *item = records.find(RecordKind::item, row.links.parent);
    return item != nullptr && storable(records, RecordKind::item, *item);
}

} // namespace

Change parseChange(const Json &data)
{
    Change change;
    // An unknown entity type raises invalid (-422), while a "data" that is present but not a map
    // raises badRequest (-400).
    const std::string &type = requiredText(data, "entity_type");
    const std::optional<RecordKind> kind = recordKindFromEntityType(type);
    if (!kind)
        throw ProtocolError(ErrorCode::invalid,
                            QStringLiteral("Unknown entity type: %1").arg(QString::fromStdString(type)));
    change.kind = *kind;
    checkSyncId(member(data, "sync_id"), "The change");
    change.syncId = data.at("sync_id").get<std::string>();
    const std::string &action = requiredText(data, "action");
    if (action == "create")
        change.action = Change::Action::create;
    else if (action == "update")
        change.action = Change::Action::update;
    else if (action == "delete")
        change.action = Change::Action::remove;
    else
        throw ProtocolError(ErrorCode::invalid,
                            QStringLiteral("Unknown change action: %1").arg(QString::fromStdString(action)));
    const Json &fields = member(data, "data");
    if (!fields.is_null() && !fields.is_object())
        throw ProtocolError(ErrorCode::badRequest, QStringLiteral("The change's \"data\" must be a map"));
    // A delete ignores any data sent with it, and a missing "data" leaves the change's data as an
    // empty object. Only a create passes true to cleanRecordData.
    if (change.action != Change::Action::remove && fields.is_object())
        change.data =
            cleanRecordData(change.kind, fields, change.syncId, change.action == Change::Action::create);
    return change;
}

FullSyncRequest parseFullSync(const Json &data, qsizetype maxRecords)
{
    FullSyncRequest request;
    const Json &lastSyncAt = member(data, "last_sync_at");
    if (lastSyncAt.is_string())
        request.lastSyncAt = lastSyncAt.get<std::string>();
    else if (!lastSyncAt.is_null())
        throw ProtocolError(ErrorCode::badRequest, QStringLiteral("\"last_sync_at\" must be text or null"));

    // All lists are counted before any record is cleaned, so an oversized request is refused
    // cheaply. Example: maxRecords 1000 with lists of 600 and 500 gives 1100 and raises tooLarge.
    qsizetype total = 0;
    for (RecordKind kind : allRecordKinds) {
        const std::string key(listKey(kind));
        const Json &list = member(data, key.c_str());
        if (list.is_null())
            continue;
        if (!list.is_array())
            throw ProtocolError(ErrorCode::badRequest,
                                QStringLiteral("\"%1\" must be a list").arg(QString::fromStdString(key)));
        total += qsizetype(list.size());
    }
    if (total > maxRecords)
        throw ProtocolError(
            ErrorCode::tooLarge,
            QStringLiteral("Too many records in one request: %1 (at most %2)").arg(total).arg(maxRecords));

    for (RecordKind kind : allRecordKinds) {
        const std::string key(listKey(kind));
        const Json &list = member(data, key.c_str());
        if (list.is_null())
            continue;
        auto &records = request.lists[slot(kind)].emplace();
        records.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json &element = list[i];
            // Errors name the element by list key and index, for example "<key>[3]". Duplicate
            // sync ids are kept here and dropped later by fullSync.
            const std::string where = key + "[" + std::to_string(i) + "]";
            if (!element.is_object())
                throw ProtocolError(ErrorCode::invalid,
                                    QStringLiteral("%1 must be a map").arg(QString::fromStdString(where)));
            checkSyncId(member(element, "sync_id"), where);
            SentRecord record;
            record.syncId = element.at("sync_id").get<std::string>();
            record.data = cleanRecordData(kind, element, record.syncId, true);
            record.fingerprint = recordFingerprint(kind, record.data);
            records.push_back(std::move(record));
        }
    }
    return request;
}

std::string syncMarker(qint64 revision)
{
    return QStringLiteral("r%1@%2")
        .arg(revision)
        .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
        .toStdString();
}

// Rejects anything not shaped as "r", then digits, then "@". Example: "r42@…" finds '@' at 3 and
// reads 4 then 2 to give 42. at < 2 rejects "r@…", which has no digits. at > 19 allows at most 18
// digits, so the value always fits in qint64.
std::optional<qint64> markerRevision(const std::optional<std::string> &marker)
{
    if (!marker || marker->size() < 3 || marker->front() != 'r')
        return std::nullopt;
    const std::size_t at = marker->find('@');
    if (at == std::string::npos || at < 2 || at > 19)
        return std::nullopt;
    qint64 revision = 0;
    for (std::size_t i = 1; i < at; ++i) {
        const char digit = (*marker)[i];
        if (digit < '0' || digit > '9')
            return std::nullopt;
        revision = revision * 10 + (digit - '0');
    }
    return revision;
}

// If the rule throws, the transaction rolls back and nothing of the change is kept.
SyncOutcome applyChange(StoreSession &session, qint64 accountId, const Change &change)
{
    SyncOutcome outcome;
    session.transaction([&] { outcome = applyChangeInTransaction(session, accountId, change); });
    return outcome;
}

SyncOutcome applyChangeInTransaction(StoreSession &session, qint64 accountId, const Change &change)
{
    SyncOutcome outcome;
    const qint64 before = session.lockAccount(accountId);
    // Records are read through the view only as needed, and changes made through it take the
    // revision after before.
    LazyRecords records(session, accountId, before + 1);
    const RecordRow *existing = records.find(change.kind, change.syncId);
    if (change.action == Change::Action::remove) {
        records.remove(change.kind, change.syncId);
    } else if (existing == nullptr) {
        // An update of a record never seen carries only the changed fields; the device's next
        // full sync brings the whole record.
        if (change.action == Change::Action::create)
            records.storeCopy(change.kind, change.syncId, change.data);
    } else if (!existing->deleted) {
        // Deletion wins: an edit of a deleted record is dropped.
        Json merged = MsgpackMessageEncoder::decode(existing->data);
        for (const auto &[key, value] : change.data.items())
            merged[key] = value;
        merged = cleanRecordData(change.kind, merged, change.syncId, false);
        // If merging leaves the cleaned record with the same fingerprint, nothing is stored, so
        // the revision and marker stay as they were.
        if (recordFingerprint(change.kind, merged) != existing->fingerprint)
            records.storeCopy(change.kind, change.syncId, std::move(merged));
    }
    finish(session, accountId, before, records, outcome);
    outcome.reply = Json{{"applied", outcome.changed}};
    return outcome;
}

SyncOutcome fullSync(StoreSession &session, qint64 accountId, const FullSyncRequest &request)
{
    SyncOutcome outcome;
    session.transaction([&] {
        const qint64 before = session.lockAccount(accountId);
        // A marker from ahead of the account's state is not one this device can have seen.
        // Records up to this revision reached the device; -1: none did.
        qint64 seen = markerRevision(request.lastSyncAt).value_or(-1);
        if (seen > before)
            seen = -1;
        LoadedRecords records(session, accountId, before + 1);
        Json reply = Json::object();

        for (RecordKind kind : allRecordKinds) {
            Json list = Json::array();
            std::unordered_set<std::string> sent;
            const auto &incoming = request.lists[slot(kind)];
            if (incoming) {
                for (const SentRecord &record : *incoming) {
                    if (!sent.insert(record.syncId).second)
                        continue; // a device holding one sync id twice: its first copy counts
                    const RecordRow *row = records.find(kind, record.syncId);
                    // The device wins when the server lacks the record, or when the server copy is
                    // live, differs, and has not changed since the device's marker. Example: with
                    // seen 10, a differing server row at revision 12 wins and is sent back. With
                    // seen -1, a differing existing row always keeps the server copy.
                    const bool deviceWins =
                        row == nullptr ||
                        (!row->deleted && row->fingerprint != record.fingerprint && row->revision <= seen);
                    if (deviceWins)
                        records.storeCopy(kind, record.syncId, record.data);
                    // Looked up again after the possible store, so the reply compares against what
                    // the account now holds. A tombstone goes back when the server deleted the
                    // record, the full record when fingerprints differ, and nothing when they
                    // match.
                    row = records.find(kind, record.syncId);
                    if (row->deleted)
                        list.push_back(tombstone(record.syncId));
                    else if (row->fingerprint != record.fingerprint)
                        list.push_back(liveRecord(*row));
                }
                // A deletion is inferred only when the device sent this list and a valid marker.
                // Records the device could not store are not taken as deleted for being absent.
                // The ids are gathered first and removed after the scan, not while iterating
                // all(kind).
                if (seen >= 0) {
                    // Seen by the device and no longer sent: the device deleted it.
                    std::vector<std::string> gone;
                    for (const auto &[syncId, row] : records.all(kind)) {
                        if (!row.deleted && row.revision <= seen && !sent.contains(syncId) &&
                            storable(records, kind, row))
                            gone.push_back(syncId);
                    }
                    for (const std::string &syncId : gone)
                        records.remove(kind, syncId);
                }
            }
            // Live, storable server records the device did not send are added to the reply. When
            // the device omitted the list, every such record is sent.
            for (const auto &[syncId, row] : records.all(kind)) {
                if (!row.deleted && !sent.contains(syncId) && storable(records, kind, row))
                    list.push_back(liveRecord(row));
            }
            reply[std::string(listKey(kind))] = std::move(list);
        }
        finish(session, accountId, before, records, outcome);
        reply["sync_timestamp"] = outcome.marker;
        outcome.reply = std::move(reply);
    });
    return outcome;
}

// Reads outside any transaction. has_data counts workspaces, groups and items but not open tabs.
Json syncStatus(StoreSession &session, qint64 accountId)
{
    const RecordCounts counts = session.liveCounts(accountId);
    return Json{{"has_data", counts.workspaces + counts.groups + counts.items > 0},
                {"workspace_count", counts.workspaces},
                {"group_count", counts.groups},
                {"item_count", counts.items}};
}

} // namespace syncserver
