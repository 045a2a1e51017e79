/*
 * Implements the sync engine that talks to the server's "sync" service through WsClient. Single
 * changes from the repositories are sent through pushChange; while offline they go to a queue that
 * the next full sync flushes first. Full syncs run one at a time in a lane: fullSync joins callers
 * to a pending round, and runRound takes the lane and runs performFullSync. performFullSync reads
 * a local snapshot, sends it, applies the reply in a database transaction and stores the server's
 * timestamp. pushToServer and pullFromServer use the same lane, and a shared generation, moved on
 * by dispose, makes running work throw SyncStoppedException.
 */
#include "sync/syncservice.h"

#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "store/appdatabase.h"
#include "sync/completion.h"
#include "sync/localsnapshot.h"
#include "sync/wsclient.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QString syncService = u"sync"_s;
const QString syncAction = u"sync"_s;

// What a log line calls a change: its title, name or URL, else its sync id.
QString labelOf(const Json &data, const QString &syncId)
{
    // Keys are tried in order, so title beats name and name beats url; a key with a non-string
    // value is skipped. Example: {"name":"A","url":"u"} gives "A".
    for (const char *key : {"title", "name", "url"}) {
        const auto found = data.find(key);
        if (found != data.end() && found->is_string())
            return QString::fromStdString(found->get<std::string>());
    }
    return syncId;
}

qsizetype listSize(const Json &reply, const char *key)
{
    const auto found = reply.find(key);
    // A missing or non-array key counts as zero, so a reply without that list logs 0.
    return found != reply.end() && found->is_array() ? qsizetype(found->size()) : 0;
}

} // namespace

SyncStoppedException::SyncStoppedException()
    : SyncException(u"Sync stopped"_s)
{}

// One full sync and everyone waiting for it.
struct SyncService::Round {
    // Set when the round is created; the whole round runs under that generation even if it gets
    // the lane later.
    quint64 generation = 0;
    // Every fullSync call that joined before the round took the lane is completed when the round
    // ends.
    QList<std::shared_ptr<Completion>> waiters;
    // Shared by all waiters, so each of them rethrows the same exception.
    std::exception_ptr error;
};

SyncService::SyncService(AppDatabase *db, SessionManager *settings, WsClient *client, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_settings(settings)
    , m_client(client)
{}

SyncService::~SyncService()
{
    dispose();
}

void SyncService::log(const QString &line) const
{
    if (onLog)
        onLog(line);
}

void SyncService::logError(const QString &line) const
{
    if (onLogError)
        onLogError(line);
}

void SyncService::requireCurrent(quint64 generation) const
{
    if (!isCurrent(generation))
        throw SyncStoppedException();
}

void SyncService::dispose()
{
    QObject::disconnect(m_subscription);
    m_subscription = {};
    // The counter is reached through a pointer that the database lambdas also capture, so work
    // already handed to the worker sees the bump too.
    ++*m_generation;
}

// --- single changes ---

QCoro::Task<> SyncService::pushChange(QString entityType, QString syncId, QString action, Json data)
{
    // Ids changed while a full sync's snapshot is out are collected and handed to the apply step
    // as reported.
    if (m_recordingChanges)
        m_changedDuringSync.insert(syncId);
    // Offline changes are queued in call order and sent by the next full sync's flush.
    if (!m_client || m_client->state() != WsConnectionState::connected) {
        m_queue.append({entityType, syncId, action, std::move(data)});
        qCDebug(lcSync).noquote() << u"[Sync] Queued %1 %2:%3 (disconnected)"_s.arg(action, entityType,
                                                                                    syncId);
        co_return;
    }
    log(u"Push %1 %2: %3"_s.arg(action, entityType, labelOf(data, syncId)));
    // A failed push is only written to the debug log; the change is not queued again.
    try {
        auto sending = sendChange({entityType, syncId, action, std::move(data)});
        co_await sending;
    } catch (const std::exception &e) {
        qCDebug(lcSync).noquote() << u"[Sync] Push change failed: "_s + printedError(e);
    }
}

QCoro::Task<> SyncService::sendChange(PendingChange change)
{
    if (!m_client)
        throw ServerException::notConnected();
    Json request = Json::object();
    request["entity_type"] = change.entityType.toStdString();
    request["sync_id"] = change.syncId.toStdString();
    request["action"] = change.action.toStdString();
    request["data"] = std::move(change.data);
    auto sending = m_client->sendWithSubAction(syncService, syncAction, u"push_change"_s, std::move(request));
    co_await sending;
}

QCoro::Task<> SyncService::flushPendingChanges(quint64 generation)
{
    if (m_queue.isEmpty())
        co_return;
    const QPointer<SyncService> self(this);
    // The whole queue is taken first, so changes queued during the flush land in the fresh m_queue
    // for a later flush.
    const QList<PendingChange> changes = std::exchange(m_queue, {});
    log(u"Flushing %1 queued changes..."_s.arg(changes.size()));
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (!isCurrent(generation)) {
            // Sync stopped half-way: what was not sent goes out with a later sync.
            m_queue = changes.mid(i) + m_queue;
            throw SyncStoppedException();
        }
        const PendingChange &change = changes[i];
        log(u"Push queued %1 %2: %3"_s.arg(change.action, change.entityType,
                                           labelOf(change.data, change.syncId)));
        try {
            // Each change is answered before the next is sent.
            auto sending = sendChange(change);
            co_await sending;
        } catch (const std::exception &e) {
            qCDebug(lcSync).noquote() << u"[Sync] Failed to flush %1 %2:%3: %4"_s.arg(
                change.action, change.entityType, change.syncId, printedError(e));
        }
        // A service destroyed during the await ends the loop before any member is touched.
        if (!self)
            co_return;
    }
}

