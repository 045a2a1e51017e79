#include "serverfixture.h"

#include "server/credentials.h"
#include "server/storage/sqlitestore.h"
#include "server/storage/storage.h"
#include "server/syncserver.h"
#include "support/syncserver/testcertificate.h"

using namespace syncserver;

ServerFixture::ServerFixture(const std::function<void(ServerConfig &)> &adjust)
{
    m_config.address = QHostAddress::LocalHost;
    m_config.port = 0;
    m_config.accounts.hashCost = HashCost::minimal();
    if (adjust)
        adjust(m_config);
}

ServerFixture::~ServerFixture()
{
    m_server.reset();
    m_storage.reset();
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
    m_storage = std::make_unique<Storage>(std::make_unique<SqliteBackend>(databasePath()));
    try {
        m_storage->backend().migrate();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    m_server = std::make_unique<SyncServer>(m_config, *m_storage, [this] { return now; });
    if (!m_server->listen())
        return m_server->errorString();
    return {};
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
