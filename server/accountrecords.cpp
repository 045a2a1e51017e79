/*
 * Applies one request's record writes for one account inside a store session: storeCopy and remove
 * decide from links and tombstones what to write, and both go through put, which stamps the
 * request revision, writes to the store at once and hands the row to remember. The shared rules
 * read only through find and linkedTo. LazyRecords fetches rows as asked and caches them per kind,
 * misses included. LoadedRecords reads every row up front and indexes them by workspace and parent
 * link. Because put calls remember right after each write, a later read in the same request sees
 * it, which the cascades in remove, storeCopy and restampDependents rely on.
 */
#include "server/accountrecords.h"

#include "sync/msgpackmessageencoder.h"

#include <set>

namespace syncserver {

namespace {

// The kind's value is used directly as the index into the four-slot per-kind arrays, so each kind
// must map to a distinct value below 4.
std::size_t slot(RecordKind kind)
{
    return static_cast<std::size_t>(kind);
}

} // namespace

AccountRecords::AccountRecords(StoreSession &session, qint64 accountId, qint64 revision)
    : m_session(session)
    , m_accountId(accountId)
    , m_revision(revision)
{}

void AccountRecords::put(RecordRow row)
{
    // Any revision the row came with is replaced; this is what makes a copy in restampDependents
    // new to devices.
    row.revision = m_revision;
    m_session.putRecord(m_accountId, row);
    // The row goes to the store first, then to the in-memory view, so the next find or linkedTo in
    // this request sees it.
    remember(row);
    // Set on every write, even one that stores the same data again.
    m_changed = true;
}

void AccountRecords::storeCopy(RecordKind kind, const std::string &syncId, Json data)
{
    const RecordLinks links = recordLinks(kind, data);
    // An empty link means no link, and a record the server has never seen (find gives null) counts
    // as not deleted.
    const auto isDeleted = [this](RecordKind linkedKind, const std::string &linkedId) {
        if (linkedId.empty())
            return false;
        const RecordRow *linked = find(linkedKind, linkedId);
        return linked != nullptr && linked->deleted;
    };
    // A link to a record the server has not seen yet is kept: its device sends it later.
    if (kind != RecordKind::workspace && isDeleted(RecordKind::workspace, links.workspace)) {
        // remove returns without writing when a tombstone is already there, so repeated copies
        // into a deleted workspace write nothing more.
        remove(kind, syncId);
        return;
    }
    if (kind == RecordKind::openState && isDeleted(RecordKind::item, links.parent)) {
        remove(kind, syncId);
        return;
    }
    // Only the data is changed here; the fingerprint and links below are derived from the changed
    // data, which is why the links are computed again.
    if ((kind == RecordKind::item || kind == RecordKind::group) && isDeleted(RecordKind::group, links.parent))
        clearParentGroup(kind, data);

    // Taken before put, since afterwards find would always see the row.
    const bool arrived = find(kind, syncId) == nullptr;
    RecordRow row;
    row.kind = kind;
    row.syncId = syncId;
    row.fingerprint = recordFingerprint(kind, data);
    row.links = recordLinks(kind, data);
    row.data = MsgpackMessageEncoder::encode(data);
    put(std::move(row));
    // Only the first arrival restamps; later updates of a known record do not.
    if (arrived)
        restampDependents(kind, syncId);
}

// Records that linked to this one before the server had it could not be stored by the devices that got
// them (a group or item without its workspace, an open tab without its item) or were placed elsewhere
// (without their group or parent group), yet their revisions lie below those devices' markers: a full
// sync would take them as seen and deleted. Stamped with this revision they are news to every device.
void AccountRecords::restampDependents(RecordKind kind, const std::string &syncId)
{
    // byParent picks the link to match: false means the workspace link, true the parent link.
    struct Link {
        RecordKind kind;
        bool byParent;
    };
    const auto dependents = [](RecordKind target) -> std::vector<Link> {
        switch (target) {
        case RecordKind::workspace:
            return {{RecordKind::group, false}, {RecordKind::item, false}, {RecordKind::openState, false}};
        case RecordKind::group:
            return {{RecordKind::group, true}, {RecordKind::item, true}};
        case RecordKind::item:
            return {{RecordKind::openState, true}};
        case RecordKind::openState:
            break;
        }
        return {};
    };
    // Seeded with the starting record so nothing leads back to it, and each dependent is written
    // at most once. Example: a workspace arrives; its groups, items and open tabs are restamped
    // through the workspace link; a group then reaches its items by parent, but those were already
    // in done and are skipped.
    std::set<std::pair<RecordKind, std::string>> done{{kind, syncId}};
    std::vector<std::pair<RecordKind, std::string>> pending{{kind, syncId}};
    while (!pending.empty()) {
        const auto [targetKind, targetId] = std::move(pending.back());
        pending.pop_back();
        for (const Link &link : dependents(targetKind)) {
            for (const std::string &id : linkedTo(link.kind, link.byParent, targetId)) {
                if (!done.emplace(link.kind, id).second)
                    continue;
                // linkedTo has just put these rows into the cache or index, so find is not null
                // here.
                RecordRow copy = *find(link.kind, id);
                put(std::move(copy));
                // Depth-first: each restamped record is searched for dependents of its own.
                pending.emplace_back(link.kind, id);
            }
        }
    }
}

void AccountRecords::remove(RecordKind kind, const std::string &syncId)
{
    const RecordRow *existing = find(kind, syncId);
    // Stops repeat writes and endless cascades; a record never seen still gets a tombstone.
    if (existing != nullptr && existing->deleted)
        return;
    RecordRow tombstone;
    tombstone.kind = kind;
    tombstone.syncId = syncId;
    tombstone.deleted = true;
    // A tombstone has an empty object and no links, so LoadedRecords never indexes it.
    tombstone.data = MsgpackMessageEncoder::encode(Json::object());
    put(std::move(tombstone));

    // The cascade runs after the tombstone is stored, so the storeCopy calls below already see
    // this group as deleted.
    switch (kind) {
    case RecordKind::workspace:
        for (RecordKind child : {RecordKind::group, RecordKind::item, RecordKind::openState}) {
            for (const std::string &childId : linkedTo(child, false, syncId))
                remove(child, childId);
        }
        break;
    case RecordKind::group:
        for (RecordKind child : {RecordKind::group, RecordKind::item}) {
            for (const std::string &childId : linkedTo(child, true, syncId)) {
                // The child keeps its stored content and only loses its parent group; a nested
                // group moves to the top level rather than being deleted.
                Json data = MsgpackMessageEncoder::decode(find(child, childId)->data);
                clearParentGroup(child, data);
                // storeCopy derives links and fingerprint again from the cleared data and writes
                // the child with this revision.
                storeCopy(child, childId, std::move(data));
            }
        }
        break;
    case RecordKind::item:
        for (const std::string &tabId : linkedTo(RecordKind::openState, true, syncId))
            remove(RecordKind::openState, tabId);
        break;
    case RecordKind::openState:
        break;
    }
}

const RecordRow *LazyRecords::find(RecordKind kind, const std::string &syncId)
{
    // A miss is cached too, as an empty optional, so asking again for an unknown record does not
    // query the store; a later put replaces it through remember.
    auto &cache = m_cache[slot(kind)];
    auto found = cache.find(syncId);
    if (found == cache.end())
        found = cache.emplace(syncId, m_session.record(m_accountId, kind, syncId)).first;
    return found->second ? &*found->second : nullptr;
}

std::vector<std::string> LazyRecords::linkedTo(RecordKind kind, bool byParent, const std::string &target)
{
    std::vector<std::string> ids;
    // Asks the store every time; rows it returns replace cached ones, which is current because put
    // writes to the store before caching.
    for (RecordRow &row : m_session.recordsLinkedTo(m_accountId, kind, byParent, target)) {
        ids.push_back(row.syncId);
        m_cache[slot(kind)][row.syncId] = std::move(row);
    }
    return ids;
}

void LazyRecords::remember(const RecordRow &row)
{
    m_cache[slot(row.kind)][row.syncId] = row;
}

LoadedRecords::LoadedRecords(StoreSession &session, qint64 accountId, qint64 revision)
    : AccountRecords(session, accountId, revision)
{
    // Each row goes through remember, which also builds the link indexes that linkedTo needs.
    for (RecordKind kind : allRecordKinds) {
        for (const RecordRow &row : m_session.records(m_accountId, kind))
            remember(row);
    }
}

// Never reads the store: a row not loaded or written in this request is reported as never seen.
const RecordRow *LoadedRecords::find(RecordKind kind, const std::string &syncId)
{
    const auto &rows = m_kinds[slot(kind)].rows;
    const auto found = rows.find(syncId);
    return found == rows.end() ? nullptr : &found->second;
}

const std::unordered_map<std::string, RecordRow> &LoadedRecords::all(RecordKind kind) const
{
    return m_kinds[slot(kind)].rows;
}

std::vector<std::string> LoadedRecords::linkedTo(RecordKind kind, bool byParent, const std::string &target)
{
    Kind &entry = m_kinds[slot(kind)];
    // The indexes only grow: remember never takes out an id whose link changed or that was
    // deleted.
    const auto &index = byParent ? entry.byParent : entry.byWorkspace;
    std::vector<std::string> ids;
    const auto found = index.find(target);
    if (found == index.end())
        return ids;
    for (const std::string &id : found->second) {
        // Every indexed id has a row, because remember stores the row whenever it indexes it.
        const RecordRow &row = entry.rows.at(id);
        // Drops stale entries. Example: an item moved from group A to the top level is still
        // listed under A, but its parent link is no longer A, so it is skipped.
        if (!row.deleted && (byParent ? row.links.parent : row.links.workspace) == target)
            ids.push_back(id);
    }
    return ids;
}

void LoadedRecords::remember(const RecordRow &row)
{
    Kind &entry = m_kinds[slot(row.kind)];
    // Tombstones are stored but never indexed.
    if (!row.deleted) {
        if (!row.links.workspace.empty())
            entry.byWorkspace[row.links.workspace].insert(row.syncId);
        if (!row.links.parent.empty())
            entry.byParent[row.links.parent].insert(row.syncId);
    }
    entry.rows[row.syncId] = row;
}

} // namespace syncserver
