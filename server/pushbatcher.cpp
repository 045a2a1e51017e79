/*
 * Stores changes in batches. apply queues each change as a shared Pending and waits for it to
 * complete. The first call made while no drain is running starts drain. drain takes up to 256
 * pending changes at a time, sorts them by account, and runs them on the store as one transaction.
 * The store thread fills each Pending's outcome or error, and the main thread completes the whole
 * batch once the store job ends. If the shared transaction throws, every change in the batch is
 * applied again on its own, so only the failing ones get an error.
 */
#include "server/pushbatcher.h"

#include "common/detach.h"
#include "server/serverlog.h"
#include "server/storage/storage.h"
#include "sync/completion.h"

#include <algorithm>

namespace syncserver {

namespace {

// For example, 600 waiting changes go to the store as batches of 256, 256 and 88.
constexpr std::size_t maxBatch = 256;

} // namespace

struct PushBatcher::Pending {
    qint64 accountId = 0;
    Change change;
    Completion done;
    // Written on the store's thread while the main thread waits, read after.
    std::optional<SyncOutcome> outcome;
    std::exception_ptr error;
};

PushBatcher::PushBatcher(Storage &storage)
    : m_storage(storage)
{}

PushBatcher::~PushBatcher()
{
    // Only changes still in the queue are completed here. A batch already in the store is kept
    // alive by the job's copy of its shared Pendings, and drain completes it.
    for (const auto &pending : m_waiting) {
        pending->error = std::make_exception_ptr(ServerGone{});
        pending->done.complete();
    }
}

QCoro::Task<SyncOutcome> PushBatcher::apply(qint64 accountId, Change change)
{
    auto pending = std::make_shared<Pending>();
    pending->accountId = accountId;
    pending->change = std::move(change);
    m_waiting.push_back(pending);
    // m_draining keeps a single drain running; later calls only append, and the running drain
    // picks them up in its loop.
    if (!m_draining)
        detach(drain(), "Storing changes", lcServer);
    co_await pending->done.wait();
    if (pending->error)
        std::rethrow_exception(pending->error);
    // Reached only without an error, and in that case the store job has set outcome.
    co_return std::move(*pending->outcome);
}

QCoro::Task<> PushBatcher::drain()
{
    m_draining = true;
    // Taken before the first co_await, so that drain can tell afterwards whether the batcher still
    // exists.
    const Lifetime::Watch alive = m_lifetime.watch();
    while (!m_waiting.empty()) {
        const std::size_t count = std::min(m_waiting.size(), maxBatch);
        std::vector<std::shared_ptr<Pending>> batch(m_waiting.begin(),
                                                    m_waiting.begin() + std::ptrdiff_t(count));
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + std::ptrdiff_t(count));
        // By account, so that copies sharing a PostgreSQL database take account locks in one order.
        std::stable_sort(batch.begin(), batch.end(),
                         [](const auto &a, const auto &b) { return a->accountId < b->accountId; });
        // The batch is captured by value, so the job holds the shared Pendings however long it
        // runs.
        auto stored = m_storage.run([batch](StoreSession &session) {
            try {
                session.transaction([&] {
                    for (const auto &pending : batch)
                        pending->outcome =
                            applyChangeInTransaction(session, pending->accountId, pending->change);
                });
            } catch (...) {
                // Each change gets its own applyChange call: those that succeed are stored, and
                // only those that throw carry an error.
                for (const auto &pending : batch) {
                    try {
                        pending->outcome = applyChange(session, pending->accountId, pending->change);
                    } catch (...) {
                        pending->outcome.reset();
                        pending->error = std::current_exception();
                    }
                }
            }
            // Only changes that produced an outcome marked changed are announced.
            for (const auto &pending : batch) {
                if (pending->outcome && pending->outcome->changed)
                    session.announceChange(pending->accountId, pending->outcome->marker);
            }
        });
        try {
            co_await std::move(stored);
        } catch (...) {
            for (const auto &pending : batch)
                pending->error = std::current_exception();
        }
        for (const auto &pending : batch)
            pending->done.complete();
        // Checked after completing the batch, which is local. Once the batcher is gone, members
        // such as m_waiting and m_draining must not be touched.
        if (alive.gone())
            co_return;
    }
    m_draining = false;
}

} // namespace syncserver
