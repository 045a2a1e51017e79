#pragma once

#include "common/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

// Stands in for the browser extension: a real WebSocket client that connects to the local server with
// a chosen Origin header, records what it receives and sends text or binary messages.
class FakeExtension : public QObject
{
    Q_OBJECT

public:
    explicit FakeExtension(QObject *parent = nullptr);

    // Opens ws://127.0.0.1:port/ and waits for the upgrade. No Origin header when origin is empty.
    // Returns false when the server refused or dropped the connection.
    bool connectTo(quint16 port, const QString &origin = {});

    void sendJson(const Json &message);
    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    void close();

    [[nodiscard]] bool isConnected() const;
    // Every text message received, in order; texts that are not JSON are recorded as discarded values.
    [[nodiscard]] const QList<Json> &messages() const { return m_messages; }
    [[nodiscard]] const QList<QString> &texts() const { return m_texts; }

    // Wait until at least count messages have arrived, or until the connection has closed.
    bool waitForMessages(qsizetype count, int timeoutMs = 5000);
    bool waitForDisconnected(int timeoutMs = 5000);

Q_SIGNALS:
    void messageReceived(const Json &message);
    // A message arrived or the connection state changed: what the waits above wake up on.
    void activity();

private:
    QWebSocket m_socket;
    QList<Json> m_messages;
    QList<QString> m_texts;
};
