#include "bridge/websocketserver.h"

#include "bridge/upgraderequest.h"
#include "common/boundedjson.h"
#include "common/logging.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// FIN + close opcode, no payload: a close frame without status code or reason. Frames from a server
// are never masked.
constexpr char kBareCloseFrame[] = {char(0x88), char(0x00)};
// The largest frame a client may send, with the longest header.
constexpr qint64 kLargestFrame = qint64(WebSocketServer::kMaxBufferedMessageBytes) + 14;

} // namespace

WebSocketServer::WebSocketServer(quint16 port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_tcpServer(new QTcpServer(this))
    , m_webSocketServer(new QWebSocketServer(u"Kelvra Workspaces"_s, QWebSocketServer::NonSecureMode, this))
{
    m_webSocketServer->setHandshakeTimeout(m_handshakeTimeout);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &WebSocketServer::acceptConnections);
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &WebSocketServer::adoptClients);
}

WebSocketServer::~WebSocketServer()
{
    // The clients' TCP sockets belong to m_tcpServer; close the WebSockets while those still exist.
    const auto sockets = findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly);
    for (QWebSocket *socket : sockets)
        disconnect(socket, nullptr, this, nullptr);
    qDeleteAll(sockets);
}

QCoro::Task<> WebSocketServer::start()
{
    if (m_tcpServer->isListening())
        co_return;
    if (!m_tcpServer->listen(QHostAddress::LocalHost, m_port)) {
        throw std::runtime_error(
            u"Cannot listen on 127.0.0.1:%1: %2"_s.arg(m_port).arg(m_tcpServer->errorString()).toStdString());
    }
    qCDebug(lcBridge).nospace() << "Extension server listening on 127.0.0.1:" << m_tcpServer->serverPort();
}

bool WebSocketServer::isConnected() const
{
    return !m_client.socket.isNull();
}

bool WebSocketServer::isListening() const
{
    return m_tcpServer->isListening();
}

quint16 WebSocketServer::port() const
{
    return m_tcpServer->isListening() ? m_tcpServer->serverPort() : m_port;
}

void WebSocketServer::setHandshakeTimeout(std::chrono::milliseconds timeout)
{
    m_handshakeTimeout = timeout;
    m_webSocketServer->setHandshakeTimeout(timeout);
}

void WebSocketServer::send(const Json &message)
{
    if (!m_client.socket)
        return;
    // Replacing invalid UTF-8 keeps dump() from throwing; a send never fails towards the caller.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    m_client.socket->sendTextMessage(QString::fromStdString(text));
}

void WebSocketServer::acceptConnections()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        // A bounded buffer makes the socket stop reading once a head has grown too large.
        socket->setReadBufferSize(kMaxRequestHeadBytes);
        auto *timer = new QTimer(socket);
        timer->setObjectName(u"requestHeadTimer"_s);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            qCDebug(lcBridge) << "Dropping a connection that did not finish its request in time";
            socket->abort();
        });
        timer->start(m_handshakeTimeout);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequestHead(socket); });
        if (socket->bytesAvailable() > 0)
            readRequestHead(socket);
    }
}

void WebSocketServer::readRequestHead(QTcpSocket *socket)
{
    // Peek, not read: QWebSocketServer reads the head from the socket again.
    const QByteArray buffered = socket->peek(kMaxRequestHeadBytes);
    const qsizetype length = requestHeadLength(buffered);
    if (length == 0) {
        if (buffered.size() >= kMaxRequestHeadBytes) {
            qCDebug(lcBridge) << "Dropping a connection whose request head is too large";
            socket->abort();
        }
        return;
    }
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    const UpgradeCheck check = length < 0 ? UpgradeCheck{false, "line ended by a bare LF"}
                                          : checkUpgradeRequest(QByteArrayView(buffered).first(length));
    if (check.accepted) {
        handOver(socket);
    } else {
        qCDebug(lcBridge) << "Refusing request:" << check.reason;
        refuse(socket);
    }
}

void WebSocketServer::refuse(QTcpSocket *socket)
{
    // The head timer stays: it also ends a peer that never reads the answer.
    socket->write(kForbidden.data(), kForbidden.size());
    socket->disconnectFromHost();
}

void WebSocketServer::handOver(QTcpSocket *socket)
{
    delete socket->findChild<QTimer *>(u"requestHeadTimer"_s, Qt::FindDirectChildrenOnly);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    // The WebSocket reads with this socket's buffer settings; its messages may exceed the head limit.
    socket->setReadBufferSize(0);
    m_upgrading.removeAll(nullptr);
    m_upgrading.append(socket);
    // From here QWebSocketServer owns the socket and deletes it when it disconnects.
    m_webSocketServer->handleConnection(socket);
}

void WebSocketServer::adoptClients()
{
    while (QWebSocket *socket = m_webSocketServer->nextPendingConnection())
        onClientConnected(socket);
}

