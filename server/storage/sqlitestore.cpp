#include "server/storage/sqlitestore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <SQLiteCpp/SQLiteCpp.h>

#include <unordered_map>

namespace syncserver {

namespace {

// Migration steps: entry i brings a file from version i to i + 1, inside one transaction.
const std::vector<const char *> &migrations()
{
    // Records are keyed by account, kind and sync id, and a deleted record stays as a row with
    // deleted = 1. The two partial indexes cover only rows with deleted = 0, which matches the
    // filters in recordsLinkedTo. Tokens and records cascade away with their account only while
    // foreign keys are on.
    static const std::vector<const char *> steps{
        R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  full_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  superadmin INTEGER NOT NULL DEFAULT 0 CHECK (superadmin IN (0, 1)),
  revision INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  digest BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX tokens_by_expiry ON tokens (expires_at);
CREATE TABLE records (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  kind INTEGER NOT NULL,
  sync_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  deleted INTEGER NOT NULL CHECK (deleted IN (0, 1)),
  fingerprint BLOB NOT NULL,
  workspace_ref TEXT NOT NULL,
  parent_ref TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (account_id, kind, sync_id)
) WITHOUT ROWID;
CREATE INDEX records_by_workspace ON records (account_id, kind, workspace_ref) WHERE deleted = 0;
CREATE INDEX records_by_parent ON records (account_id, kind, parent_ref) WHERE deleted = 0;
)sql",
    };
    return steps;
}

std::unique_ptr<SQLite::Database> openFile(const QString &path)
{
    const QFileInfo info(path);
    // Creates any missing parent directories, because SQLite creates the file itself but not the
    // folders above it.
    QDir().mkpath(info.absolutePath());
    auto db =
        std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Another connection holding the lock, such as a migration or another session, makes this one
    // wait up to 5000 ms before a busy error is raised.
    db->setBusyTimeout(5000);
    db->exec("PRAGMA journal_mode = WAL");
    // An answered change must survive a power cut: devices forget what the server has confirmed.
    db->exec("PRAGMA synchronous = FULL");
    // SQLite enforces foreign keys per connection and leaves them off by default, so without this
    // the ON DELETE CASCADE clauses would do nothing.
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}

std::string textColumn(SQLite::Statement &query, int index)
{
    return query.getColumn(index).getString();
}

// Copies the blob out of the statement, since the column's memory is only valid until the
// statement steps or resets. A zero-length blob yields an empty array.
QByteArray blobColumn(SQLite::Statement &query, int index)
{
    const SQLite::Column column = query.getColumn(index);
    return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
}

class SqliteSession : public StoreSession
{
public:
    explicit SqliteSession(const QString &path)
        : m_db(openFile(path))
    {}

    // Must not be nested: calling transaction again inside fn makes BEGIN fail, because SQLite has
    // no nested BEGIN. Callers that batch changes use the in-transaction variants instead.
    void transaction(const std::function<void()> &fn) override
    {
        // IMMEDIATE takes the write lock at once, so a read-then-write never meets another writer.
        m_db->exec("BEGIN IMMEDIATE");
        try {
            fn();
            m_db->exec("COMMIT");
        } catch (...) {
            m_db->exec("ROLLBACK");
            throw;
        }
    }

    std::optional<AccountRow> accountByEmail(const std::string &emailKey) override
    {
        SQLite::Statement &query =
            prepared("SELECT id, email, email_key, full_name, password_hash, superadmin "
                     "FROM accounts WHERE email_key = ?");
        query.bind(1, emailKey);
        return readAccount(query);
    }

    std::optional<AccountRow> account(qint64 id) override
    {
        SQLite::Statement &query =
            prepared("SELECT id, email, email_key, full_name, password_hash, superadmin "
                     "FROM accounts WHERE id = ?");
        query.bind(1, int64_t(id));
        return readAccount(query);
    }

    // Returns nothing when email_key is already taken. ON CONFLICT DO NOTHING makes exec() report
    // 0 changed rows instead of throwing a constraint error. created_at is stored as milliseconds
    // since the epoch.
    std::optional<qint64> insertAccount(const AccountRow &row) override
    {
        SQLite::Statement &query = prepared(
            "INSERT INTO accounts (email, email_key, full_name, password_hash, superadmin, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (email_key) DO NOTHING");
        query.bind(1, row.email);
        query.bind(2, row.emailKey);
        query.bind(3, row.fullName);
        query.bind(4, row.passwordHash);
        query.bind(5, row.superadmin ? 1 : 0);
        query.bind(6, int64_t(QDateTime::currentMSecsSinceEpoch()));
        if (query.exec() == 0)
            return std::nullopt;
        // Only reached after a row was actually inserted, so this rowid is the new account's id.
        return m_db->getLastInsertRowid();
    }

