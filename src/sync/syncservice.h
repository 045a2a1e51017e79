#pragma once

#include "common/json.h"
#include "sync/serverstate.h"
#include "sync/syncerrors.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class AppDatabase;
class Completion;
class SessionManager;
class WsClient;

// A sync run that stopSync ended (sign-out, or sync stopped) before it finished; it wrote nothing
// after that moment.
class SyncStoppedException : public SyncException
{
public:
    SyncStoppedException();
};

// Moves data between the store and the sync server: pushes each local change at once or queues it
// while disconnected, runs full syncs (flush, sync ids, the whole local state out, the server's state
// in), follows the server's update events, and offers the two one-sided resolutions of a first-sync
// conflict.
//
// Full syncs, pulls and pushes run one at a time. A full sync asked for while another runs waits for
// it and then runs once for every request made meanwhile.
class SyncService : public QObject
{
    Q_OBJECT
public:
    SyncService(AppDatabase *db, SessionManager *settings, WsClient *client, QObject *parent = nullptr);
    ~SyncService() override;

    // Lines for the sync log: ordinary and error lines. Installed by the sync controller.
    std::function<void(const QString &)> onLog;
    std::function<void(const QString &)> onLogError;

    // Sends the change now when connected, else queues it for the next full sync. Never raises.
    QCoro::Task<> pushChange(QString entityType, QString syncId, QString action, Json data);
    // Raises the first error met (the connection's errors, a reply that is not a map of lists, a
    // database failure); the store is then as it was before the reply and lastSyncAt unchanged.
    QCoro::Task<> fullSync();
    QCoro::Task<> subscribeToUpdates();
    // The "check_status" reply data.
    QCoro::Task<Json> checkServerStatus();
    // Replaces the local data with the server's, once the server's reply is in.
    QCoro::Task<> pullFromServer();
    // Sends all local data as never synced: lastSyncAt null, then a full sync.
    QCoro::Task<> pushToServer();
    // Stops following update events and ends every run under way: they write nothing more.
    void dispose();

    [[nodiscard]] qsizetype queuedChanges() const { return m_queue.size(); }

private:
    struct PendingChange {
        QString entityType;
        QString syncId;
        QString action;
        Json data;
    };
    struct Round;

    QCoro::Task<> runRound(std::shared_ptr<Round> round);
    QCoro::Task<> acquireLane();
    void releaseLane();
    // Runs body once the lane is ours and the run is still current; the lane is given back however it
    // ends.
    QCoro::Task<> inLane(QCoro::Task<> (SyncService::*body)(quint64), quint64 generation);
    QCoro::Task<> pushAll(quint64 generation);
    QCoro::Task<> pullAll(quint64 generation);
    QCoro::Task<> performFullSync(quint64 generation);
    QCoro::Task<> flushPendingChanges(quint64 generation);
    QCoro::Task<> giveSyncIds(quint64 generation);
    QCoro::Task<ApplyOutcome> applyReply(Json reply, ApplyOptions options, quint64 generation);
    QCoro::Task<> storeSyncTimestamp(Json timestamp, quint64 generation);
    QCoro::Task<> sendChange(PendingChange change);
    void handleSyncUpdate(const Json &data);
    // A full sync nobody waits for; its failure goes to the debug output.
    void startFullSync(const char *reason);

    void log(const QString &line) const;
    void logError(const QString &line) const;
    [[nodiscard]] bool isCurrent(quint64 generation) const { return m_generation->load() == generation; }
    void requireCurrent(quint64 generation) const;

    QPointer<AppDatabase> m_db;
    QPointer<SessionManager> m_settings;
    QPointer<WsClient> m_client;
    QList<PendingChange> m_queue;
    QMetaObject::Connection m_subscription;

    // dispose() moves it on; a run started under an older value stops at its next step. Shared with
    // the database worker, where the apply checks it before writing.
    std::shared_ptr<std::atomic<quint64>> m_generation = std::make_shared<std::atomic<quint64>>(1);

    std::shared_ptr<Round> m_nextRound; // requested, not started yet
    bool m_laneBusy = false;
    QList<std::shared_ptr<Completion>> m_laneQueue;

    // Sync ids reported between reading the store for a full sync and applying its reply.
    bool m_recordingChanges = false;
    QSet<QString> m_changedDuringSync;
};
