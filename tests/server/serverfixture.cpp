/*
 * Builds an in-process sync server for tests and tears it down. start prepares the TLS setup and,
 * when testOnPostgres says so, a new PostgreSQL database, then hands off to startOne, which
 * migrates the store, builds the server on the fixture's clock and wires the store's change feed
 * to it. startCopy repeats startOne on the same database, so two servers see each other's changes
 * through their feeds. Clients come from connect and signedIn. Teardown always goes feed, then
 * server, then storage.
 */
#include "serverfixture.h"

#include "postgrescluster.h"
#include "server/credentials.h"
#include "server/storage/postgresstore.h"
#include "server/storage/sqlitestore.h"
#include "server/storage/storage.h"
#include "server/syncserver.h"
#include "support/syncserver/testcertificate.h"

#include <QRegularExpression>
#include <QTest>

using namespace syncserver;

ServerFixture::ServerFixture(const std::function<void(ServerConfig &)> &adjust)
{
    // Port 0 lets the system pick a free port, which port() reads back later. The minimal hash
    // cost keeps registration fast. adjust runs last, so a test can override any of these.
    m_config.address = QHostAddress::LocalHost;
    m_config.port = 0;
    m_config.accounts.hashCost = HashCost::minimal();
    if (adjust)
        adjust(m_config);
}

ServerFixture::~ServerFixture()
{
    // The copy goes before the main server. In each, the feed is reset first so no change callback
    // reaches a server being destroyed, and the server goes before the storage it was built on.
    for (Copy *copy : {&m_copy, &m_main}) {
        copy->feed.reset();
        copy->server.reset();
        copy->storage.reset();
    }
}

QString ServerFixture::start()
{
    if (!initCrypto())
        return QStringLiteral("libsodium did not start");
    const TestCertificate &certificate = testCertificate();
    if (!certificate.error.isEmpty())
        return certificate.error;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate.certificate);
    tls.setPrivateKey(certificate.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_config.tls = tls;
    if (testOnPostgres()) {
        PostgresCluster &cluster = PostgresCluster::instance();
        // m_postgres is what startOne checks to choose PostgreSQL over SQLite. An empty value here
        // means the cluster reported an error or no database was made.
        m_postgres = cluster.error().isEmpty() ? cluster.createDatabase() : QString();
        if (m_postgres.isEmpty())
            return QStringLiteral("PostgreSQL: ") + cluster.error();
    }
    const QString error = startOne(m_main);
    // m_server is set even when startOne failed, so port() and server() are only meaningful after
    // start returned an empty string.
    m_server = m_main.server.get();
    return error;
}

quint16 ServerFixture::startCopy()
{
    const QString error = startOne(m_copy);
    if (!error.isEmpty())
        qWarning("The second server did not start: %s", qPrintable(error));
    return m_copy.server ? m_copy.server->port() : 0;
}

QString ServerFixture::startOne(Copy &copy)
{
    std::unique_ptr<StoreBackend> backend;
    if (m_postgres.isEmpty())
        backend = std::make_unique<SqliteBackend>(databasePath());
    else
        backend = std::make_unique<PostgresBackend>(m_postgres, 2);
    if (gate)
        backend = gatedBackend(std::move(backend), *gate);
    copy.storage = std::make_unique<Storage>(std::move(backend));
    try {
        copy.storage->backend().migrate();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // The lambda reads now on every call, so a test moves server time just by assigning now.
    copy.server = std::make_unique<SyncServer>(m_config, *copy.storage, [this] { return now; });
    copy.feed = copy.storage->backend().openChangeFeed();
    if (copy.feed) {
        SyncServer *server = copy.server.get();
        // Each change the store reports is passed to this copy's server for that account and
        // marker. A backend without a feed gives the copy no such notifications.
        copy.feed->onChange = [server](qint64 accountId, const std::string &marker) {
            server->notifyAccount(accountId, nullptr, marker);
        };
    }
    if (!copy.server->listen())
        return copy.server->errorString();
    return {};
}

void ServerFixture::stopServer()
{
    m_main.feed.reset();
    m_main.server.reset();
    m_server = nullptr;
}

void ServerFixture::closeStore()
{
    stopServer();
    m_main.storage.reset();
}

quint16 ServerFixture::port() const
{
    return m_server->port();
}

std::unique_ptr<ProtocolClient> ServerFixture::connect()
{
    auto client = std::make_unique<ProtocolClient>();
    if (!client->open(port()))
        qWarning("The test client could not connect");
    return client;
}

std::unique_ptr<ProtocolClient> ServerFixture::signedIn(const std::string &email, const std::string &password)
{
    auto client = connect();
    // Registration is tried first. An answer without "data", as for an address already registered,
    // falls back to login, and the token is kept on the client for later calls.
    Json answer = client->call("auth", "email", "register",
                               {{"email", email}, {"password", password}, {"full_name", "Test User"}});
    if (!answer.contains("data"))
        answer = client->call("auth", "email", "login", {{"email", email}, {"password", password}});
    if (answer.contains("data"))
        client->token = answer.at("data").at("token").get<std::string>();
    else
        qWarning("Signing in failed: %s", answer.dump().c_str());
    return client;
}

quint16 waitForListeningPort(QProcess &server, QString *log)
{
    QString output;
    quint16 port = 0;
    // Output is collected across polls because the line may arrive split over several reads. The
    // wait ends at a port, at process exit, or after 20 seconds; the last two give 0.
    const QRegularExpression listening(QStringLiteral("Listening on \\S+ port (\\d+)"));
    (void)QTest::qWaitFor(
        [&] {
            output += QString::fromLocal8Bit(server.readAll());
            const auto match = listening.match(output);
            port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
            return port != 0 || server.state() == QProcess::NotRunning;
        },
        20000);
    if (log)
        *log = output;
    return port;
}