    void setPasswordHash(qint64 accountId, const std::string &hash) override
    {
        SQLite::Statement &query = prepared("UPDATE accounts SET password_hash = ? WHERE id = ?");
        query.bind(1, hash);
        query.bind(2, int64_t(accountId));
        query.exec();
    }

    // Returns false when no account has that email key.
    bool setSuperadmin(const std::string &emailKey, bool superadmin) override
    {
        SQLite::Statement &query = prepared("UPDATE accounts SET superadmin = ? WHERE email_key = ?");
        query.bind(1, superadmin ? 1 : 0);
        query.bind(2, emailKey);
        return query.exec() > 0;
    }

    void insertToken(const QByteArray &digest, qint64 accountId, qint64 expiresAt) override
    {
        SQLite::Statement &query =
            prepared("INSERT INTO tokens (digest, account_id, expires_at) VALUES (?, ?, ?)");
        // Passing a pointer and size binds the digest as a BLOB, which is how the digest primary
        // key is stored and looked up.
        query.bind(1, digest.constData(), int(digest.size()));
        query.bind(2, int64_t(accountId));
        query.bind(3, int64_t(expiresAt));
        query.exec();
    }

    std::optional<TokenRow> token(const QByteArray &digest) override
    {
        SQLite::Statement &query = prepared("SELECT account_id, expires_at FROM tokens WHERE digest = ?");
        query.bind(1, digest.constData(), int(digest.size()));
        if (!query.executeStep())
            return std::nullopt;
        return TokenRow{query.getColumn(0).getInt64(), query.getColumn(1).getInt64()};
    }

    void setTokenExpiry(const QByteArray &digest, qint64 expiresAt) override
    {
        SQLite::Statement &query = prepared("UPDATE tokens SET expires_at = ? WHERE digest = ?");
        query.bind(1, int64_t(expiresAt));
        query.bind(2, digest.constData(), int(digest.size()));
        query.exec();
    }

    // Uses <= so a token whose expiry equals now counts as expired. The tokens_by_expiry index
    // serves this range delete.
    void deleteExpiredTokens(qint64 now) override
    {
        SQLite::Statement &query = prepared("DELETE FROM tokens WHERE expires_at <= ?");
        query.bind(1, int64_t(now));
        query.exec();
    }

    // Returns the account's stored revision as the base for the caller's changes, and throws for
    // an unknown id so the surrounding transaction rolls back.
    qint64 lockAccount(qint64 accountId) override
    {
        // The transaction's write lock already covers the whole file.
        SQLite::Statement &query = prepared("SELECT revision FROM accounts WHERE id = ?");
        query.bind(1, int64_t(accountId));
        if (!query.executeStep())
            throw std::runtime_error("No account " + std::to_string(accountId));
        return query.getColumn(0).getInt64();
    }

    void setRevision(qint64 accountId, qint64 revision) override
    {
        SQLite::Statement &query = prepared("UPDATE accounts SET revision = ? WHERE id = ?");
        query.bind(1, int64_t(revision));
        query.bind(2, int64_t(accountId));
        query.exec();
    }

    // Returns tombstones too: the deleted flag is part of the row, not a filter.
    std::optional<RecordRow> record(qint64 accountId, RecordKind kind, const std::string &syncId) override
    {
        SQLite::Statement &query =
            prepared(std::string(recordColumns) + " WHERE account_id = ? AND kind = ? AND sync_id = ?");
        query.bind(1, int64_t(accountId));
        query.bind(2, storedKindNumber(kind));
        query.bind(3, syncId);
        if (!query.executeStep())
            return std::nullopt;
        return readRecord(query);
    }

    std::vector<RecordRow> records(qint64 accountId, RecordKind kind) override
    {
        SQLite::Statement &query =
            prepared(std::string(recordColumns) + " WHERE account_id = ? AND kind = ?");
        query.bind(1, int64_t(accountId));
        query.bind(2, storedKindNumber(kind));
        return readRecords(query);
    }

    std::vector<RecordRow> recordsLinkedTo(qint64 accountId, RecordKind kind, bool byParent,
                                           const std::string &target) override
    {
        SQLite::Statement &query =
            byParent ? prepared(std::string(recordColumns) +
                                " WHERE account_id = ? AND kind = ? AND parent_ref = ? AND deleted = 0")
                     : prepared(std::string(recordColumns) +
                                " WHERE account_id = ? AND kind = ? AND workspace_ref = ? AND deleted = 0");
        query.bind(1, int64_t(accountId));
        query.bind(2, storedKindNumber(kind));
        query.bind(3, target);
        return readRecords(query);
    }