// --- full syncs, one at a time ---

QCoro::Task<> SyncService::acquireLane()
{
    // A free lane is taken at once with no waiting.
    if (!m_laneBusy) {
        m_laneBusy = true;
        co_return;
    }
    auto turn = std::make_shared<Completion>();
    // Waiters are served first in, first out.
    m_laneQueue.append(turn);
    auto waiting = turn->wait();
    co_await waiting; // the lane is handed over busy
}

void SyncService::releaseLane()
{
    // The lane passes straight to the next waiter with m_laneBusy still true, so no newcomer can
    // take it in between.
    if (m_laneQueue.isEmpty())
        m_laneBusy = false;
    else
        m_laneQueue.takeFirst()->complete();
}

QCoro::Task<> SyncService::fullSync()
{
    // m_nextRound is the round that has not yet taken the lane. Joining it lets one round trip
    // serve every caller that arrives first; for example, three server updates during a sync give
    // one follow-up round.
    std::shared_ptr<Round> round = m_nextRound;
    auto done = std::make_shared<Completion>();
    if (round) {
        round->waiters.append(done);
    } else {
        round = std::make_shared<Round>();
        round->generation = m_generation->load();
        round->waiters.append(done);
        m_nextRound = round;
        // Only the caller that creates the round starts it.
        detach(runRound(round), "Full sync", lcSync);
    }
    auto waiting = done->wait();
    co_await waiting;
    // Every caller of the same round sees the same failure.
    if (round->error)
        std::rethrow_exception(round->error);
}

QCoro::Task<> SyncService::runRound(std::shared_ptr<Round> round)
{
    const QPointer<SyncService> self(this);
    auto turn = acquireLane();
    co_await turn;
    if (!self)
        co_return;
    // From here on a new request waits for the next round.
    if (m_nextRound == round)
        m_nextRound.reset();
    try {
        auto syncing = performFullSync(round->generation);
        co_await syncing;
    } catch (...) {
        round->error = std::current_exception();
    }
    // Waiters are completed even when the service is gone, because each holds the round through
    // its shared pointer.
    for (const auto &waiter : std::as_const(round->waiters))
        waiter->complete();
    if (self)
        self->releaseLane();
}

