#pragma once

#include "server/accountservice.h"
#include "server/requestrouter.h"
#include "server/serverconfig.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QWebSocketServer>

namespace syncserver {

class ClientConnection;
class Storage;

// The sync server: TLS WebSockets on one address and port, the MessagePack protocol on
// /v1/socket/msgpack, and "sync_update" events to an account's other connections after each change.
class SyncServer : public QObject
{
    Q_OBJECT
public:
    SyncServer(ServerConfig config, Storage &storage, Clock clock = {}, QObject *parent = nullptr);
    ~SyncServer() override;

    // False, with errorString() saying why, when the address cannot be bound.
    [[nodiscard]] bool listen();
    [[nodiscard]] QString errorString() const { return m_server.errorString(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); }

    // Sends "sync_update" to every connection of the account except origin.
    void notifyAccount(qint64 accountId, const ClientConnection *origin, const std::string &marker);

private:
    void onNewConnection();
    void onClosed(ClientConnection *connection);

    ServerConfig m_config;
    QWebSocketServer m_server;
    AccountService m_accounts;
    RequestRouter m_router;
    QSet<ClientConnection *> m_connections;
    QHash<QString, int> m_perAddress;
};

} // namespace syncserver
