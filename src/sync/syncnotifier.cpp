/*
 * Implements the sync controller's state machine over SyncService and WsClient, plus printable
 * names for the sync enums. Sign-in changes from AuthNotifier start or stop syncing. startSync
 * wires the repositories' change callbacks to SyncService::pushChange, listens to the client's
 * connection state and runs performInitialSync once connected. Two counters guard the coroutines:
 * m_generation, moved on by startSync and stopSync, makes stale work return untouched, and m_run,
 * taken by each initial sync, manual sync and resolution, lets only the newest settle the state. A
 * -401 reply signs the user out.
 */
#include "sync/syncnotifier.h"

#include "common/detach.h"
#include "common/jsonvariant.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "sync/authnotifier.h"
#include "sync/synclognotifier.h"
#include "sync/syncservice.h"

#include <QMetaEnum>

using namespace Qt::StringLiterals;

namespace {

// The enum key is qualified with its type name, so SyncState::connected prints as
// "SyncState.connected".
template<typename Enum>
QString printed(const char *type, Enum value)
{
    return QLatin1String(type) + u'.' +
           QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

} // namespace

QString toString(SyncState state)
{
    return printed("SyncState", state);
}

QString toString(SyncResolution resolution)
{
    return printed("SyncResolution", resolution);
}

QDebug operator<<(QDebug debug, SyncState state)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << toString(state);
    return debug;
}

// Only SyncNotifier derives from SyncActions.
void SyncActions::startSync()
{
    // The static_cast relies on the rule above. detach lets the task run on while this call
    // returns to the screen.
    detach(static_cast<SyncNotifier *>(this)->startSync(), "Starting sync", lcSync);
}

void SyncActions::syncNow()
{
    detach(static_cast<SyncNotifier *>(this)->syncNow(), "Sync now", lcSync);
}

void SyncActions::resolveConflict(SyncResolution resolution)
{
    detach(static_cast<SyncNotifier *>(this)->resolveConflict(resolution), "Resolving the sync conflict",
           lcSync);
}

SyncNotifier::SyncNotifier(GroupRepository *groupRepo, ItemRepository *itemRepo,
                           OpenStateRepository *openStateRepo, SessionManager *settings,
                           SyncLogNotifier *syncLog, SyncService *service, WorkspaceRepository *workspaceRepo,
                           WsClient *client, QObject *parent)
    : SyncActions(parent)
    , m_groupRepo(groupRepo)
    , m_itemRepo(itemRepo)
    , m_openStateRepo(openStateRepo)
    , m_settings(settings)
    , m_syncLog(syncLog)
    , m_service(service)
    , m_workspaceRepo(workspaceRepo)
    , m_client(client)
{
    // The callbacks hold a QPointer, so lines that arrive after the log object is destroyed are
    // dropped instead of being dereferenced.
    const QPointer<SyncLogNotifier> logTo = syncLog;
    m_service->onLog = [logTo](const QString &line) {
        if (logTo)
            logTo->log(line);
    };
    m_service->onLogError = [logTo](const QString &line) {
        if (logTo)
            logTo->log(line, true);
    };
    // Queued, so it comes after the state changes the client published before giving up.
    connect(m_client, &WsClient::reconnectGaveUp, this, &SyncNotifier::onReconnectGaveUp,
            Qt::QueuedConnection);
}

SyncNotifier::~SyncNotifier()
{
    // Empties every repository's onSyncChange, so no change is pushed once the controller is gone.
    installSyncCallbacks(false);
    // The listener's lambda captures this, so it is cut before the object dies.
    QObject::disconnect(m_connectionListener);
}

void SyncNotifier::log(const QString &message, bool isError)
{
    if (m_syncLog)
        m_syncLog->log(message, isError);
}

QVariantMap SyncNotifier::serverStatusMap() const
{
    // Gives an empty map when no status is kept, that is, whenever no conflict is pending.
    return m_serverStatus ? toVariantMap(*m_serverStatus) : QVariantMap();
}

