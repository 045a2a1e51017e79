#pragma once

#include "common/json.h"
#include "server/serverconfig.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QWebSocketProtocol>
#include <deque>

class QWebSocket;

namespace syncserver {

class RequestRouter;

// One client's WebSocket. Requests are answered one at a time in the order they came, so that a
// device's changes reach the store in the order it made them.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    ClientConnection(QWebSocket *socket, QString address, RequestRouter &router, const ServerLimits &limits,
                     QObject *parent = nullptr);
    ~ClientConnection() override;

    [[nodiscard]] const QString &address() const { return m_address; }
    // The account of the last request with a valid token; 0 before any.
    [[nodiscard]] qint64 accountId() const { return m_accountId; }
    // Also lifts the message size limit from the anonymous one to the full one.
    void setAccountId(qint64 accountId);

    void sendFrame(const Json &frame);
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);

Q_SIGNALS:
    void closed(syncserver::ClientConnection *connection);

private:
    void onBinaryMessage(const QByteArray &bytes);
    QCoro::Task<> answerQueued();

    QWebSocket *m_socket;
    QString m_address;
    RequestRouter &m_router;
    const ServerLimits &m_limits;
    std::deque<QByteArray> m_queue;
    bool m_answering = false;
    qint64 m_accountId = 0;
    QTimer m_idleTimer;
};

} // namespace syncserver
