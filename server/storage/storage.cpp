#include "server/storage/storage.h"

namespace syncserver {

Storage::Storage(std::unique_ptr<StoreBackend> backend)
    : m_backend(std::move(backend))
{
    m_pool.setMaxThreadCount(m_backend->maxSessions());
    m_pool.setExpiryTimeout(-1); // threads, and so their sessions, live as long as the pool
}

Storage::~Storage()
{
    m_pool.waitForDone();
    m_sessions.clear();
}

StoreSession &Storage::sessionOfThisThread()
{
    const std::lock_guard lock(m_mutex);
    auto &session = m_sessions[std::this_thread::get_id()];
    if (!session)
        session = m_backend->openSession();
    return *session;
}

} // namespace syncserver