void SyncNotifier::watchAuth(AuthNotifier *auth)
{
    if (auth == m_auth)
        return;
    // Every connection from the previous holder to this object is dropped before the new holder is
    // followed.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (auth)
        connect(auth, &AuthNotifier::changed, this, &SyncNotifier::onAuthChanged);
    // The handler is disconnected before it is connected again, so repeated calls leave exactly
    // one unauthorized handler.
    disconnect(m_client, &WsClient::unauthorized, this, nullptr);
    connect(m_client, &WsClient::unauthorized, this, [this] {
        log(u"Unauthorized (-401), logging out"_s, true);
        signOut();
    });
    // A holder that is already signed in starts the sync at once instead of waiting for its next
    // changed().
    if (auth && auth->state() == AuthState::authenticated && m_state == SyncState::disconnected)
        detach(startSync(), "Starting sync", lcSync);
}

void SyncNotifier::onAuthChanged()
{
    if (!m_auth)
        return;
    // A sign-in starts the sync only from disconnected. A sign-out stops every other state,
    // including error and needsResolution.
    const bool signedIn = m_auth->state() == AuthState::authenticated;
    if (signedIn && m_state == SyncState::disconnected)
        detach(startSync(), "Starting sync", lcSync);
    else if (!signedIn && m_state != SyncState::disconnected)
        stopSync();
}

void SyncNotifier::signOut()
{
    if (m_auth)
        detach(m_auth->logout(), "Signing out", lcSync);
}

void SyncNotifier::installSyncCallbacks(bool install)
{
    // Stays empty when install is false, which unhooks every repository below.
    SyncChangeCallback callback;
    if (install) {
        // A change pushed after the service is destroyed is dropped.
        const QPointer<SyncService> service = m_service;
        callback = [service](const QString &type, const QString &syncId, const QString &action,
                             const Json &data) {
            if (service)
                detach(service->pushChange(type, syncId, action, data), "Pushing a change", lcSync);
        };
    }
    for (Repository *repo :
         std::initializer_list<Repository *>{m_workspaceRepo, m_groupRepo, m_itemRepo, m_openStateRepo}) {
        // Null repositories are skipped.
        if (repo)
            repo->onSyncChange = callback;
    }
}

QCoro::Task<> SyncNotifier::startSync()
{
    const QPointer<SyncNotifier> self(this);
    // The bump comes first, so any earlier startSync or initial sync becomes stale and returns
    // after its next await.
    const quint64 generation = ++m_generation;
    m_state = SyncState::connecting;
    Q_EMIT changed();
    installSyncCallbacks(true);
    // Replaces the previous listener; that listener's lambda carries the old generation.
    QObject::disconnect(m_connectionListener);
    m_connectionListener = m_client->connectionState(this, [this, generation](WsConnectionState connection) {
        onConnectionState(connection, generation);
    });
    // When the client is already connected, no connect is awaited and the initial sync runs
    // directly below.
    if (m_client->state() != WsConnectionState::connected) {
        auto connecting = m_client->connect();
        co_await connecting;
        // During the await the object may be destroyed, a newer startSync or stopSync may have
        // moved the generation on, or the client may be gone.
        if (!self || !isCurrent(generation) || !m_client)
            co_return;
    }
    // If the connection came up during the await, the listener may already have started an initial
    // sync, and that sync sets syncing before its first await. This check keeps a second one from
    // starting here.
    if (m_client->state() == WsConnectionState::connected && m_state != SyncState::connected &&
        m_state != SyncState::syncing && m_state != SyncState::needsResolution) {
        auto syncing = performInitialSync(generation);
        co_await syncing;
    }
}

