/*
 * A WebSocket client over TLS for tests that sends requests as frames encoded by
 * FakeSyncServer::encode and decodes each binary reply into Json. Replies with event_type are
 * server pushes and go to a separate event list; all others are answers. post sends a request and
 * returns its msg_id, call then waits for the answer with that id, and sync and syncData are
 * shortcuts for the sync service. Every wait runs the event loop through QTest::qWaitFor, which is
 * what lets the signal handlers fill the lists, and a disconnect ends each wait early.
 */
#include "protocolclient.h"

#include "support/syncserver/fakesyncserver.h"
#include "support/syncserver/testcertificate.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

ProtocolClient::ProtocolClient(QObject *parent)
    : QObject(parent)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Trusts the test certificate as a CA, so the test server's certificate passes verification.
    ssl.setCaCertificates({testCertificate().certificate});
    m_socket.setSslConfiguration(ssl);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
        const Json frame = FakeSyncServer::decode(bytes);
        // Keeping pushes apart stops waits for an answer from consuming them.
        if (frame.contains("event_type"))
            m_events.append(frame);
        else
            m_frames.append(frame);
    });
    // m_closed is never reset, so once closed the client stays closed.
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
}

bool ProtocolClient::open(quint16 port, const QString &path)
{
    m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(port).arg(path)));
    // Waits up to 10 s for a connection or a close, and returns true only when connected.
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_closed; },
                           10000) &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

bool ProtocolClient::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

Json ProtocolClient::post(const std::string &subAction, const Json &data)
{
    return post("sync", "sync", subAction, data);
}

Json ProtocolClient::post(const std::string &service, const std::string &action, const std::string &subAction,
                          const Json &data)
{
    // nextMsgId grows with each post, which lets waitForAnswer match answers that come back out of
    // order.
    const Json frame{{"msg_id", nextMsgId++},
                     {"service", service},
                     {"auth_token", token},
                     {"data", {{"action", action}, {"data", {{"action", subAction}, {"data", data}}}}}};
    m_socket.sendBinaryMessage(FakeSyncServer::encode(frame));
    return frame.at("msg_id");
}

Json ProtocolClient::call(const std::string &service, const std::string &action, const std::string &subAction,
                          const Json &data)
{
    return waitForAnswer(post(service, action, subAction, data));
}

Json ProtocolClient::sync(const std::string &subAction, const Json &data)
{
    return call("sync", "sync", subAction, data);
}

Json ProtocolClient::syncData(const std::string &subAction, const Json &data)
{
    const Json answer = sync(subAction, data);
    // An error answer is logged and turned into a null Json.
    if (!answer.contains("data")) {
        qWarning("%s answered %s", subAction.c_str(), answer.dump().c_str());
        return Json();
    }
    return answer.at("data");
}

Json ProtocolClient::sendFrame(const Json &frame)
{
    return sendRaw(FakeSyncServer::encode(frame));
}

Json ProtocolClient::sendRaw(const QByteArray &bytes)
{
    // Clears older frames and returns the first frame that arrives, whatever its id, because
    // malformed input is answered without a msg_id. Returns a null Json on a close or after 10 s.
    m_frames.clear();
    m_socket.sendBinaryMessage(bytes);
    if (!QTest::qWaitFor([this] { return !m_frames.isEmpty() || m_closed; }, 10000) || m_frames.isEmpty())
        return Json();
    return m_frames.takeFirst();
}

void ProtocolClient::sendText(const QString &text)
{
    m_socket.sendTextMessage(text);
}

bool ProtocolClient::waitUntilSent(int timeoutMs)
{
    // Zero bytes to write means Qt has handed everything to the socket, not that the server has
    // read it.
    return QTest::qWaitFor([this] { return m_socket.bytesToWrite() == 0; }, timeoutMs);
}

int ProtocolClient::waitForClose(int timeoutMs)
{
    // -1 on a timeout can never be mistaken for a close code.
    if (!QTest::qWaitFor([this] { return m_closed; }, timeoutMs))
        return -1;
    return int(m_socket.closeCode());
}

QList<Json> ProtocolClient::takeEvents(int waitMs)
{
    if (waitMs > 0)
        QTest::qWait(waitMs);
    // std::exchange hands back the collected events and leaves the list empty.
    return std::exchange(m_events, {});
}

Json ProtocolClient::waitForAnswer(const Json &msgId)
{
    // Removes only the frame whose msg_id matches and leaves the others for later calls. Returns a
    // null Json if the connection closes or answerTimeoutMs runs out.
    Json found;
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = 0; i < m_frames.size(); ++i) {
                if (m_frames[i].value("msg_id", Json()) == msgId) {
                    found = m_frames.takeAt(i);
                    return true;
                }
            }
            return m_closed;
        },
        answerTimeoutMs);
    return found;
}
