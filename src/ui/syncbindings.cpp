/*
 * Gives QML callable actions on the sign-in and sync holders. Each extension finds its holder by
 * casting its parent. Each action, when that holder exists, starts the holder's task and passes it
 * to detach with a label and the UI log category. The sign-in extension also turns the holder's
 * user into a QVariantMap and relays the holder's changed signal as userChanged.
 */
#include "syncbindings.h"

#include "common/detach.h"
#include "common/jsonvariant.h"
#include "common/logging.h"

// The cast gives null when the parent is not an AuthNotifier; every method then does nothing and
// user() returns an empty map.
AuthNotifierExtension::AuthNotifierExtension(QObject *parent)
    : QObject(parent)
    , m_auth(qobject_cast<AuthNotifier *>(parent))
{
    if (m_auth)
        connect(m_auth, &AuthNotifier::changed, this, &AuthNotifierExtension::userChanged);
}

QVariantMap AuthNotifierExtension::user() const
{
    return m_auth && m_auth->user() ? toVariantMap(*m_auth->user()) : QVariantMap();
}

void AuthNotifierExtension::login(const QString &email, const QString &password)
{
    if (m_auth)
        detach(m_auth->login(email, password), "Signing in", lcUi);
}

void AuthNotifierExtension::registerAccount(const QString &email, const QString &fullName,
                                            const QString &password)
{
    if (m_auth)
        detach(m_auth->registerAccount(email, fullName, password), "Registering", lcUi);
}

void AuthNotifierExtension::logout()
{
    if (m_auth)
        detach(m_auth->logout(), "Signing out", lcUi);
}

SyncNotifierExtension::SyncNotifierExtension(QObject *parent)
    : QObject(parent)
    , m_sync(qobject_cast<SyncNotifier *>(parent))
{}

void SyncNotifierExtension::startSync()
{
    if (m_sync)
        detach(m_sync->startSync(), "Starting sync", lcUi);
}

void SyncNotifierExtension::syncNow()
{
    if (m_sync)
        detach(m_sync->syncNow(), "Sync now", lcUi);
}

void SyncNotifierExtension::resolveConflict(SyncNotifierExtension::Resolution resolution)
{
    if (m_sync)
        detach(m_sync->resolveConflict(static_cast<SyncNotifier::SyncResolution>(resolution)),
               "Resolving the sync conflict", lcUi);
}
