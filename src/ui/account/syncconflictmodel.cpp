/*
 * Backs the sync conflict dialog. setProviders builds a Holder of two closures over the registry's
 * SyncNotifier, and setHolder reads the server status through it once to make the counts text.
 * choose checks the value, emits closeRequested, and then calls the copied resolve closure.
 */
#include "syncconflictmodel.h"

#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"

SyncConflictModel::SyncConflictModel(QObject *parent)
    : QObject(parent)
    , m_serverCounts(serverCountsOf(std::nullopt))
{}

AppProviders *SyncConflictModel::providers() const
{
    return m_providers;
}

void SyncConflictModel::setProviders(AppProviders *providers)
{
    if (m_providers == providers)
        return;
    m_providers = providers;
    Holder holder;
    // The closures hold a QPointer, so a notifier destroyed later makes them return nothing or do
    // nothing. With no providers or no notifier, the holder stays empty.
    if (QPointer<SyncNotifier> sync = providers ? providers->syncNotifier() : nullptr) {
        holder.serverStatus = [sync] { return sync ? sync->serverStatus() : std::nullopt; };
        holder.resolve = [sync](SyncResolution resolution) {
            if (sync)
                detach(sync->resolveConflict(resolution), "Resolving the sync conflict", lcUi);
        };
    }
    setHolder(std::move(holder));
    Q_EMIT providersChanged();
}

void SyncConflictModel::setHolder(Holder holder)
{
    m_holder = std::move(holder);
    const QString counts = serverCountsOf(m_holder.serverStatus ? m_holder.serverStatus() : std::nullopt);
    if (counts != m_serverCounts) {
        m_serverCounts = counts;
        Q_EMIT serverCountsChanged();
    }
}

QString SyncConflictModel::serverCountsOf(const std::optional<Json> &status)
{
    // A key that is missing or not a number counts 0, as does a status that is absent or not an
    // object; {"item_count": 3} gives "0 workspaces, 0 groups, 3 items".
    auto count = [&status](const char *key) -> qint64 {
        if (!status || !status->is_object())
            return 0;
        const auto it = status->find(key);
        return it != status->end() && it->is_number() ? it->get<qint64>() : 0;
    };
    return QStringLiteral("%1 workspaces, %2 groups, %3 items")
        .arg(count("workspace_count"))
        .arg(count("group_count"))
        .arg(count("item_count"));
}

void SyncConflictModel::choose(int resolution)
{
    if (resolution != int(SyncResolution::pullFromServer) &&
        resolution != int(SyncResolution::pushToServer) && resolution != int(SyncResolution::combine))
        return;
    // The holder is copied first: closing may destroy the dialog and this model with it.
    const auto resolve = m_holder.resolve;
    Q_EMIT closeRequested();
    if (resolve)
        resolve(SyncResolution(resolution));
}
