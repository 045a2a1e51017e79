/*
 * Drives the sidebar's sync button. All reads and actions go through a Holders table of functions
 * built from the providers' notifiers. A missing notifier leaves its functions empty, which reads
 * as signed out and disconnected. refresh() recomputes the look whenever the auth or sync notifier
 * changes, and schedules the conflict dialog. click() dispatches through syncButtonClick. The menu
 * contents and the sync state are captured in openMenu() and later interpreted by
 * chooseMenuEntry().
 */
#include "syncbuttonmodel.h"

#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"
#include "sync/authnotifier.h"
#include "sync/synclognotifier.h"
#include "sync/syncnotifier.h"

#include <QTimer>

SyncButtonModel::SyncButtonModel(QObject *parent)
    : QObject(parent)
{
    // With empty holders, the initial look is the signed-out one.
    refresh();
}

void SyncButtonModel::setProviders(AppProviders *providers)
{
    if (m_providers == providers)
        return;
    // Watches on the old notifiers are dropped so they stop calling refresh().
    for (const QMetaObject::Connection &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();
    m_providers = providers;
    setHolders(providers ? holdersOf(providers) : Holders{});
    Q_EMIT providersChanged();
}

SyncButtonModel::Holders SyncButtonModel::holdersOf(AppProviders *providers)
{
    Holders holders;
    // Each holder may be missing (no sync server configured); the button then reads "signed out".
    if (QPointer<AuthNotifier> auth = providers->authNotifier()) {
        holders.authenticated = [auth] { return auth && auth->state() == AuthState::authenticated; };
        holders.user = [auth] { return auth ? auth->user() : std::nullopt; };
        holders.isSuperAdmin = [auth] { return auth && auth->isSuperAdmin(); };
        holders.logout = [auth] {
            if (auth)
                detach(auth->logout(), "Signing out", lcUi);
        };
        m_watches.append(connect(auth, &AuthNotifier::changed, this, &SyncButtonModel::refresh));
    }
    if (QPointer<SyncNotifier> sync = providers->syncNotifier()) {
        holders.syncState = [sync] { return sync ? sync->state() : SyncState::disconnected; };
        holders.startSync = [sync] {
            if (sync)
                detach(sync->startSync(), "Starting sync", lcUi);
        };
        holders.syncNow = [sync] {
            if (sync)
                detach(sync->syncNow(), "Syncing now", lcUi);
        };
        m_watches.append(connect(sync, &SyncNotifier::changed, this, &SyncButtonModel::refresh));
    }
    // The log notifier is not watched: its state is read only at openMenu() and at the choice.
    if (QPointer<SyncLogNotifier> log = providers->syncLogNotifier()) {
        holders.syncLogOpen = [log] { return log && log->syncLogOpen(); };
        holders.startSyncLog = [log] {
            if (log)
                log->start();
        };
        holders.stopSyncLog = [log] {
            if (log)
                log->stop();
        };
    }
    return holders;
}

void SyncButtonModel::setHolders(Holders holders)
{
    m_holders = std::move(holders);
    refresh();
}

bool SyncButtonModel::authenticated() const
{
    return m_holders.authenticated && m_holders.authenticated();
}

SyncState SyncButtonModel::syncState() const
{
    return m_holders.syncState ? m_holders.syncState() : SyncState::disconnected;
}

void SyncButtonModel::run(const std::function<void()> &action)
{
    // An empty action is ignored, for example a "sync_log" choice when no log notifier exists.
    if (action)
        action();
}

void SyncButtonModel::refresh()
{
    const SyncState state = syncState();
    const IconAndTooltip look = syncButtonLook(authenticated(), state);
    if (look != m_look) {
        m_look = look;
        Q_EMIT changed();
    }
    // Whatever the sign-in state. After the frame, and only while this button still exists.
    if (state == SyncState::needsResolution && !m_conflictDialogPending) {
        m_conflictDialogPending = true;
        QTimer::singleShot(0, this, [this] { Q_EMIT conflictDialogRequested(true); });
    }
}

void SyncButtonModel::click()
{
    switch (syncButtonClick(authenticated(), syncState())) {
    case SyncButtonClick::openAuthDialog:
        Q_EMIT authDialogRequested();
        break;
    case SyncButtonClick::openConflictDialog:
        // Passes false here, where the automatic request in refresh() passes true.
        Q_EMIT conflictDialogRequested(false);
        break;
    case SyncButtonClick::openSyncMenu:
        openMenu();
        break;
    }
}

void SyncButtonModel::openMenu()
{
    // Read once, without following the holders while the menu is open.
    m_stateAtMenuOpening = syncState();
    m_menu = syncMenu(m_holders.user ? m_holders.user() : std::nullopt,
                      m_holders.isSuperAdmin && m_holders.isSuperAdmin(),
                      m_holders.syncLogOpen && m_holders.syncLogOpen());
    Q_EMIT menuChanged();
    Q_EMIT menuRequested();
}

void SyncButtonModel::chooseMenuEntry(const QString &value)
{
    // Read at the choice, unlike the menu's entry text, which was read at opening.
    const bool syncLogOpen = m_holders.syncLogOpen && m_holders.syncLogOpen();
    switch (syncMenuAction(value, m_stateAtMenuOpening, syncLogOpen)) {
    case SyncMenuAction::none:
        break;
    case SyncMenuAction::startSync:
        run(m_holders.startSync);
        break;
    case SyncMenuAction::syncNow:
        run(m_holders.syncNow);
        break;
    case SyncMenuAction::startSyncLog:
        run(m_holders.startSyncLog);
        break;
    case SyncMenuAction::stopSyncLog:
        run(m_holders.stopSyncLog);
        break;
    case SyncMenuAction::logout:
        run(m_holders.logout);
        break;
    }
}

void SyncButtonModel::conflictDialogClosed()
{
    // Lets the next refresh() in needsResolution request the dialog again.
    m_conflictDialogPending = false;
}