void SyncNotifier::onConnectionState(WsConnectionState connection, quint64 generation)
{
    // Events from an older generation's listener are ignored.
    if (!isCurrent(generation))
        return;
    switch (connection) {
    case WsConnectionState::connected:
        // Any other state, such as connecting after a drop or error, gets a fresh initial sync
        // when the link returns.
        if (m_state != SyncState::connected && m_state != SyncState::syncing &&
            m_state != SyncState::needsResolution)
            detach(performInitialSync(generation), "Initial sync", lcSync);
        break;
    case WsConnectionState::disconnected:
    case WsConnectionState::reconnecting:
        // The conflict dialog stays meaningful while the link is down.
        if (m_state != SyncState::needsResolution) {
            // The state goes to connecting rather than error, so the next connected event starts
            // an initial sync again.
            m_state = SyncState::connecting;
            Q_EMIT changed();
        }
        break;
    case WsConnectionState::connecting:
        break;
    }
}

void SyncNotifier::onReconnectGaveUp()
{
    // Disconnected means syncing was stopped on purpose, and a pending conflict keeps its dialog.
    if (m_state == SyncState::disconnected || m_state == SyncState::needsResolution)
        return;
    qCDebug(lcSync).noquote() << u"[Sync] Gave up reconnecting"_s;
    log(u"Gave up reconnecting to the sync server"_s, true);
    // Taking a new run number makes any run still in flight leave this error state alone when it
    // finishes.
    ++m_run;
    m_state = SyncState::error;
    Q_EMIT changed();
}

void SyncNotifier::settle(quint64 run)
{
    // A run overtaken by a newer one leaves the state to that newer run.
    if (run != m_run)
        return;
    // A link that dropped during the last steps must bring a new initial sync when it returns.
    m_state = m_client && m_client->state() == WsConnectionState::connected ? SyncState::connected
                                                                            : SyncState::connecting;
}

QCoro::Task<> SyncNotifier::performInitialSync(quint64 generation)
{
    const QPointer<SyncNotifier> self(this);
    const quint64 run = ++m_run;
    log(u"Starting initial sync..."_s);
    m_state = SyncState::syncing;
    Q_EMIT changed();
    try {
        // The local-versus-server data check happens only before the first stored sync timestamp;
        // later initial syncs go straight to subscribing.
        if (!m_settings->lastSyncAt()) {
            auto reading = m_workspaceRepo->getAll();
            const QList<Workspace> workspaces = co_await reading;
            const bool localData = !workspaces.isEmpty();
            if (!self || !isCurrent(generation))
                co_return;
            auto checking = m_service->checkServerStatus();
            Json status = co_await checking;
            if (!self || !isCurrent(generation))
                co_return;
            const auto hasData = status.find("has_data");
            // has_data counts only when present and a boolean true; a missing or non-boolean value
            // means no server data. Example: one local workspace and has_data true stop here with
            // needsResolution, while an empty device proceeds.
            const bool serverData = hasData != status.end() && hasData->is_boolean() && hasData->get<bool>();
            if (localData && serverData) {
                // Nothing is subscribed or synced until the user chooses.
                if (run == m_run) {
                    // The reply is kept for serverStatus and the conflict dialog.
                    m_serverStatus = std::move(status);
                    m_state = SyncState::needsResolution;
                    Q_EMIT changed();
                }
                // Returning here skips the final changed(), which was already emitted when the
                // state was set.
                co_return;
            }
        }
        auto subscribing = m_service->subscribeToUpdates();
        co_await subscribing;
        if (!self || !isCurrent(generation))
            co_return;
        auto syncing = m_service->fullSync();
        co_await syncing;
        if (!self || !isCurrent(generation))
            co_return;
        log(u"Connected and synced"_s);
        // settle only sets the state; the changed() at the end announces it.
        settle(run);
    } catch (const std::exception &e) {
        if (!self || !isCurrent(generation))
            co_return;
        // Returns without setting the state or emitting; the state stays syncing until the
        // sign-out through AuthNotifier stops the sync.
        if (handleAuthError(e))
            co_return;
        qCDebug(lcSync).noquote() << u"[Sync] Initial sync failed: "_s + printedError(e);
        log(u"Initial sync failed: "_s + printedError(e), true);
        // Only the newest run marks error, so an older run that fails never overwrites a newer
        // run's state.
        if (run == m_run)
            m_state = SyncState::error;
    }
    // Reached after success or a handled failure, so the screens see the settled or error state.
    Q_EMIT changed();
}

