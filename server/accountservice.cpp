/*
 * Handles registration, sign-in and token checks as coroutines that alternate between plain input
 * checks, Argon2id work on the service's own two-thread pool through hashing, and store work
 * through Storage::run. Rate limiters are consulted before any costly step: registrations and
 * attempts per address, failed sign-ins per normalized email. A watch is taken from m_lifetime
 * before the first suspension and checked after each resumption. Only a token's digest reaches the
 * store, and authenticate moves a token's expiry forward on use.
 */
#include "server/accountservice.h"

#include "server/protocol.h"
#include "server/storage/storage.h"

#include <QDateTime>

namespace syncserver {

namespace {

// Counted in QString UTF-16 units, after trimming.
constexpr qsizetype maxEmailLength = 254;
constexpr qsizetype minPasswordLength = 8;
// Counted in UTF-8 bytes, and bounds the input handed to Argon2id.
constexpr qsizetype maxPasswordBytes = 1024;
constexpr qsizetype maxNameLength = 255;
// A token's expiry moves forward with use, but is written at most once an hour.
constexpr qint64 expiryRefreshMs = 3600 * 1000;

ProtocolError invalidInput(const char *message)
{
    return ProtocolError(ErrorCode::invalid, QString::fromLatin1(message));
}

QString checkedEmail(const Json &data)
{
    const QString email = QString::fromStdString(requiredText(data, "email")).trimmed();
    const qsizetype at = email.indexOf(u'@');
    // Rejects an address whose first '@' is first or last, or that has a space or more than 254
    // units: "a@b" passes, while "@b" and "a@" fail.
    if (email.size() > maxEmailLength || at <= 0 || at == email.size() - 1 || email.contains(u' '))
        throw invalidInput("Email address is not valid");
    return email;
}

QByteArray checkedPassword(const Json &data)
{
    const std::string &password = requiredText(data, "password");
    if (qsizetype(password.size()) > maxPasswordBytes)
        throw invalidInput("Password is too long");
    return QByteArray::fromStdString(password);
}

Json userMap(const AccountRow &account)
{
    return Json{
        {"email", account.email}, {"full_name", account.fullName}, {"superadmin", account.superadmin}};
}

} // namespace

AccountService::AccountService(Storage &storage, AccountSettings settings, Clock clock)
    : m_storage(storage)
    , m_settings(settings)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
    , m_loginsByAddress(settings.loginAttemptsPerAddress, settings.addressWindowMs)
    , m_failuresByAccount(settings.failedLoginsPerAccount, settings.accountWindowMs)
    , m_registrationsByAddress(settings.registrationsPerAddress, settings.registrationWindowMs)
{
    // Each hash takes tens of megabytes; two at a time bounds what a burst of sign-ins can take.
    m_hashPool.setMaxThreadCount(2);
}

std::string AccountService::emailKey(const QString &email)
{
    return email.trimmed().toLower().toStdString();
}

template<typename Fn>
auto AccountService::hashing(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>
{
    using Result = std::invoke_result_t<Fn &>;
    // Shared because the lambda runs on a pool thread; both sides hold them until each is done.
    auto result = std::make_shared<std::optional<Result>>();
    auto failure = std::make_shared<std::exception_ptr>();
    QFuture<void> done = QtConcurrent::run(&m_hashPool, [fn = std::move(fn), result, failure]() mutable {
        try {
            // An exception is caught on the pool thread and rethrown below in the coroutine, so a
            // failure such as hashPassword's out-of-memory error reaches the caller.
            result->emplace(fn());
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    co_await done;
    if (*failure)
        std::rethrow_exception(*failure);
    // When no exception was stored, the lambda emplaced a result, so it is safe to dereference
    // here.
    co_return std::move(**result);
}

QCoro::Task<Json> AccountService::registerAccount(QString address, Json data)
{
    // Counted before any input check, so invalid requests use up the allowance too.
    if (!m_registrationsByAddress.take(address, m_clock()))
        throw ProtocolError(ErrorCode::tooManyRequests,
                            QStringLiteral("Too many registrations from this address; try again later"));
    AccountRow account;
    const QString email = checkedEmail(data);
    account.email = email.toStdString();
    account.emailKey = emailKey(email);
    const QByteArray password = checkedPassword(data);
    // The minimum is counted in decoded characters and the maximum in bytes: eight two-byte
    // characters (16 bytes) pass both.
    if (QString::fromUtf8(password).size() < minPasswordLength)
        throw invalidInput("Password must be at least 8 characters long");
    const QString fullName = QString::fromStdString(requiredText(data, "full_name")).trimmed();
    if (fullName.size() > maxNameLength)
        throw invalidInput("Full name is too long");
    account.fullName = fullName.toStdString();

    const Lifetime::Watch alive = m_lifetime.watch();
    auto hashed = hashing([password, cost = m_settings.hashCost] { return hashPassword(password, cost); });
    account.passwordHash = co_await std::move(hashed);
    alive.check();

    const std::string token = newToken();
    const qint64 expiresAt = m_clock() + m_settings.tokenLifetimeMs;
    // The account and its first token are inserted in one transaction; an empty id is taken as an
    // existing account, and then no token is inserted.
    auto inserted = m_storage.run([account, digest = tokenDigest(token), expiresAt](StoreSession &session) {
        std::optional<qint64> id;
        session.transaction([&] {
            id = session.insertAccount(account);
            if (id)
                session.insertToken(digest, *id, expiresAt);
        });
        return id;
    });
    const std::optional<qint64> id = co_await std::move(inserted);
    alive.check();
    if (!id)
        throw ProtocolError(ErrorCode::conflict,
                            QStringLiteral("An account with this email address already exists"));
    co_return Json{{"token", token}, {"user", userMap(account)}};
}

QCoro::Task<Json> AccountService::login(QString address, Json data)
{
    // The same error for both limits, so a client cannot tell which one it hit.
    const ProtocolError tooMany(ErrorCode::tooManyRequests,
                                QStringLiteral("Too many sign-in attempts; try again later"));
    if (!m_loginsByAddress.take(address, m_clock()))
        throw tooMany;
    const QString email = QString::fromStdString(requiredText(data, "email"));
    // Only the length is checked at sign-in, bounding the keys the per-account limiter keeps.
    if (email.size() > maxEmailLength)
        throw invalidInput("Email address is not valid"); // before it becomes a rate limit key
    const std::string key = emailKey(email);
    const QString accountKey = QString::fromStdString(key);
    // allows only looks at the count; failures are added below, only when the password check
    // fails.
    if (!m_failuresByAccount.allows(accountKey, m_clock()))
        throw tooMany;
    const QByteArray password = checkedPassword(data);

    const Lifetime::Watch alive = m_lifetime.watch();
    auto found = m_storage.run([key](StoreSession &session) { return session.accountByEmail(key); });
    const std::optional<AccountRow> account = co_await std::move(found);
    alive.check();
    // An unknown account is verified against the decoy hash, so it takes about as long to refuse
    // as a wrong password.
    const std::string hash = account ? account->passwordHash : decoyHash(m_settings.hashCost);
    auto verified = hashing([hash, password] { return verifyPassword(hash, password); });
    const bool matches = co_await std::move(verified);
    alive.check();
    if (!account || !matches) {
        // Recorded for unknown accounts too, under the given key.
        m_failuresByAccount.record(accountKey, m_clock());
        throw ProtocolError(ErrorCode::forbidden, QStringLiteral("Invalid email or password"));
    }
    m_failuresByAccount.forget(accountKey);

    std::optional<std::string> rehashed;
    // Set when the configured cost changed; the new hash is written in the same transaction as the
    // token.
    if (needsRehash(account->passwordHash, m_settings.hashCost)) {
        auto hashed =
            hashing([password, cost = m_settings.hashCost] { return hashPassword(password, cost); });
        rehashed = co_await std::move(hashed);
        alive.check();
    }
    const std::string token = newToken();
    const qint64 now = m_clock();
    auto stored =
        m_storage.run([id = account->id, digest = tokenDigest(token),
                       expiresAt = now + m_settings.tokenLifetimeMs, now, rehashed](StoreSession &session) {
            session.transaction([&] {
                // Expired tokens of every account are pruned on each sign-in.
                session.deleteExpiredTokens(now);
                session.insertToken(digest, id, expiresAt);
                if (rehashed)
                    session.setPasswordHash(id, *rehashed);
            });
        });
    co_await std::move(stored);
    alive.check();
    co_return Json{{"token", token}, {"user", userMap(*account)}};
}

QCoro::Task<qint64> AccountService::authenticate(std::string token)
{
    if (token.empty())
        throw ProtocolError(ErrorCode::unauthorized, QStringLiteral("Missing sign-in token"));
    const qint64 now = m_clock();
    const Lifetime::Watch alive = m_lifetime.watch();
    auto checked = m_storage.run([digest = tokenDigest(token), now, lifetime = m_settings.tokenLifetimeMs](
                                     StoreSession &session) -> std::optional<TokenRow> {
        std::optional<TokenRow> row = session.token(digest);
        // Only a live token whose expiry lags a full lifetime by more than an hour is rewritten.
        // With 30 days and one hour: used 30 minutes after its last refresh, expiry is
        // now+30d−30min, not below now+30d−1h, so no write; two hours later it is below, so it
        // becomes now+30d.
        if (row && row->expiresAt > now && row->expiresAt < now + lifetime - expiryRefreshMs)
            session.setTokenExpiry(digest, now + lifetime);
        return row;
    });
    const std::optional<TokenRow> row = co_await std::move(checked);
    alive.check();
    if (!row)
        throw ProtocolError(ErrorCode::unauthorized, QStringLiteral("Unknown sign-in token"));
    // The row has its expiry as read, before any refresh; a refreshed token was live then, so this
    // only refuses one already expired.
    if (row->expiresAt <= now)
        throw ProtocolError(ErrorCode::unauthorized, QStringLiteral("Sign-in token expired"));
    co_return row->accountId;
}

} // namespace syncserver