    // Writes the whole row keyed by (account, kind, sync id), so an existing row, tombstone or
    // live, is fully replaced. Deleting a record is therefore a put with deleted set.
    void putRecord(qint64 accountId, const RecordRow &row) override
    {
        SQLite::Statement &query = prepared(
            "INSERT OR REPLACE INTO records (account_id, kind, sync_id, revision, deleted, fingerprint, "
            "workspace_ref, parent_ref, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        query.bind(1, int64_t(accountId));
        query.bind(2, storedKindNumber(row.kind));
        query.bind(3, row.syncId);
        query.bind(4, int64_t(row.revision));
        query.bind(5, row.deleted ? 1 : 0);
        query.bind(6, row.fingerprint.data(), int(row.fingerprint.size()));
        query.bind(7, row.links.workspace);
        query.bind(8, row.links.parent);
        query.bind(9, row.data.constData(), int(row.data.size()));
        query.exec();
    }

    // Each kind that has no live records produces no row, so counts.set is never called for it.
    RecordCounts liveCounts(qint64 accountId) override
    {
        SQLite::Statement &query =
            prepared("SELECT kind, COUNT(*) FROM records WHERE account_id = ? AND deleted = 0 GROUP BY kind");
        query.bind(1, int64_t(accountId));
        RecordCounts counts;
        while (query.executeStep())
            counts.set(recordKindFromStoredNumber(query.getColumn(0).getInt()),
                       query.getColumn(1).getInt64());
        return counts;
    }

private:
    // The column order here is the index order readRecord reads, from kind at 0 to data at 7; the
    // two must change together.
    static constexpr const char *recordColumns =
        "SELECT kind, sync_id, revision, deleted, fingerprint, workspace_ref, parent_ref, data FROM records";

    // Statements are prepared once per session and reset before each use.
    SQLite::Statement &prepared(const std::string &sql)
    {
        auto found = m_statements.find(sql);
        if (found == m_statements.end())
            found = m_statements.emplace(sql, std::make_unique<SQLite::Statement>(*m_db, sql)).first;
        SQLite::Statement &statement = *found->second;
        statement.reset();
        statement.clearBindings();
        return statement;
    }

    // Reads at most the first row; the statement stays open until its next use resets it.
    static std::optional<AccountRow> readAccount(SQLite::Statement &query)
    {
        if (!query.executeStep())
            return std::nullopt;
        AccountRow row;
        row.id = query.getColumn(0).getInt64();
        row.email = textColumn(query, 1);
        row.emailKey = textColumn(query, 2);
        row.fullName = textColumn(query, 3);
        row.passwordHash = textColumn(query, 4);
        row.superadmin = query.getColumn(5).getInt() != 0;
        return row;
    }

    static RecordRow readRecord(SQLite::Statement &query)
    {
        RecordRow row;
        row.kind = recordKindFromStoredNumber(query.getColumn(0).getInt());
        row.syncId = textColumn(query, 1);
        row.revision = query.getColumn(2).getInt64();
        row.deleted = query.getColumn(3).getInt() != 0;
        const QByteArray fingerprint = blobColumn(query, 4);
        row.fingerprint.assign(fingerprint.constData(), std::size_t(fingerprint.size()));
        row.links.workspace = textColumn(query, 5);
        row.links.parent = textColumn(query, 6);
        row.data = blobColumn(query, 7);
        return row;
    }

    static std::vector<RecordRow> readRecords(SQLite::Statement &query)
    {
        std::vector<RecordRow> rows;
        while (query.executeStep())
            rows.push_back(readRecord(query));
        return rows;
    }

    std::unique_ptr<SQLite::Database> m_db;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
};

} // namespace

SqliteBackend::SqliteBackend(QString path)
    : m_path(std::move(path))
{}

// Runs on a short-lived connection of its own, closed when db goes out of scope. BEGIN IMMEDIATE
// keeps two starting servers from migrating at once. Example: a new file reports user_version 0,
// so with schemaVersion 1 step 0 creates the tables and the version becomes 1. A second run finds
// 1 and changes nothing.
void SqliteBackend::migrate()
{
    const auto db = openFile(m_path);
    db->exec("BEGIN IMMEDIATE");
    try {
        const int version = db->execAndGet("PRAGMA user_version").getInt();
        // A file written by a newer build is refused before any step runs, and the rollback leaves
        // it exactly as it was.
        if (version > schemaVersion) {
            throw std::runtime_error(QStringLiteral("%1 has schema version %2, newer than this server's %3; "
                                                    "it was left untouched")
                                         .arg(m_path)
                                         .arg(version)
                                         .arg(schemaVersion)
                                         .toStdString());
        }
        // migrations().at throws if the list has fewer entries than schemaVersion, which rolls the
        // whole migration back.
        for (int step = version; step < schemaVersion; ++step)
            db->exec(migrations().at(std::size_t(step)));
        if (version != schemaVersion)
            db->exec("PRAGMA user_version = " + std::to_string(schemaVersion));
        db->exec("COMMIT");
    } catch (...) {
        db->exec("ROLLBACK");
        throw;
    }
}

// Each call opens a new connection; the header caps this backend at one session.
std::unique_ptr<StoreSession> SqliteBackend::openSession()
{
    return std::make_unique<SqliteSession>(m_path);
}

} // namespace syncserver
