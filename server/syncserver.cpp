/*
 * Accepts TLS WebSocket connections, admits or refuses each one, and sends "sync_update" events to
 * an account's other connections. Two pieces of state are shared: m_connections holds every live
 * connection, and m_perAddress counts them per peer address. onNewConnection adds each socket to
 * both before any check, and onClosed, reached through each connection's closed signal, takes it
 * out of both. The router gets a callback into notifyAccount, so a change stored through one
 * connection reaches the account's other connections.
 */
#include "server/syncserver.h"

#include "server/clientconnection.h"
#include "server/protocol.h"
#include "server/serverlog.h"

#include <QWebSocket>

namespace syncserver {

namespace {

// IPv4 peers reached over a dual-stack socket count as their IPv4 address.
QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

// m_accounts and m_router read m_config after it has been moved in; this works only because
// m_config is declared before them in the class.
SyncServer::SyncServer(ServerConfig config, Storage &storage, Clock clock, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_server(QStringLiteral("kelvra-sync-server"), QWebSocketServer::SecureMode)
    , m_accounts(storage, m_config.accounts, std::move(clock))
    , m_router(storage, m_accounts, m_config.limits,
               [this](qint64 accountId, const ClientConnection *origin, const std::string &marker) {
                   notifyAccount(accountId, origin, marker);
               })
{
    m_server.setSslConfiguration(m_config.tls);
    // An opening handshake that has not finished within 10000 ms is abandoned.
    m_server.setHandshakeTimeout(10000);
    connect(&m_server, &QWebSocketServer::newConnection, this, &SyncServer::onNewConnection);
    connect(&m_server, &QWebSocketServer::peerVerifyError, this,
            [](const QSslError &error) { qCInfo(lcServer) << "TLS peer error:" << error.errorString(); });
}

SyncServer::~SyncServer()
{
    m_server.close();
    // The closed signals are cut first, so deleting a connection cannot call onClosed and change
    // m_connections while qDeleteAll walks it.
    for (ClientConnection *connection : std::as_const(m_connections))
        disconnect(connection, nullptr, this, nullptr);
    qDeleteAll(m_connections);
}

bool SyncServer::listen()
{
    if (!m_server.listen(m_config.address, m_config.port))
        return false;
    qCInfo(lcServer).noquote() << "Listening on" << m_config.address.toString() << "port" << port();
    return true;
}

void SyncServer::notifyAccount(qint64 accountId, const ClientConnection *origin, const std::string &marker)
{
    // The frame is built once and the same value is sent to each matching connection.
    const Json event = eventFrame("sync", "sync_update", Json{{"sync_timestamp", marker}});
    for (ClientConnection *connection : std::as_const(m_connections)) {
        // The connection that made the change is skipped.
        if (connection != origin && connection->accountId() == accountId)
            connection->sendFrame(event);
    }
}

void SyncServer::onNewConnection()
{
    // One newConnection signal may stand for several sockets, so the queue is drained until it is
    // empty.
    while (QWebSocket *socket = m_server.nextPendingConnection()) {
        const QString address = addressText(socket->peerAddress());
        auto *connection = new ClientConnection(socket, address, m_router, m_config.limits, this);
        // Counted before any refusal, since onClosed uncounts every connection.
        m_connections.insert(connection);
        ++m_perAddress[address];
        connect(connection, &ClientConnection::closed, this, &SyncServer::onClosed);
        // The checks run in order: path, then per-address count, then total. With
        // maxConnectionsPerAddress 2, a third socket from one address raises the count to 3, which
        // is more than 2, so it is closed. onClosed later takes it back out of the count.
        if (socket->requestUrl().path() != QLatin1String(socketPath))
            connection->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown path"));
        else if (m_perAddress.value(address) > m_config.limits.maxConnectionsPerAddress)
            connection->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("Too many connections from this address"));
        else if (m_connections.size() > m_config.limits.maxConnections)
            connection->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Server is full"));
    }
}

void SyncServer::onClosed(ClientConnection *connection)
{
    // A second closed signal for the same connection finds it already gone and changes no count.
    if (!m_connections.remove(connection))
        return;
    // An address whose count reaches zero is dropped, so the map holds only addresses with live
    // connections.
    if (--m_perAddress[connection->address()] <= 0)
        m_perAddress.remove(connection->address());
    // The connection is deleted later because this slot runs from inside the connection's own
    // signal.
    connection->deleteLater();
}

} // namespace syncserver
