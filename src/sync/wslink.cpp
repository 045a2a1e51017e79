/*
 * Splits one WebSocket connection across two threads. WsLink stays on the client's thread and
 * posts every call as a queued lambda to a WsLinkSocket, which owns the QWebSocket on the network
 * thread. The socket's signals come back over queued connections whose handlers do nothing once
 * m_socket is null. close, abort and the destructor all go through release, which clears m_socket,
 * cuts the signal connections and posts close or abort as the last call. After that call the
 * WsLinkSocket frees itself with deleteLater on its own thread.
 */
#include "sync/wslink.h"

#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <chrono>

WsLinkSocket::WsLinkSocket(QSslConfiguration configuration, quint64 maxIncomingMessageSize)
    : m_configuration(std::move(configuration))
    , m_maxIncomingMessageSize(maxIncomingMessageSize)
{}

void WsLinkSocket::open(const QUrl &url)
{
    // Made here, so that it and everything it makes belong to the network thread.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setSslConfiguration(m_configuration);
    // The same limit holds for single frames and for whole messages, so neither a huge frame nor
    // many fragments can exceed it.
    m_socket->setMaxAllowedIncomingMessageSize(m_maxIncomingMessageSize);
    m_socket->setMaxAllowedIncomingFrameSize(m_maxIncomingMessageSize);
    QObject::connect(m_socket, &QWebSocket::connected, this, &WsLinkSocket::connected);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &WsLinkSocket::disconnected);
    // QWebSocket's error signal is overloaded, hence qOverload. The text is read here on the
    // network thread and carried as an argument, so the link never reads the socket.
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this] { Q_EMIT errorOccurred(m_socket->errorString()); });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this,
                     &WsLinkSocket::binaryMessageReceived);
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &WsLinkSocket::textMessageReceived);
    m_socket->open(url);
}

void WsLinkSocket::send(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void WsLinkSocket::close()
{
    // Without an open connection there is no close handshake to wait for, so the socket is torn
    // down at once.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        abort();
        return;
    }
    // Freed when the server confirms the close, or after five seconds if it never does.
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(5), this, &QObject::deleteLater);
    m_socket->close();
}

void WsLinkSocket::abort()
{
    if (m_socket)
        m_socket->abort();
    // The QWebSocket was created with this object as its parent and is freed with it.
    deleteLater();
}

WsLink::WsLink(QThread *networkThread, const QSslConfiguration &configuration, quint64 maxIncomingMessageSize,
               QObject *parent)
    : QObject(parent)
    , m_socket(new WsLinkSocket(configuration, maxIncomingMessageSize))
{
    // The socket was made without a parent, which moveToThread requires; from here on only queued
    // calls reach it.
    m_socket->moveToThread(networkThread);
    // A socket still open when the thread ends goes with it.
    QObject::connect(networkThread, &QThread::finished, m_socket, &QObject::deleteLater);

    // Signals already on their way when the link lets go of its socket are dropped here.
    QObject::connect(
        m_socket, &WsLinkSocket::connected, this,
        [this] {
            // Signals queued before release are still delivered after the disconnect, so this null
            // check is what drops them.
            if (!m_socket)
                return;
            // m_connected changes only here and in release, so isConnected reports what the
            // delivered signals said.
            m_connected = true;
            Q_EMIT connected();
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_socket, &WsLinkSocket::disconnected, this,
        [this] {
            if (!m_socket)
                return;
            m_connected = false;
            Q_EMIT disconnected();
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_socket, &WsLinkSocket::errorOccurred, this,
        [this](const QString &message) {
            if (!m_socket)
                return;
            // Stored before the signal, so handlers can read errorString().
            m_errorString = message;
            Q_EMIT errorOccurred();
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_socket, &WsLinkSocket::binaryMessageReceived, this,
        [this](const QByteArray &message) {
            if (m_socket)
                Q_EMIT binaryMessageReceived(message);
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_socket, &WsLinkSocket::textMessageReceived, this,
        [this](const QString &message) {
            if (m_socket)
                Q_EMIT textMessageReceived(message);
        },
        Qt::QueuedConnection);
}

WsLink::~WsLink()
{
    // The socket outlives the link until its queued abort runs on the network thread.
    release(&WsLinkSocket::abort);
}

void WsLink::open(const QUrl &url)
{
    if (!m_socket)
        return;
    // The pointer is copied into the lambda because m_socket may be cleared before the lambda
    // runs.
    QMetaObject::invokeMethod(
        m_socket, [socket = m_socket, url] { socket->open(url); }, Qt::QueuedConnection);
}

void WsLink::sendBinaryMessage(QByteArray bytes)
{
    // After release, sends are dropped.
    if (!m_socket)
        return;
    // The last reference to a large frame is then dropped on the network thread.
    QMetaObject::invokeMethod(
        m_socket, [socket = m_socket, bytes = std::move(bytes)] { socket->send(bytes); },
        Qt::QueuedConnection);
}

void WsLink::close()
{
    release(&WsLinkSocket::close);
}

void WsLink::abort()
{
    release(&WsLinkSocket::abort);
}

void WsLink::release(void (WsLinkSocket::*last)())
{
    // Clearing the member first makes later calls no-ops and lets the handlers discard signals
    // already in flight; a second release returns here.
    WsLinkSocket *socket = std::exchange(m_socket, nullptr);
    m_connected = false;
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    // Queued behind any earlier open or send, so a close goes out after the frames posted before
    // it; last selects WsLinkSocket::close or abort.
    QMetaObject::invokeMethod(
        socket, [socket, last] { (socket->*last)(); }, Qt::QueuedConnection);
}
