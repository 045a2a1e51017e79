#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QThread;
class QWebSocket;

// The socket of one link, on the network thread. Reading, decrypting and assembling frames, and
// masking, encrypting and writing them, all happen there; only bytes and texts cross to the link.
// It is freed on its own thread only: after close() or abort(), or when the thread finishes.
class WsLinkSocket : public QObject
{
    Q_OBJECT
public:
    WsLinkSocket(QSslConfiguration configuration, quint64 maxIncomingMessageSize);

    // Each runs on the network thread, posted there by the link.
    void open(const QUrl &url);
    void send(const QByteArray &bytes);
    // Lets the close frame go out before the socket is freed.
    void close();
    void abort();

Q_SIGNALS:
    void connected();
    void disconnected();
    void errorOccurred(const QString &message);
    void binaryMessageReceived(const QByteArray &message);
    void textMessageReceived(const QString &message);

private:
    QSslConfiguration m_configuration;
    quint64 m_maxIncomingMessageSize;
    QWebSocket *m_socket = nullptr;
};

// One connection to the sync server as the client's thread sees it: what QWebSocket offers the
// client, with the socket itself on the network thread. Calls and signals cross by queued events in
// their order, so frames keep their order both ways and a close follows the frames sent before it.
// Signals stop when the link is closed, aborted or freed; freeing it aborts the connection.
class WsLink : public QObject
{
    Q_OBJECT
public:
    WsLink(QThread *networkThread, const QSslConfiguration &configuration, quint64 maxIncomingMessageSize,
           QObject *parent = nullptr);
    ~WsLink() override;

    void open(const QUrl &url);
    void sendBinaryMessage(QByteArray bytes);
    // Closes gracefully when connected; the socket lingers on the network thread until it is closed.
    void close();
    void abort();

    // As the signals delivered so far tell it.
    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void connected();
    void disconnected();
    void errorOccurred();
    void binaryMessageReceived(const QByteArray &message);
    void textMessageReceived(const QString &message);

private:
    // Gives the socket its last order; nothing is posted to it afterwards, as it may be gone.
    void release(void (WsLinkSocket::*last)());

    WsLinkSocket *m_socket = nullptr;
    bool m_connected = false;
    QString m_errorString;
};