QCoro::Task<> SyncNotifier::syncNow()
{
    // Without a connected client, or while a conflict is pending, the call changes nothing and
    // emits nothing.
    if (!m_client || m_client->state() != WsConnectionState::connected ||
        m_state == SyncState::needsResolution)
        co_return;
    const QPointer<SyncNotifier> self(this);
    // The generation is read, not moved on: a manual sync belongs to the current session and is
    // cancelled by the next startSync or stopSync.
    const quint64 generation = m_generation;
    const quint64 run = ++m_run;
    log(u"Manual sync triggered"_s);
    m_state = SyncState::syncing;
    Q_EMIT changed();
    try {
        auto syncing = m_service->fullSync();
        co_await syncing;
        if (!self || !isCurrent(generation))
            co_return;
        log(u"Sync complete"_s);
        settle(run);
    } catch (const std::exception &e) {
        if (!self || !isCurrent(generation))
            co_return;
        if (handleAuthError(e))
            co_return;
        qCDebug(lcSync).noquote() << u"[Sync] Sync now failed: "_s + printedError(e);
        log(u"Sync failed: "_s + printedError(e), true);
        if (run == m_run)
            m_state = SyncState::error;
    }
    Q_EMIT changed();
}

QCoro::Task<> SyncNotifier::resolveConflict(SyncResolution resolution)
{
    const QPointer<SyncNotifier> self(this);
    const quint64 generation = m_generation;
    const quint64 run = ++m_run;
    m_state = SyncState::syncing;
    // The kept status is cleared before the work starts, so the dialog data is gone even if the
    // resolution fails.
    m_serverStatus.reset();
    Q_EMIT changed();
    try {
        auto subscribing = m_service->subscribeToUpdates();
        co_await subscribing;
        if (!self || !isCurrent(generation))
            co_return;
        // Any choice other than pull or push, which is combine, runs an ordinary fullSync.
        QCoro::Task<> resolving = resolution == SyncResolution::pullFromServer ? m_service->pullFromServer()
                                  : resolution == SyncResolution::pushToServer ? m_service->pushToServer()
                                                                               : m_service->fullSync();
        co_await resolving;
        if (!self || !isCurrent(generation))
            co_return;
        settle(run);
    } catch (const std::exception &e) {
        if (!self || !isCurrent(generation))
            co_return;
        qCDebug(lcSync).noquote() << u"[Sync] Conflict resolution failed: "_s + printedError(e);
        // As in the other runs, only the newest run may set error.
        if (run == m_run)
            m_state = SyncState::error;
    }
    Q_EMIT changed();
}

bool SyncNotifier::handleAuthError(const std::exception &error)
{
    // Only an ApiException with code -401 counts; every other exception, including other
    // ApiException codes, is left to the caller.
    const auto *api = dynamic_cast<const ApiException *>(&error);
    if (!api || api->code() != -401)
        return false;
    log(u"Session expired, logging out"_s, true);
    signOut();
    return true;
}

void SyncNotifier::stopSync()
{
    // Both counters move on first, so each coroutine in flight stops at its next check and none of
    // them sets the state later.
    ++m_generation;
    ++m_run;
    QObject::disconnect(m_connectionListener);
    m_connectionListener = {};
    if (m_client)
        m_client->disconnect();
    // SyncService::dispose moves the service's own generation on, so work inside the service stops
    // as well.
    m_service->dispose();
    installSyncCallbacks(false);
    m_state = SyncState::disconnected;
    m_serverStatus.reset();
    Q_EMIT changed();
}

void SyncNotifier::dispose()
{
    // The holder is dropped before stopping, so a later sign-in no longer restarts the sync.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = nullptr;
    stopSync();
}
