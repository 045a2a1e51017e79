#pragma once

#include "common/json.h"
#include "server/credentials.h"
#include "server/lifetime.h"
#include "server/ratelimiter.h"

#include <QCoroTask>
#include <QString>
#include <QThreadPool>
#include <functional>

namespace syncserver {

class Storage;

// Milliseconds since the epoch; injectable so tests can move time.
using Clock = std::function<qint64()>;

struct AccountSettings {
    HashCost hashCost = HashCost::interactive();
    qint64 tokenLifetimeMs = 30LL * 24 * 3600 * 1000; // counted from the token's last use
    int loginAttemptsPerAddress = 30;
    qint64 addressWindowMs = 10 * 60 * 1000;
    int failedLoginsPerAccount = 10;
    qint64 accountWindowMs = 15 * 60 * 1000;
    int registrationsPerAddress = 10;
    qint64 registrationWindowMs = 60 * 60 * 1000;
};

// Registration, sign-in and token checks. Passwords are hashed with Argon2id on a small pool of its
// own, so hashing never holds up the event loop or the store.
class AccountService
{
public:
    AccountService(Storage &storage, AccountSettings settings, Clock clock = {});

    // "register": { "email", "password", "full_name" } -> { "token", "user" }.
    QCoro::Task<Json> registerAccount(QString address, Json data);
    // "login": { "email", "password" } -> { "token", "user" }.
    QCoro::Task<Json> login(QString address, Json data);
    // The account that owns the token; ProtocolError -401 for a missing, unknown or expired one.
    QCoro::Task<qint64> authenticate(std::string token);

    // "email" as compared: trimmed and lower-cased.
    [[nodiscard]] static std::string emailKey(const QString &email);

private:
    template<typename Fn>
    auto hashing(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>;

    Storage &m_storage;
    AccountSettings m_settings;
    Clock m_clock;
    RateLimiter m_loginsByAddress;
    RateLimiter m_failuresByAccount;
    RateLimiter m_registrationsByAddress;
    QThreadPool m_hashPool;
    Lifetime m_lifetime;
};

} // namespace syncserver
