/*
 * Keeps, for each key, a deque of event times with the oldest first, capped at limit entries.
 * allows counts what is left after dropping times older than the window, and record appends the
 * new time. A new key is refused once maxKeys keys exist and a sweep frees none of them.
 */
#include "server/ratelimiter.h"

namespace syncserver {

RateLimiter::RateLimiter(int limit, qint64 windowMs, qsizetype maxKeys)
    : m_limit(limit)
    , m_windowMs(windowMs)
    , m_maxKeys(maxKeys)
{}

bool RateLimiter::allows(const QString &key, qint64 nowMs)
{
    const auto found = m_events.find(key);
    if (found == m_events.end()) {
        if (m_events.size() >= m_maxKeys)
            sweep(nowMs);
        // A new key is allowed only if a slot is left for it; a limit of 0 or less refuses every
        // event.
        return m_events.size() < m_maxKeys && m_limit > 0;
    }
    dropExpired(*found, nowMs);
    return std::ssize(*found) < m_limit;
}

void RateLimiter::record(const QString &key, qint64 nowMs)
{
    auto found = m_events.find(key);
    if (found == m_events.end()) {
        if (m_events.size() >= m_maxKeys)
            sweep(nowMs);
        if (m_events.size() >= m_maxKeys)
            return;
        found = m_events.insert(key, {});
    }
    dropExpired(*found, nowMs);
    found->push_back(nowMs);
    // Trimming to limit keeps each deque bounded even when record is called without allows.
    while (std::ssize(*found) > m_limit)
        found->pop_front();
}

bool RateLimiter::take(const QString &key, qint64 nowMs)
{
    if (!allows(key, nowMs))
        return false;
    record(key, nowMs);
    return true;
}

void RateLimiter::forget(const QString &key)
{
    m_events.remove(key);
}

void RateLimiter::dropExpired(std::deque<qint64> &events, qint64 nowMs) const
{
    // An event exactly windowMs old has expired: with windowMs 1000, an event at 5000 no longer
    // counts at 6000.
    while (!events.empty() && events.front() <= nowMs - m_windowMs)
        events.pop_front();
}

void RateLimiter::sweep(qint64 nowMs)
{
    for (auto it = m_events.begin(); it != m_events.end();) {
        dropExpired(*it, nowMs);
        it = it->empty() ? m_events.erase(it) : std::next(it);
    }
}

} // namespace syncserver
