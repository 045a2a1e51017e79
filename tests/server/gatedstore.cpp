/*
 * Wraps a store backend so that a test can stop a worker thread inside one chosen session call.
 * gatedBackend wraps the real backend, and every session it opens is a GatedSession. That session
 * calls StoreGate::pass before transaction, accountByEmail and token, and forwards every other
 * call straight to the real session. A test first arms the gate with one of those call names. It
 * then waits in waitUntilHeld until a worker reaches that call, acts while the worker is blocked,
 * and calls release to let the worker go on into the real call. The m_held semaphore carries the
 * worker's arrival to the test, and m_released carries the test's go-ahead back to the worker.
 */
#include "gatedstore.h"

#include <QTest>

using namespace syncserver;

void StoreGate::arm(std::string call)
{
    // The name is stored before the flag is raised, because pass reads the flag first and compares
    // the name only after that.
    m_call = std::move(call);
    m_armed = true;
}

bool StoreGate::waitUntilHeld(int timeoutMs)
{
    // qWaitFor keeps calling the lambda, turning events in between, until it returns true or the
    // time runs out. tryAcquire takes the single permit that pass released, so each successful
    // wait uses up one held worker.
    return QTest::qWaitFor([this] { return m_held.tryAcquire(); }, timeoutMs);
}

void StoreGate::pass(const char *call)
{
    // The first two checks are cheap filters. The exchange makes only one worker claim an armed
    // gate, even if several reach the named call together. That worker also disarms the gate, so
    // each arm holds one call at most, and arm must be called again to hold another.
    if (!m_armed || m_call != call || !m_armed.exchange(false))
        return;
    // The arrival is signalled first and the worker blocks after that. The worker stays in the
    // store until the test calls release, and the real call has not started yet.
    m_held.release();
    m_released.acquire();
}

namespace {

// Session that consults the gate on three calls and otherwise only forwards to the session it
// owns.
class GatedSession : public StoreSession
{
public:
    GatedSession(std::unique_ptr<StoreSession> inner, StoreGate &gate)
        : m_inner(std::move(inner))
        , m_gate(gate)
    {}

    void transaction(const std::function<void()> &fn) override
    {
        // The gate is passed before the inner transaction starts, so a held worker has not yet run
        // fn.
        m_gate.pass("transaction");
        m_inner->transaction(fn);
    }
    std::optional<AccountRow> accountByEmail(const std::string &emailKey) override
    {
        m_gate.pass("accountByEmail");
        return m_inner->accountByEmail(emailKey);
    }
    std::optional<AccountRow> account(qint64 id) override { return m_inner->account(id); }
    std::optional<qint64> insertAccount(const AccountRow &row) override
    {
        return m_inner->insertAccount(row);
    }
    void setPasswordHash(qint64 accountId, const std::string &hash) override
    {
        m_inner->setPasswordHash(accountId, hash);
    }
    bool setSuperadmin(const std::string &emailKey, bool superadmin) override
    {
        return m_inner->setSuperadmin(emailKey, superadmin);
    }
    void insertToken(const QByteArray &digest, qint64 accountId, qint64 expiresAt) override
    {
        m_inner->insertToken(digest, accountId, expiresAt);
    }
    std::optional<TokenRow> token(const QByteArray &digest) override
    {
        m_gate.pass("token");
        return m_inner->token(digest);
    }
    void setTokenExpiry(const QByteArray &digest, qint64 expiresAt) override
    {
        m_inner->setTokenExpiry(digest, expiresAt);
    }
    void deleteExpiredTokens(qint64 now) override { m_inner->deleteExpiredTokens(now); }
    qint64 lockAccount(qint64 accountId) override { return m_inner->lockAccount(accountId); }
    void setRevision(qint64 accountId, qint64 revision) override
    {
        m_inner->setRevision(accountId, revision);
    }
    std::optional<RecordRow> record(qint64 accountId, RecordKind kind, const std::string &syncId) override
    {
        return m_inner->record(accountId, kind, syncId);
    }
    std::vector<RecordRow> records(qint64 accountId, RecordKind kind) override
    {
        return m_inner->records(accountId, kind);
    }
    std::vector<RecordRow> recordsLinkedTo(qint64 accountId, RecordKind kind, bool byParent,
                                           const std::string &target) override
    {
        return m_inner->recordsLinkedTo(accountId, kind, byParent, target);
    }
    void putRecord(qint64 accountId, const RecordRow &row) override { m_inner->putRecord(accountId, row); }
    RecordCounts liveCounts(qint64 accountId) override { return m_inner->liveCounts(accountId); }
    void announceChange(qint64 accountId, const std::string &marker) override
    {
        m_inner->announceChange(accountId, marker);
    }

private:
    std::unique_ptr<StoreSession> m_inner;
    // Held by reference, so the gate must outlive every session opened through the backend.
    StoreGate &m_gate;
};

// Backend wrapper whose only change is that each opened session is wrapped in a GatedSession
// sharing the same gate.
class GatedBackend : public StoreBackend
{
public:
    GatedBackend(std::unique_ptr<StoreBackend> inner, StoreGate &gate)
        : m_inner(std::move(inner))
        , m_gate(gate)
    {}

    void migrate() override { m_inner->migrate(); }
    std::unique_ptr<StoreSession> openSession() override
    {
        return std::make_unique<GatedSession>(m_inner->openSession(), m_gate);
    }
    [[nodiscard]] int maxSessions() const override { return m_inner->maxSessions(); }
    [[nodiscard]] std::unique_ptr<ChangeFeed> openChangeFeed() override { return m_inner->openChangeFeed(); }

private:
    std::unique_ptr<StoreBackend> m_inner;
    StoreGate &m_gate;
};

} // namespace

// Takes ownership of the real backend. The gate is only referenced, so the caller keeps it alive
// for as long as the returned backend and its sessions exist.
std::unique_ptr<StoreBackend> gatedBackend(std::unique_ptr<StoreBackend> inner, StoreGate &gate)
{
    return std::make_unique<GatedBackend>(std::move(inner), gate);
}
