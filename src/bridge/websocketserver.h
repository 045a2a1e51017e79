#pragma once

#include "common/json.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// A parsed message read by several handlers, some after waiting: shared, so that nobody copies it.
using SharedJson = std::shared_ptr<const Json>;

// The local server that the browser extension connects to. It listens on the loopback address only,
// refuses every request that is not a WebSocket upgrade or that comes from a web page, and keeps one
// client at a time: a new client replaces the old one. Each text message that holds a JSON object is
// announced by messageReceived; everything else the client sends is ignored. A burst of messages (a
// browser session restored, thousands of "tab_updated") is parsed and announced a slice at a time, in
// arrival order, so that the window keeps drawing.
class WebSocketServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 9876;
    // Browsers send a few hundred bytes; anything this large is not a handshake.
    static constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{10'000};
    // What one message from the extension may be: its largest message, a whole session's tab list,
    // is far below this. A message over either limit is dropped and the connection stays open.
    static constexpr qsizetype kMaxMessageBytes = 8 * 1024 * 1024;
    static constexpr int kMaxMessageDepth = 64;
    // Past this a frame or message is not even buffered: the WebSocket closes the connection.
    static constexpr quint64 kMaxBufferedMessageBytes = 64 * 1024 * 1024;
    // How long one turn of the event loop may spend parsing and announcing messages, handlers
    // included; the rest wait for the next turn. At least one message is announced per turn.
    static constexpr std::chrono::nanoseconds kDefaultDispatchSlice = std::chrono::milliseconds{4};
    // How many bytes of the connection are read per turn of the loop. The WebSocket splits everything
    // read into messages at once, so this bounds that work; a frame larger than this widens the read
    // for as long as it takes to arrive.
    static constexpr qint64 kDefaultReadChunkBytes = 64 * 1024;

    explicit WebSocketServer(quint16 port = kDefaultPort, QObject *parent = nullptr);
    ~WebSocketServer() override;

    // Binds 127.0.0.1 on the port and starts accepting. Throws std::runtime_error naming the port and
    // the reason when the port cannot be bound; the server then stays idle and never connects.
    [[nodiscard]] QCoro::Task<> start();

    // Sends the object as one compact JSON text message, or drops it when no client is connected.
    void send(const Json &message);

    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isListening() const;
    // The bound port once started (useful with port 0), the requested one before.
    [[nodiscard]] quint16 port() const;

    // A text message as the server takes it: a JSON object within the limits above. Nothing, and the
    // reason in `error`, for anything else.
    static std::optional<Json> parseMessage(const QString &text, QString *error);

    // How long a new connection may take to send its request head and complete the upgrade.
    void setHandshakeTimeout(std::chrono::milliseconds timeout);
    void setDispatchSlice(std::chrono::nanoseconds slice);
    // For clients that connect afterwards.
    void setReadChunkBytes(qint64 bytes);

Q_SIGNALS:
    // Every JSON object the client sends within the limits above, one at a time in arrival order.
    // Receivers keep the pointer, not a copy, for as long as they need the message. They handle their
    // own errors; one that escapes a direct connection is logged and dropped, and the connection stays open.
    void messageReceived(const SharedJson &message);
    // The connection flags: true each time a client connects (also when it replaces another one),
    // false when the current client goes away. Emitted after the state has changed.
    void connectionChanged(bool connected);

private:
    struct Client {
        QPointer<QWebSocket> socket;
        // The upgraded TCP connection beneath socket, for the bare close frame on replacement.
        QPointer<QTcpSocket> tcp;
    };

    void acceptConnections();
    void readRequestHead(QTcpSocket *socket);
    void refuse(QTcpSocket *socket);
    void handOver(QTcpSocket *socket);
    void adoptClients();
    void onClientConnected(QWebSocket *socket);
    void readInChunks(QTcpSocket *tcp) const;
    void onTextMessage(const QString &text);
    void drainInbox();
    void announce(const QString &text);
    void dismiss(const Client &client);

    quint16 m_port;
    std::chrono::milliseconds m_handshakeTimeout = kDefaultHandshakeTimeout;
    QTcpServer *m_tcpServer;
    QWebSocketServer *m_webSocketServer;
    // Sockets handed to m_webSocketServer whose upgrade has not completed yet.
    QList<QPointer<QTcpSocket>> m_upgrading;
    Client m_client;
    // Texts waiting for a later turn of the loop, and the time spent announcing in this one (invalid
    // while no turn is running).
    QQueue<QString> m_inbox;
    QElapsedTimer m_slice;
    std::chrono::nanoseconds m_dispatchSlice = kDefaultDispatchSlice;
    qint64 m_readChunkBytes = kDefaultReadChunkBytes;
};
