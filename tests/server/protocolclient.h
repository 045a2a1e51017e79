#pragma once

#include "common/json.h"

#include <QFloat16>
#include <QList>
#include <QObject>
#include <QTest>
#include <QWebSocket>

// QCOMPARE of two values prints them as JSON. (QtTest weighs a conversion to qfloat16 for any type,
// which needs the type complete.)
namespace QTest {
template<>
inline char *toString(const Json &value)
{
    return qstrdup(value.dump().c_str());
}
} // namespace QTest

// A sync client for tests that shares no code with the application's: a QWebSocket that trusts the
// test certificate, and frames packed and unpacked with msgpack-cxx directly. Waits spin the event
// loop, so a server in the same process keeps running.
class ProtocolClient : public QObject
{
    Q_OBJECT
public:
    explicit ProtocolClient(QObject *parent = nullptr);

    // Connects to wss://127.0.0.1:port + path; false when no connection came up.
    bool open(quint16 port, const QString &path = QStringLiteral("/v1/socket/msgpack"));
    [[nodiscard]] bool isOpen() const;

    // Sends one envelope with a sub-action and returns the frame answering its msg_id (null when none
    // came within the wait). The token is sent as "auth_token".
    Json call(const std::string &service, const std::string &action, const std::string &subAction,
              const Json &data = Json::object());
    Json sync(const std::string &subAction, const Json &data = Json::object());
    // Sends a sync request without waiting; its msg_id, for answerTo.
    Json post(const std::string &subAction, const Json &data);
    Json post(const std::string &service, const std::string &action, const std::string &subAction,
              const Json &data);
    Json answerTo(const Json &msgId) { return waitForAnswer(msgId); }
    // The answer's "data" of a sync call, or the error frame printed into the failure.
    Json syncData(const std::string &subAction, const Json &data = Json::object());
    Json sendFrame(const Json &frame); // waits for the next frame that is not an event
    Json sendRaw(const QByteArray &bytes);
    void sendText(const QString &text);
    // Waits until everything sent has left this side; false when it did not within the time.
    bool waitUntilSent(int timeoutMs = 10000);

    // Waits for the server to close; the close code, or -1 when it stayed open.
    int waitForClose(int timeoutMs = 5000);
    // Events received so far ("service" and "event_type" present); cleared by takeEvents.
    QList<Json> takeEvents(int waitMs = 0);
    [[nodiscard]] qsizetype eventCount() const { return m_events.size(); }

    std::string token;
    qint64 nextMsgId = 1;
    int answerTimeoutMs = 30000;

private:
    Json waitForAnswer(const Json &msgId);

    QWebSocket m_socket;
    QList<Json> m_frames;
    QList<Json> m_events;
    bool m_closed = false;
};
