#pragma once

#include "server/lifetime.h"
#include "server/syncrules.h"

#include <QCoroTask>
#include <memory>
#include <vector>

namespace syncserver {

class Storage;

// Stores single changes, those that arrive while the store is busy together in one transaction: a
// durable commit costs a disk flush, and one flush for many changes is what lets many devices push at
// once. Changes of one account keep their order. When a shared commit fails, each change is tried
// on its own, so only the one at fault fails.
class PushBatcher
{
public:
    explicit PushBatcher(Storage &storage);
    // Changes still waiting for their turn are answered with ServerGone; the batch in the store
    // finishes there.
    ~PushBatcher();
    PushBatcher(const PushBatcher &) = delete;
    PushBatcher &operator=(const PushBatcher &) = delete;

    QCoro::Task<SyncOutcome> apply(qint64 accountId, Change change);

private:
    struct Pending;
    QCoro::Task<> drain();

    Storage &m_storage;
    std::vector<std::shared_ptr<Pending>> m_waiting;
    bool m_draining = false;
    Lifetime m_lifetime;
};

} // namespace syncserver
