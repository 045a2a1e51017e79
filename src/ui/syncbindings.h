#pragma once

#include "sync/authnotifier.h"
#include "sync/syncnotifier.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

// What QML reaches on the sign-in and sync holders beyond their own properties: actions that start
// without waiting (their outcome arrives through the holders' notifications), the user record as a
// map, and the holders' states as enumerations whose keys QML can read (it reads only keys that start
// with a capital letter).

class AuthNotifierExtension : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap user READ user NOTIFY userChanged)
public:
    // AuthNotifier.Authenticated and so on, the values of AuthState.
    enum State {
        Initial = int(AuthState::initial),
        Loading = int(AuthState::loading),
        Authenticated = int(AuthState::authenticated),
        Unauthenticated = int(AuthState::unauthenticated),
    };
    Q_ENUM(State)

    explicit AuthNotifierExtension(QObject *parent);

    // The signed-in user's record as the server returned it; empty when there is none.
    [[nodiscard]] QVariantMap user() const;

    Q_INVOKABLE void login(const QString &email, const QString &password);
    Q_INVOKABLE void registerAccount(const QString &email, const QString &fullName, const QString &password);
    Q_INVOKABLE void logout();

Q_SIGNALS:
    void userChanged();

private:
    QPointer<AuthNotifier> m_auth;
};

class SyncNotifierExtension : public QObject
{
    Q_OBJECT
public:
    // SyncNotifier.Syncing and so on, the values of SyncNotifier::SyncState.
    enum State {
        Disconnected = int(SyncNotifier::SyncState::disconnected),
        Connecting = int(SyncNotifier::SyncState::connecting),
        Connected = int(SyncNotifier::SyncState::connected),
        Syncing = int(SyncNotifier::SyncState::syncing),
        NeedsResolution = int(SyncNotifier::SyncState::needsResolution),
        Error = int(SyncNotifier::SyncState::error),
    };
    Q_ENUM(State)
    // SyncNotifier.PullFromServer and so on, for resolveConflict.
    enum Resolution {
        PullFromServer = int(SyncNotifier::SyncResolution::pullFromServer),
        PushToServer = int(SyncNotifier::SyncResolution::pushToServer),
        Combine = int(SyncNotifier::SyncResolution::combine),
    };
    Q_ENUM(Resolution)

    explicit SyncNotifierExtension(QObject *parent);

    Q_INVOKABLE void startSync();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void resolveConflict(SyncNotifierExtension::Resolution resolution);

private:
    QPointer<SyncNotifier> m_sync;
};
