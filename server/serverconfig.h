#pragma once

#include "server/accountservice.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <chrono>

namespace syncserver {

// Bounds on what one peer can make the server hold or do.
struct ServerLimits {
    // A whole message (all its frames); a full sync of 100 000 items takes about 30 MiB.
    qint64 maxMessageBytes = 128LL * 1024 * 1024;
    qint64 maxFrameBytes = 128LL * 1024 * 1024;
    // Until a connection has shown a valid token: enough for any sign-in, too little to hurt.
    qint64 maxAnonymousMessageBytes = 1024 * 1024;
    qsizetype maxRecordsPerRequest = 250000;
    int maxConnectionsPerAddress = 32;
    int maxConnections = 10000;
    // Requests received and not yet answered on one connection.
    int maxQueuedRequests = 1000;
    // Clients ping every 30 s; a connection silent for this long is closed.
    std::chrono::milliseconds idleTimeout{120000};
};

struct ServerConfig {
    QHostAddress address = QHostAddress::Any;
    quint16 port = 8443;
    // Certificate chain and private key; peers are not asked for certificates.
    QSslConfiguration tls;
    ServerLimits limits;
    AccountSettings accounts;
};

// The one path that serves the MessagePack protocol.
inline constexpr const char *socketPath = "/v1/socket/msgpack";

} // namespace syncserver
