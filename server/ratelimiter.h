#pragma once

#include <QHash>
#include <QString>
#include <deque>

namespace syncserver {

// Counts events per key in a sliding window: at most `limit` events within `windowMs`. Keeps at most
// `maxKeys` keys; when that many are busy it refuses new keys rather than forget old ones, so that
// flooding it with fresh keys cannot wipe a key's record.
class RateLimiter
{
public:
    RateLimiter(int limit, qint64 windowMs, qsizetype maxKeys = 100000);

    // True when another event for key is allowed now (nothing is recorded).
    [[nodiscard]] bool allows(const QString &key, qint64 nowMs);
    void record(const QString &key, qint64 nowMs);
    // allows() then record(): true when the event was allowed and counted.
    bool take(const QString &key, qint64 nowMs);
    void forget(const QString &key);

private:
    void dropExpired(std::deque<qint64> &events, qint64 nowMs) const;
    void sweep(qint64 nowMs);

    int m_limit;
    qint64 m_windowMs;
    qsizetype m_maxKeys;
    QHash<QString, std::deque<qint64>> m_events;
};

} // namespace syncserver
