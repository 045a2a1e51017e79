#pragma once

#include "common/json.h"
#include "sync/wsclient.h"

#include <QCoroTask>
#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <exception>
#include <optional>

class AuthNotifier;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;
class SessionManager;
class SyncLogNotifier;
class SyncService;
class WorkspaceRepository;

namespace SyncStates {
Q_NAMESPACE
enum class SyncState { disconnected, connecting, connected, syncing, needsResolution, error };
Q_ENUM_NS(SyncState)
} // namespace SyncStates
using SyncState = SyncStates::SyncState;

namespace SyncResolutions {
Q_NAMESPACE
enum class SyncResolution { pullFromServer, pushToServer, combine };
Q_ENUM_NS(SyncResolution)
} // namespace SyncResolutions
using SyncResolution = SyncResolutions::SyncResolution;

// "SyncState.connected", "SyncResolution.combine".
QString toString(SyncState state);
QString toString(SyncResolution resolution);
QDebug operator<<(QDebug debug, SyncState state);

// What the screens call on the sync controller. Each starts the action and returns at once; the outcome
// shows in the controller's state. SyncNotifier's members of the same names hide these for C++ callers
// and hand back the running task.
class SyncActions : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE void startSync();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void resolveConflict(SyncResolutions::SyncResolution resolution);
};

// Runs cloud sync for the screens. It follows the sign-in: once signed in it wires the repositories to
// the sync engine, connects and runs the initial sync (stopping for the user's choice when both this
// device and the account hold data); on sign-out it disconnects and unwires. It runs the initial sync
// again whenever the connection comes back, offers a manual sync, carries out a conflict resolution,
// and signs the user out when the server rejects the token. Notifies with changed() after each change
// of state.
class SyncNotifier : public SyncActions
{
    Q_OBJECT
    Q_PROPERTY(SyncStates::SyncState state READ state NOTIFY changed)
    Q_PROPERTY(QVariantMap serverStatus READ serverStatusMap NOTIFY changed)
public:
    SyncNotifier(GroupRepository *groupRepo, ItemRepository *itemRepo, OpenStateRepository *openStateRepo,
                 SessionManager *settings, SyncLogNotifier *syncLog, SyncService *service,
                 WorkspaceRepository *workspaceRepo, WsClient *client, QObject *parent = nullptr);
    ~SyncNotifier() override;

    // Follows this sign-in holder from now on (nothing when it is the one followed already).
    void watchAuth(AuthNotifier *auth);
    // These never raise.
    QCoro::Task<> startSync();
    // Only while the client is connected, and never while a conflict waits for the user.
    QCoro::Task<> syncNow();
    QCoro::Task<> resolveConflict(SyncResolution resolution);
    void stopSync();
    // Stops following the sign-in, then stops syncing.
    void dispose();

    [[nodiscard]] SyncState state() const { return m_state; }
    // The "check_status" reply kept for the conflict dialog.
    [[nodiscard]] const std::optional<Json> &serverStatus() const { return m_serverStatus; }
    [[nodiscard]] QVariantMap serverStatusMap() const;

Q_SIGNALS:
    void changed();

private:
    void onAuthChanged();
    void onConnectionState(WsConnectionState connection, quint64 generation);
    void onReconnectGaveUp();
    QCoro::Task<> performInitialSync(quint64 generation);
    void installSyncCallbacks(bool install);
    // Answers true for a -401 ApiException, after starting the sign-out.
    bool handleAuthError(const std::exception &error);
    void signOut();
    // The state a finished run leaves: what the connection really is now, unless a newer run owns it.
    void settle(quint64 run);
    [[nodiscard]] bool isCurrent(quint64 generation) const { return generation == m_generation; }
    void log(const QString &message, bool isError = false);

    GroupRepository *m_groupRepo;
    ItemRepository *m_itemRepo;
    OpenStateRepository *m_openStateRepo;
    QPointer<SessionManager> m_settings;
    QPointer<SyncLogNotifier> m_syncLog;
    SyncService *m_service;
    WorkspaceRepository *m_workspaceRepo;
    QPointer<WsClient> m_client;
    QPointer<AuthNotifier> m_auth;

    SyncState m_state = SyncState::disconnected;
    std::optional<Json> m_serverStatus;
    QMetaObject::Connection m_connectionListener;
    // startSync and stopSync move it on: work begun under an older value touches nothing afterwards.
    quint64 m_generation = 0;
    // Each initial sync, manual sync and resolution takes the next value; the newest decides the state.
    quint64 m_run = 0;
};
