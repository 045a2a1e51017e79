/*
 * Implements the store on PostgreSQL through libpq. PostgresBackend migrates the schema in one
 * locked transaction and opens PostgresSession objects that each own a connection. A session runs
 * parameterised statements that are prepared once and return binary results. Sessions announce
 * changes with pg_notify and tag each payload with the backend's random server id. PostgresFeed
 * listens on its own connection, uses that tag to drop this copy's own announcements, and hands
 * the others to onChange. Every session and feed made by one backend shares its connection string
 * and server id.
 */
#include "server/storage/postgresstore.h"

#include "server/serverlog.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>
#include <libpq-fe.h>
#include <sodium.h>

#include <stdexcept>
#include <unordered_map>

namespace syncserver {

namespace {

// Step i turns schema version i into i + 1, and migrate runs the steps from the stored version up
// to schemaVersion. Steps may only be appended, and at least schemaVersion of them must exist, or
// at() throws.
const std::vector<const char *> &migrations()
{
    // Records are keyed by account, kind and sync id, and tombstones stay as rows. The two partial
    // indexes serve only the live-record lookups of recordsLinkedTo.
    static const std::vector<const char *> steps{
        R"sql(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  full_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  superadmin BOOLEAN NOT NULL DEFAULT FALSE,
  revision BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE tokens (
  digest BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL
);
CREATE INDEX tokens_by_expiry ON tokens (expires_at);
CREATE TABLE records (
  account_id BIGINT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  kind SMALLINT NOT NULL,
  sync_id TEXT NOT NULL,
  revision BIGINT NOT NULL,
  deleted BOOLEAN NOT NULL,
  fingerprint BYTEA NOT NULL,
  workspace_ref TEXT NOT NULL,
  parent_ref TEXT NOT NULL,
  data BYTEA NOT NULL,
  PRIMARY KEY (account_id, kind, sync_id)
);
CREATE INDEX records_by_workspace ON records (account_id, kind, workspace_ref) WHERE NOT deleted;
CREATE INDEX records_by_parent ON records (account_id, kind, parent_ref) WHERE NOT deleted;
)sql",
    };
    return steps;
}

// A statement parameter: text, or raw bytes for BYTEA.
struct Param {
    // Sent with its exact size as the length, so binary values such as digests may hold zero
    // bytes.
    std::string value;
    bool binary = false;
};

Param text(const std::string &value)
{
    return {value, false};
}

// Sent as decimal text; the server converts it to the column's type.
Param number(qint64 value)
{
    return {std::to_string(value), false};
}

Param flag(bool value)
{
    return {value ? "true" : "false", false};
}

Param bytes(const char *data, qsizetype size)
{
    return {std::string(data, std::size_t(size)), true};
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One result in binary form.
class Rows
{
public:
    // Every reader below decodes PostgreSQL's binary format, which run always requests, so
    // text-format results would be misread.
    explicit Rows(ResultPtr result)
        : m_result(std::move(result))
    {}
    [[nodiscard]] int count() const { return PQntuples(m_result.get()); }
    // For INSERT, UPDATE and DELETE, PQcmdTuples gives the number of rows touched; for other
    // commands it gives an empty string, which atoll turns into 0.
    [[nodiscard]] qint64 affected() const { return std::atoll(PQcmdTuples(m_result.get())); }
    [[nodiscard]] std::string bytes(int row, int column) const
    {
        return std::string(PQgetvalue(m_result.get(), row, column),
                           std::size_t(PQgetlength(m_result.get(), row, column)));
    }
    // Binary integers arrive big-endian at the width of their column type: SMALLINT (kind) in 2
    // bytes, INTEGER (schema version) in 4, BIGINT and COUNT(*) in 8. For example, kind 3 arrives
    // as 00 03 and takes the 2-byte case.
    [[nodiscard]] qint64 int64(int row, int column) const
    {
        const char *value = PQgetvalue(m_result.get(), row, column);
        switch (PQgetlength(m_result.get(), row, column)) {
        case 2:
            return qFromBigEndian<qint16>(value);
        case 4:
            return qFromBigEndian<qint32>(value);
        default:
            return qFromBigEndian<qint64>(value);
        }
    }
    // A binary boolean is one byte, and any nonzero value is true.
    [[nodiscard]] bool boolean(int row, int column) const
    {
        return PQgetvalue(m_result.get(), row, column)[0] != 0;
    }

private:
    ResultPtr m_result;
};

// Connects synchronously; on failure the handle is freed and libpq's message is raised.
PGconn *connectTo(const QString &connection)
{
    PGconn *conn = PQconnectdb(connection.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("Cannot connect to PostgreSQL: " + message);
    }
    // Notices such as "already exists, skipping" are expected; errors arrive as results.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    return conn;
}

class PostgresSession : public StoreSession
{
public:
    // Each session opens its own connection here and raises when that fails; PQfinish closes it
    // with the session.
    PostgresSession(const QString &connection, std::string serverId)
        : m_conn(connectTo(connection), &PQfinish)
        , m_serverId(std::move(serverId))
    {}

    // Any exception from fn rolls back and is rethrown, so callers see the original failure with
    // nothing committed.
    void transaction(const std::function<void()> &fn) override
    {
        exec("BEGIN");
        try {
            fn();
            exec("COMMIT");
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    }

    // Statements without parameters, several in one text allowed.
    void exec(const char *sql) { check(ResultPtr(PQexec(m_conn.get(), sql), &PQclear)); }

    std::optional<AccountRow> accountByEmail(const std::string &emailKey) override
    {
        return readAccount(run(accountColumns + " WHERE email_key = $1", {text(emailKey)}));
    }

    std::optional<AccountRow> account(qint64 id) override
    {
        return readAccount(run(accountColumns + " WHERE id = $1", {number(id)}));
    }

    // ON CONFLICT ... DO NOTHING RETURNING id returns no row when the email key is taken, which
    // becomes nullopt. created_at is stamped with this server's clock in milliseconds.
    std::optional<qint64> insertAccount(const AccountRow &row) override
    {
        const Rows rows =
            run("INSERT INTO accounts (email, email_key, full_name, password_hash, superadmin, created_at) "
                "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (email_key) DO NOTHING RETURNING id",
                {text(row.email), text(row.emailKey), text(row.fullName), text(row.passwordHash),
                 flag(row.superadmin), number(QDateTime::currentMSecsSinceEpoch())});
        if (rows.count() == 0)
            return std::nullopt;
        return rows.int64(0, 0);
    }

    void setPasswordHash(qint64 accountId, const std::string &hash) override
    {
        run("UPDATE accounts SET password_hash = $1 WHERE id = $2", {text(hash), number(accountId)});
    }

    // affected() is 0 when no account has that key, so the caller gets false.
    bool setSuperadmin(const std::string &emailKey, bool superadmin) override
    {
        return run("UPDATE accounts SET superadmin = $1 WHERE email_key = $2",
                   {flag(superadmin), text(emailKey)})
                   .affected() > 0;
    }

    // The digest is the primary key, so inserting an existing digest makes check raise.
    void insertToken(const QByteArray &digest, qint64 accountId, qint64 expiresAt) override
    {
        run("INSERT INTO tokens (digest, account_id, expires_at) VALUES ($1, $2, $3)",
            {bytes(digest.constData(), digest.size()), number(accountId), number(expiresAt)});
    }

    std::optional<TokenRow> token(const QByteArray &digest) override
    {
        const Rows rows = run("SELECT account_id, expires_at FROM tokens WHERE digest = $1",
                              {bytes(digest.constData(), digest.size())});
        if (rows.count() == 0)
            return std::nullopt;
        return TokenRow{rows.int64(0, 0), rows.int64(0, 1)};
    }

    void setTokenExpiry(const QByteArray &digest, qint64 expiresAt) override
    {
        run("UPDATE tokens SET expires_at = $1 WHERE digest = $2",
            {number(expiresAt), bytes(digest.constData(), digest.size())});
    }

    // Uses <=, so a token whose expiry equals now is already removed.
    void deleteExpiredTokens(qint64 now) override
    {
        run("DELETE FROM tokens WHERE expires_at <= $1", {number(now)});
    }

    // FOR UPDATE makes concurrent writers to the same account take turns. A missing account raises
    // rather than returning a revision.
    qint64 lockAccount(qint64 accountId) override
    {
        // Held until the transaction ends: every other copy's writer to this account waits here.
        const Rows rows = run("SELECT revision FROM accounts WHERE id = $1 FOR UPDATE", {number(accountId)});
        if (rows.count() == 0)
            throw std::runtime_error("No account " + std::to_string(accountId));
        return rows.int64(0, 0);
    }

    void setRevision(qint64 accountId, qint64 revision) override
    {
        run("UPDATE accounts SET revision = $1 WHERE id = $2", {number(revision), number(accountId)});
    }

    std::optional<RecordRow> record(qint64 accountId, RecordKind kind, const std::string &syncId) override
    {
        const Rows rows = run(recordColumns + " WHERE account_id = $1 AND kind = $2 AND sync_id = $3",
                              {number(accountId), number(storedKindNumber(kind)), text(syncId)});
        if (rows.count() == 0)
            return std::nullopt;
        return readRecord(rows, 0);
    }

    std::vector<RecordRow> records(qint64 accountId, RecordKind kind) override
    {
        return readRecords(run(recordColumns + " WHERE account_id = $1 AND kind = $2",
                               {number(accountId), number(storedKindNumber(kind))}));
    }

    // byParent picks parent_ref or workspace_ref; tombstones never match.
    std::vector<RecordRow> recordsLinkedTo(qint64 accountId, RecordKind kind, bool byParent,
                                           const std::string &target) override
    {
        const std::string where =
            byParent ? " WHERE account_id = $1 AND kind = $2 AND parent_ref = $3 AND NOT deleted"
                     : " WHERE account_id = $1 AND kind = $2 AND workspace_ref = $3 AND NOT deleted";
        return readRecords(
            run(recordColumns + where, {number(accountId), number(storedKindNumber(kind)), text(target)}));
    }

    // An upsert on the primary key replaces every other column of an existing row, including its
    // deleted flag and data.
    void putRecord(qint64 accountId, const RecordRow &row) override
    {
        run("INSERT INTO records (account_id, kind, sync_id, revision, deleted, fingerprint, workspace_ref, "
            "parent_ref, data) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (account_id, kind, sync_id) DO UPDATE "
            "SET "
            "revision = EXCLUDED.revision, deleted = EXCLUDED.deleted, fingerprint = EXCLUDED.fingerprint, "
            "workspace_ref = EXCLUDED.workspace_ref, parent_ref = EXCLUDED.parent_ref, data = EXCLUDED.data",
            {number(accountId), number(storedKindNumber(row.kind)), text(row.syncId), number(row.revision),
             flag(row.deleted), bytes(row.fingerprint.data(), qsizetype(row.fingerprint.size())),
             text(row.links.workspace), text(row.links.parent),
             bytes(row.data.constData(), row.data.size())});
    }

    // Only kinds with live records come back, so counts for the other kinds keep their default of
    // 0.
    RecordCounts liveCounts(qint64 accountId) override
    {
        const Rows rows =
            run("SELECT kind, COUNT(*) FROM records WHERE account_id = $1 AND NOT deleted GROUP BY kind",
                {number(accountId)});
        RecordCounts counts;
        for (int i = 0; i < rows.count(); ++i)
            counts.set(recordKindFromStoredNumber(int(rows.int64(i, 0))), rows.int64(i, 1));
        return counts;
    }

    // The payload is "<account id> <marker> <server id>". PostgreSQL delivers a NOTIFY only when
    // the surrounding transaction commits, and drops it on rollback.
    void announceChange(qint64 accountId, const std::string &marker) override
    {
        run("SELECT pg_notify($1, $2)", {text(PostgresBackend::channel),
                                         text(std::to_string(accountId) + " " + marker + " " + m_serverId)});
    }

    // Runs a statement, prepared once per session, with its results in binary form.
    Rows run(const std::string &sql, const std::vector<Param> &params)
    {
        auto found = m_prepared.find(sql);
        if (found == m_prepared.end()) {
            // Names follow the cache size: the third distinct statement becomes "s2". The names
            // are unique only within this connection, which is where prepared statements live.
            std::string name = std::to_string(m_prepared.size());
            name.insert(0, 1, 's');
            check(ResultPtr(PQprepare(m_conn.get(), name.c_str(), sql.c_str(), int(params.size()), nullptr),
                            &PQclear));
            found = m_prepared.emplace(sql, name).first;
        }
        std::vector<const char *> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Param &param : params) {
            values.push_back(param.value.data());
            lengths.push_back(int(param.value.size()));
            formats.push_back(param.binary ? 1 : 0);
        }
        return Rows(check(ResultPtr(PQexecPrepared(m_conn.get(), found->second.c_str(), int(params.size()),
                                                   values.data(), lengths.data(), formats.data(), 1),
                                    &PQclear)));
    }

private:
    // The column order here must match the indexes used by readAccount and readRecord.
    const std::string accountColumns =
        "SELECT id, email, email_key, full_name, password_hash, superadmin FROM accounts";
    const std::string recordColumns =
        "SELECT kind, sync_id, revision, deleted, fingerprint, workspace_ref, parent_ref, data FROM records";

    // Commands end with COMMAND_OK and queries with TUPLES_OK. Any other status raises with the
    // connection's last error message, and the result is freed on the way out.
    ResultPtr check(ResultPtr result)
    {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(m_conn.get()));
        return result;
    }

    static std::optional<AccountRow> readAccount(const Rows &rows)
    {
        if (rows.count() == 0)
            return std::nullopt;
        AccountRow row;
        row.id = rows.int64(0, 0);
        row.email = rows.bytes(0, 1);
        row.emailKey = rows.bytes(0, 2);
        row.fullName = rows.bytes(0, 3);
        row.passwordHash = rows.bytes(0, 4);
        row.superadmin = rows.boolean(0, 5);
        return row;
    }

    // Column indexes follow recordColumns: 0 kind, 1 sync id, 2 revision, 3 deleted, 4
    // fingerprint, 5 and 6 links, 7 data.
    static RecordRow readRecord(const Rows &rows, int i)
    {
        RecordRow row;
        row.kind = recordKindFromStoredNumber(int(rows.int64(i, 0)));
        row.syncId = rows.bytes(i, 1);
        row.revision = rows.int64(i, 2);
        row.deleted = rows.boolean(i, 3);
        row.fingerprint = rows.bytes(i, 4);
        row.links.workspace = rows.bytes(i, 5);
        row.links.parent = rows.bytes(i, 6);
        row.data = QByteArray::fromStdString(rows.bytes(i, 7));
        return row;
    }

    static std::vector<RecordRow> readRecords(const Rows &rows)
    {
        std::vector<RecordRow> result;
        result.reserve(std::size_t(rows.count()));
        for (int i = 0; i < rows.count(); ++i)
            result.push_back(readRecord(rows, i));
        return result;
    }

    std::unique_ptr<PGconn, decltype(&PQfinish)> m_conn;
    std::string m_serverId;
    std::unordered_map<std::string, std::string> m_prepared;
};

// LISTENs on its own connection and hands other copies' announcements to onChange.
class PostgresFeed : public ChangeFeed
{
public:
    // The retry and notifier slots are bound to m_context, so they are disconnected when the feed
    // is destroyed. Retrying waits 5 s after a failed attempt.
    PostgresFeed(QString connection, std::string serverId)
        : m_connection(std::move(connection))
        , m_serverId(std::move(serverId))
    {
        m_retry.setSingleShot(true);
        m_retry.setInterval(5000);
        QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { listen(); });
        listen();
    }

private:
    // The old notifier is dropped before the connection is replaced, so it never watches a closed
    // socket. A failed connection and a failed LISTEN both log and schedule another try.
    void listen()
    {
        m_notifier.reset();
        m_conn.reset(PQconnectdb(m_connection.toUtf8().constData()));
        const ResultPtr result(
            PQexec(m_conn.get(), (std::string("LISTEN ") + PostgresBackend::channel).c_str()), &PQclear);
        if (PQstatus(m_conn.get()) != CONNECTION_OK || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            qCWarning(lcServer).noquote() << "Cannot listen for other server copies' changes, trying again:"
                                          << QString::fromUtf8(PQerrorMessage(m_conn.get())).trimmed();
            m_retry.start();
            return;
        }
        // Fires whenever the listening connection's socket has data to read.
        m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_conn.get()), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context, [this] { receive(); });
    }

    // PQconsumeInput returns 0 when the connection is lost. Otherwise every pending notification
    // is drained in the loop, since one read may bring several.
    void receive()
    {
        if (PQconsumeInput(m_conn.get()) == 0) {
            qCWarning(lcServer) << "Lost the PostgreSQL connection for change announcements; reconnecting";
            m_notifier.reset();
            m_retry.start();
            return;
        }
        while (PGnotify *notice = PQnotifies(m_conn.get())) {
            // A payload such as "42 <marker> <id>" splits into three parts. Payloads without
            // exactly three parts or with a non-numeric account are ignored, as are those whose id
            // equals this copy's.
            const QList<QByteArray> parts = QByteArray(notice->extra).split(' ');
            PQfreemem(notice);
            bool ok = false;
            const qint64 accountId = parts.value(0).toLongLong(&ok);
            if (ok && parts.size() == 3 && parts[2].toStdString() != m_serverId && onChange)
                onChange(accountId, parts[1].toStdString());
        }
    }

    QString m_connection;
    std::string m_serverId;
    QObject m_context;
    QTimer m_retry;
    std::unique_ptr<PGconn, decltype(&PQfinish)> m_conn{nullptr, &PQfinish};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// Eight random bytes from libsodium, hex-encoded into 16 characters, tell this process's