void WebSocketServer::onClientConnected(QWebSocket *socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxBufferedMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxBufferedMessageBytes);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

    Client client{socket, nullptr};
    m_upgrading.removeAll(nullptr);
    for (qsizetype i = 0; i < m_upgrading.size(); ++i) {
        QTcpSocket *tcp = m_upgrading.at(i);
        // All peers are local, so the peer port tells the connections apart.
        if (tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()) {
            client.tcp = tcp;
            m_upgrading.removeAt(i);
            break;
        }
    }

    if (client.tcp)
        readInChunks(client.tcp);

    const Client previous = m_client;
    m_client = client;
    if (previous.socket)
        dismiss(previous);

    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::onTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [](const QByteArray &) { qCDebug(lcBridge) << "Ignoring a binary message from the extension"; });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            qCWarning(lcBridge).noquote() << "Closed the extension connection:" << socket->closeReason();
        }
        if (m_client.socket != socket)
            return;
        m_client = {};
        Q_EMIT connectionChanged(false);
    });
    Q_EMIT connectionChanged(true);
}

void WebSocketServer::readInChunks(QTcpSocket *tcp) const
{
    const qint64 chunk = m_readChunkBytes;
    tcp->setReadBufferSize(chunk);
    // Queued like the WebSocket's own reading, and connected after it: this runs once the WebSocket has
    // taken every whole frame. A full buffer then holds the start of one frame larger than the buffer.
    connect(
        tcp, &QTcpSocket::readyRead, tcp,
        [tcp, chunk] {
            const qint64 size = tcp->readBufferSize();
            const qint64 held = tcp->bytesAvailable();
            if (held >= size && size < kLargestFrame)
                tcp->setReadBufferSize(std::min(2 * size, kLargestFrame));
            else if (size > chunk && held < chunk)
                tcp->setReadBufferSize(chunk);
        },
        Qt::QueuedConnection);
}

void WebSocketServer::dismiss(const Client &client)
{
    // From now on nothing the old client sends or does reaches us, its closing included.
    disconnect(client.socket, nullptr, this, nullptr);
    if (client.tcp && client.tcp->state() == QAbstractSocket::ConnectedState) {
        // QWebSocket::close() always sends a status code; the replaced client gets a bare close frame.
        client.tcp->write(kBareCloseFrame, sizeof kBareCloseFrame);
        client.tcp->flush();
        client.tcp->disconnectFromHost();
    } else {
        client.socket->abort();
    }
}

std::optional<Json> WebSocketServer::parseMessage(const QString &text, QString *error)
{
    // UTF-8 is never shorter than UTF-16 counted in units: a text this long is over the limit as it stands.
    if (text.size() > kMaxMessageBytes) {
        *error = u"larger than %1 bytes"_s.arg(kMaxMessageBytes);
        return std::nullopt;
    }
    std::optional<Json> message =
        parseBoundedJson(text.toStdString(), {kMaxMessageDepth, std::size_t(kMaxMessageBytes)}, error);
    if (message && !message->is_object()) {
        *error = u"not a JSON object"_s;
        return std::nullopt;
    }
    return message;
}

void WebSocketServer::setDispatchSlice(std::chrono::nanoseconds slice)
{
    m_dispatchSlice = slice;
}

void WebSocketServer::setReadChunkBytes(qint64 bytes)
{
    m_readChunkBytes = std::max<qint64>(bytes, 1);
}

void WebSocketServer::onTextMessage(const QString &text)
{
    // The socket hands over every frame it has buffered in one go. Within this turn's budget a message
    // is announced at once; past it, the texts (shared, not copied) wait for the next turn, after the
    // loop has drawn and handled its timers.
    if (!m_slice.isValid()) {
        m_slice.start();
        QTimer::singleShot(0, this, &WebSocketServer::drainInbox);
    }
    if (m_inbox.isEmpty() && std::chrono::nanoseconds(m_slice.nsecsElapsed()) < m_dispatchSlice) {
        announce(text);
        return;
    }
    m_inbox.enqueue(text);
}

void WebSocketServer::drainInbox()
{
    m_slice.invalidate();
    if (m_inbox.isEmpty())
        return;
    m_slice.start();
    QTimer::singleShot(0, this, &WebSocketServer::drainInbox);
    const QPointer<WebSocketServer> self(this);
    do {
        announce(m_inbox.dequeue());
    } while (self && !m_inbox.isEmpty() &&
             std::chrono::nanoseconds(m_slice.nsecsElapsed()) < m_dispatchSlice);
}

void WebSocketServer::announce(const QString &text)
{
    QString error;
    std::optional<Json> parsed = parseMessage(text, &error);
    if (!parsed) {
        qCWarning(lcBridge).noquote() << "Ignoring a message from the extension:" << error;
        return;
    }
    const SharedJson message = std::make_shared<const Json>(std::move(*parsed));
    try {
        Q_EMIT messageReceived(message);
    } catch (const std::exception &e) {
        qCWarning(lcBridge) << "Handling a message from the extension failed:" << e.what();
    } catch (...) {
        qCWarning(lcBridge) << "Handling a message from the extension failed with an unknown error";
    }
}
