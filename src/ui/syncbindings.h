#pragma once

#include "sync/authnotifier.h"
#include "sync/syncnotifier.h"

#include <QObject>

// The sign-in and sync holders' enumerations under keys QML can read (it reads only keys that start
// with a capital letter): AuthNotifier.Authenticated, SyncNotifier.Syncing, SyncNotifier.Combine. These
// extensions carry nothing else; QML never creates them for holders made in C++.

class AuthNotifierExtension : public QObject
{
    Q_OBJECT
public:
    // The values of AuthState.
    enum State {
        Initial = int(AuthState::initial),
        Loading = int(AuthState::loading),
        Authenticated = int(AuthState::authenticated),
        Unauthenticated = int(AuthState::unauthenticated),
    };
    Q_ENUM(State)

    using QObject::QObject;
};

class SyncNotifierExtension : public QObject
{
    Q_OBJECT
public:
    // The values of SyncState.
    enum State {
        Disconnected = int(SyncState::disconnected),
        Connecting = int(SyncState::connecting),
        Connected = int(SyncState::connected),
        Syncing = int(SyncState::syncing),
        NeedsResolution = int(SyncState::needsResolution),
        Error = int(SyncState::error),
    };
    Q_ENUM(State)
    // The values of SyncResolution, for resolveConflict.
    enum Resolution {
        PullFromServer = int(SyncResolution::pullFromServer),
        PushToServer = int(SyncResolution::pushToServer),
        Combine = int(SyncResolution::combine),
    };
    Q_ENUM(Resolution)

    using QObject::QObject;
};