// announcements apart from other copies'.
PostgresBackend::PostgresBackend(QString connection, int sessions)
    : m_connection(std::move(connection))
    , m_sessions(sessions)
{
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    m_serverId = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex().toStdString();
}

// Accepts both URI prefixes, plus any text with '=', as in the key=value form.
bool PostgresBackend::isConnectionString(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://")) ||
           text.contains(u'=');
}

// Runs in one transaction, so a failing step leaves the schema as it was. The advisory lock is
// released at commit or rollback.
void PostgresBackend::migrate()
{
    PostgresSession session(m_connection, m_serverId);
    session.transaction([&] {
        // One copy migrates at a time; the others wait here and then find the work done.
        session.run("SELECT pg_advisory_xact_lock(7072001)", {});
        session.exec("CREATE TABLE IF NOT EXISTS kelvra_schema (version INTEGER NOT NULL)");
        const Rows rows = session.run("SELECT version FROM kelvra_schema", {});
        // No version row means a fresh database, which counts as version 0.
        const int version = rows.count() == 0 ? 0 : int(rows.int64(0, 0));
        if (version > schemaVersion)
            throw std::runtime_error("The database has schema version " + std::to_string(version) +
                                     ", newer than this server's " + std::to_string(schemaVersion) +
                                     "; it was left untouched");
        // Example: stored version 0 with schemaVersion 1 runs step 0 only, then inserts the row
        // with version 1.
        for (int step = version; step < schemaVersion; ++step)
            session.exec(migrations().at(std::size_t(step)));
        // The version row is inserted once and updated afterwards; an up-to-date database is left
        // untouched.
        if (rows.count() == 0)
            session.run("INSERT INTO kelvra_schema (version) VALUES ($1)", {number(schemaVersion)});
        else if (version != schemaVersion)
            session.run("UPDATE kelvra_schema SET version = $1", {number(schemaVersion)});
    });
}

// Each call opens a new connection; maxSessions reports the session count given to the
// constructor, 4 by default.
std::unique_ptr<StoreSession> PostgresBackend::openSession()
{
    return std::make_unique<PostgresSession>(m_connection, m_serverId);
}

std::unique_ptr<ChangeFeed> PostgresBackend::openChangeFeed()
{
    return std::make_unique<PostgresFeed>(m_connection, m_serverId);
}

} // namespace syncserver
