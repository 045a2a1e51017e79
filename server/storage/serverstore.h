#pragma once

#include "server/records.h"

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace syncserver {

struct AccountRow {
    qint64 id = 0;
    std::string email;    // as registered
    std::string emailKey; // trimmed and lower-cased: what makes an address unique
    std::string fullName;
    std::string passwordHash;
    bool superadmin = false;
};

struct TokenRow {
    qint64 accountId = 0;
    qint64 expiresAt = 0; // milliseconds since the epoch
};

// One record as the server keeps it. A tombstone keeps its sync id and revision; its data is empty.
struct RecordRow {
    RecordKind kind = RecordKind::workspace;
    std::string syncId;
    qint64 revision = 0; // the account revision that last changed it
    bool deleted = false;
    std::string fingerprint; // recordFingerprint of data
    RecordLinks links;
    QByteArray data; // the cleaned data map, MessagePack
};

struct RecordCounts {
    qint64 workspaces = 0;
    qint64 groups = 0;
    qint64 items = 0;
    qint64 openStates = 0;

    void set(RecordKind kind, qint64 count)
    {
        switch (kind) {
        case RecordKind::workspace:
            workspaces = count;
            break;
        case RecordKind::group:
            groups = count;
            break;
        case RecordKind::item:
            items = count;
            break;
        case RecordKind::openState:
            openStates = count;
            break;
        }
    }
};

// One connection to the server's database. A session is used by one thread at a time; the sync
// rules work on it and know nothing of the database behind it. Every method raises on failure.
class StoreSession
{
public:
    virtual ~StoreSession() = default;

    // Runs fn as one transaction: committed when fn returns, rolled back when it throws.
    virtual void transaction(const std::function<void()> &fn) = 0;

    // Accounts.
    virtual std::optional<AccountRow> accountByEmail(const std::string &emailKey) = 0;
    virtual std::optional<AccountRow> account(qint64 id) = 0;
    // The new account's id, or nothing when the address is taken.
    virtual std::optional<qint64> insertAccount(const AccountRow &row) = 0;
    virtual void setPasswordHash(qint64 accountId, const std::string &hash) = 0;
    // False when no account has that address.
    virtual bool setSuperadmin(const std::string &emailKey, bool superadmin) = 0;

    // Sign-in tokens, by the digest of the token (the token itself is never stored).
    virtual void insertToken(const QByteArray &digest, qint64 accountId, qint64 expiresAt) = 0;
    virtual std::optional<TokenRow> token(const QByteArray &digest) = 0;
    virtual void setTokenExpiry(const QByteArray &digest, qint64 expiresAt) = 0;
    virtual void deleteExpiredTokens(qint64 now) = 0;

    // Synced records; called inside a transaction. lockAccount holds the account against every other
    // writer until the transaction ends and returns its revision.
    virtual qint64 lockAccount(qint64 accountId) = 0;
    virtual void setRevision(qint64 accountId, qint64 revision) = 0;
    virtual std::optional<RecordRow> record(qint64 accountId, RecordKind kind, const std::string &syncId) = 0;
    virtual std::vector<RecordRow> records(qint64 accountId, RecordKind kind) = 0;
    // Live records of `kind` whose workspace link (or parent link) names `target`.
    virtual std::vector<RecordRow> recordsLinkedTo(qint64 accountId, RecordKind kind, bool byParent,
                                                   const std::string &target) = 0;
    virtual void putRecord(qint64 accountId, const RecordRow &row) = 0;
    virtual RecordCounts liveCounts(qint64 accountId) = 0;

    // Tells other server copies sharing the store that the account changed; after the commit.
    virtual void announceChange(qint64 accountId, const std::string &marker)
    {
        Q_UNUSED(accountId);
        Q_UNUSED(marker);
    }
};

// Changes announced by other server copies, delivered on the event loop of the thread that opened it.
class ChangeFeed
{
public:
    virtual ~ChangeFeed() = default;
    std::function<void(qint64 accountId, const std::string &marker)> onChange;
};

// Where the data lives: makes sessions and brings the schema up to date.
class StoreBackend
{
public:
    virtual ~StoreBackend() = default;

    // Creates or migrates the schema; raises when it cannot, or when the database is newer than
    // this build.
    virtual void migrate() = 0;
    [[nodiscard]] virtual std::unique_ptr<StoreSession> openSession() = 0;
    // How many sessions may work at once.
    [[nodiscard]] virtual int maxSessions() const = 0;
    // Null when no other server copy can share the store.
    [[nodiscard]] virtual std::unique_ptr<ChangeFeed> openChangeFeed() { return nullptr; }
};

} // namespace syncserver