QCoro::Task<> SyncService::inLane(QCoro::Task<> (SyncService::*body)(quint64), quint64 generation)
{
    const QPointer<SyncService> self(this);
    auto turn = acquireLane();
    co_await turn;
    if (!self)
        co_return;
    // The failure is held until the lane is released; rethrowing from the catch would leave the
    // lane busy and block every later sync.
    std::exception_ptr failure;
    try {
        // The generation check is inside the try, so a stale call still releases the lane.
        requireCurrent(generation);
        auto running = (this->*body)(generation);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->releaseLane();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SyncService::pushToServer()
{
    // The generation is read at call time, so a dispose while the call waits for the lane makes it
    // throw.
    return inLane(&SyncService::pushAll, m_generation->load());
}

QCoro::Task<> SyncService::pullFromServer()
{
    return inLane(&SyncService::pullAll, m_generation->load());
}

QCoro::Task<> SyncService::pushAll(quint64 generation)
{
    const QPointer<SyncService> self(this);
    if (!m_settings)
        throw SyncException(u"No settings"_s);
    // With the last sync time forgotten, the following full sync sends last_sync_at as null.
    auto forgetting = m_settings->saveLastSyncAt(std::nullopt);
    co_await forgetting;
    if (!self)
        co_return;
    requireCurrent(generation);
    auto syncing = performFullSync(generation);
    co_await syncing;
}

QCoro::Task<> SyncService::pullAll(quint64 generation)
{
    const QPointer<SyncService> self(this);
    if (!m_client)
        throw ServerException::notConnected();
    // The request the server sees asks for everything; local data goes only once the answer is in.
    Json request = Json::object();
    request["last_sync_at"] = nullptr;
    request["workspaces"] = Json::array();
    request["groups"] = Json::array();
    request["items"] = Json::array();
    auto asking = m_client->sendWithSubAction(syncService, syncAction, u"full_sync"_s, std::move(request));
    Json reply = co_await asking;
    if (!self)
        co_return;
    requireCurrent(generation);
    // The timestamp is copied before the reply is moved to the worker.
    const Json timestamp = reply.value("sync_timestamp", Json());
    ApplyOptions options;
    options.replaceLocalData = true;
    auto applying = applyReply(std::move(reply), std::move(options), generation);
    const ApplyOutcome outcome = co_await applying;
    if (!self)
        co_return;
    // Records the apply step skipped are reported as error lines.
    for (const QString &line : outcome.skipped)
        logError(line);
    auto storing = storeSyncTimestamp(timestamp, generation);
    co_await storing;
}

QCoro::Task<> SyncService::giveSyncIds(quint64 generation)
{
    // Asked first, so a store where every record has its id re-runs no watch query.
    auto checking = m_db->run([](SQLite::Database &db) { return tablesWithoutSyncIds(db); });
    // An empty set means every table already has its ids.
    const TableSet missing = co_await checking;
    if (!missing)
        co_return;
    requireCurrent(generation);
    auto giving = m_db->transaction(
        [missing, generation, current = m_generation](SQLite::Database &db) {
            if (current->load() == generation)
                ensureSyncIds(db, missing);
        },
        missing);
    co_await giving;
}

QCoro::Task<> SyncService::performFullSync(quint64 generation)
{
    const QPointer<SyncService> self(this);
    // A stale generation or a missing database, settings or client fails before anything is sent.
    requireCurrent(generation);
    if (!m_db || !m_settings || !m_client)
        throw SyncException(u"Sync is not set up"_s);

    // Queued offline changes go out before the snapshot is read.
    auto flushing = flushPendingChanges(generation);
    co_await flushing;
    if (!self)
        co_return;
    requireCurrent(generation);

    // Read after the flush and the awaits above, so it reflects the latest stored timestamp.
    const std::optional<QString> lastSyncAt = m_settings->lastSyncAt();
    log(u"Last sync at: "_s + lastSyncAt.value_or(u"null"_s));

    auto ensuring = giveSyncIds(generation);
    co_await ensuring;
    if (!self)
        co_return;
    requireCurrent(generation);

    // From the moment the store is read, what the user changes is left for the next sync.
    m_changedDuringSync.clear();
    m_recordingChanges = true;
    std::shared_ptr<const RecordFingerprints> fingerprints;
    Json reply;
    try {
        auto reading = m_db->run([](SQLite::Database &db) { return readLocalSnapshot(db); });
        LocalSnapshot snapshot = co_await reading;
        if (!self)
            co_return;
        requireCurrent(generation);
        log(u"Full sync: sending %1 workspaces, %2 groups, %3 items, %4 open tabs"_s
                .arg(snapshot.workspaces.size())
                .arg(snapshot.groups.size())
                .arg(snapshot.items.size())
                .arg(snapshot.openStates.size()));
        Json request = Json::object();
        // Room for every key first: the map is a vector, and growing it would copy the lists in it.
        request.get_ref<Json::object_t &>().reserve(5);
        // A null JSON value when no sync has stored a timestamp yet.
        request["last_sync_at"] = lastSyncAt ? Json(lastSyncAt->toStdString()) : Json();
        request["workspaces"] = std::move(snapshot.workspaces);
        request["groups"] = std::move(snapshot.groups);
        request["items"] = std::move(snapshot.items);
        request["open_states"] = std::move(snapshot.openStates);
        // The fingerprints stay here and reach the apply step as options.snapshot.
        fingerprints = std::make_shared<const RecordFingerprints>(std::move(snapshot.fingerprints));
        auto sending =
            m_client->sendWithSubAction(syncService, syncAction, u"full_sync"_s, std::move(request));
        reply = co_await sending;
    } catch (...) {
        // On any failure recording stops; the collected ids stay until the next full sync clears
        // them.
        if (self)
            m_recordingChanges = false;
        throw;
    }
    if (!self)
        co_return;
    // Recording stops once the reply is in, so later changes are not part of reported.
    m_recordingChanges = false;
    requireCurrent(generation);

    QStringList keys;
    for (const auto &[key, value] : reply.items())
        keys.append(QString::fromStdString(key));
    log(u"Response keys: ["_s + keys.join(u", "_s) + u']');
    log(u"Received %1 workspaces, %2 groups, %3 items, %4 open tabs from server"_s
            .arg(listSize(reply, "workspaces"))
            .arg(listSize(reply, "groups"))
            .arg(listSize(reply, "items"))
            .arg(listSize(reply, "open_states")));
    const Json timestamp = reply.value("sync_timestamp", Json());
    // The timestamp is logged only when present and stored only when it is a string.
    if (reply.contains("sync_timestamp"))
        log(u"Sync timestamp: "_s + jsonToText(timestamp));
    // A server error is logged, and the reply is still applied.
    if (const auto error = reply.find("error"); error != reply.end())
        logError(u"Server error: "_s + jsonToText(*error));

    ApplyOptions options;
    options.snapshot = std::move(fingerprints);
    // The ids changed while the request was out go to the apply step, and the set starts empty
    // again.
    options.reported = std::exchange(m_changedDuringSync, {});
    auto applying = applyReply(std::move(reply), std::move(options), generation);
    const ApplyOutcome outcome = co_await applying;
    if (!self)
        co_return;
    for (const QString &line : outcome.skipped)
        logError(line);

    auto storing = storeSyncTimestamp(timestamp, generation);
    co_await storing;
    if (!self)
        co_return;
    // The follow-up cannot join this round: runRound cleared m_nextRound when it took the lane. It
    // therefore starts a new round, which waits until this one releases the lane.
    if (outcome.leftAlone > 0) {
        qCDebug(lcSync).noquote() << u"[Sync] %1 records changed during the sync; syncing again"_s.arg(
            outcome.leftAlone);
        startFullSync("Follow-up sync");
    }
}

QCoro::Task<ApplyOutcome> SyncService::applyReply(Json reply, ApplyOptions options, quint64 generation)
{
    // The reply goes to the worker whole and is freed there: a big one takes a while to free.
    auto applying = m_db->transaction(
        [reply = std::make_shared<Json>(std::move(reply)), options = std::move(options), generation,
         current = m_generation](SQLite::Database &db) -> std::optional<ApplyOutcome> {
            // Moving the reply out of the shared pointer makes the worker destroy it when data
            // goes out of scope, even on the stale path.
            const Json data = std::move(*reply);
            if (current->load() != generation)
                return std::nullopt;
            return applyServerState(db, data, options);
        },
        allTables);
    const std::optional<ApplyOutcome> outcome = co_await applying;
    if (!outcome)
        throw SyncStoppedException();
    co_return *outcome;
}

QCoro::Task<> SyncService::storeSyncTimestamp(Json timestamp, quint64 generation)
{
    // A null, missing or non-string timestamp leaves the stored time as it was.
    if (!timestamp.is_string())
        co_return;
    requireCurrent(generation);
    auto saving = m_settings->saveLastSyncAt(QString::fromStdString(timestamp.get<std::string>()));
    co_await saving;
}

// --- update events and status ---

QCoro::Task<> SyncService::subscribeToUpdates()
{
    if (!m_client)
        throw ServerException::notConnected();
    const QPointer<SyncService> self(this);
    log(u"Subscribing to server updates..."_s);
    auto subscribing = m_client->sendWithSubAction(syncService, syncAction, u"subscribe"_s, Json::object());
    co_await subscribing;
    if (!self || !m_client)
        co_return;
    // Any previous subscription is replaced, so repeated subscribes leave one handler. It is
    // connected only after the server has answered the subscribe request.
    QObject::disconnect(m_subscription);
    m_subscription =
        connect(m_client->subscribe(), &WsEventChannel::received, this, &SyncService::handleSyncUpdate);
}

void SyncService::handleSyncUpdate(const Json &data)
{
    qCDebug(lcSync).noquote() << u"[Sync] Received sync update: "_s + jsonToText(data);
    log(u"Server pushed update, re-syncing..."_s);
    // Each pushed update goes through fullSync, so a burst of updates joins one pending round.
    startFullSync("Server-triggered sync");
}

void SyncService::startFullSync(const char *reason)
{
    // self and reason are coroutine parameters, so the coroutine frame holds copies of them;
    // lambda captures would not outlive the local lambda.
    const auto run = [](QPointer<SyncService> self, QString reason) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            auto syncing = self->fullSync();
            co_await syncing;
        } catch (const SyncStoppedException &) {
        } catch (const std::exception &e) {
            // A stop is not reported; other failures go only to the debug log.
            qCDebug(lcSync).noquote() << u"[Sync] %1 failed: %2"_s.arg(reason, printedError(e));
        }
    };
    detach(run(this, QString::fromLatin1(reason)), reason, lcSync);
}

QCoro::Task<Json> SyncService::checkServerStatus()
{
    if (!m_client)
        throw ServerException::notConnected();
    log(u"Checking server status..."_s);
    // The raw reply is returned; performInitialSync reads its has_data key.
    auto checking = m_client->sendWithSubAction(syncService, syncAction, u"check_status"_s, Json::object());
    Json status = co_await checking;
    log(u"Server status: "_s + jsonToText(status));
    co_return status;
}
