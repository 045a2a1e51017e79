#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <optional>

class QWebSocket;
class QWebSocketServer;

// A sync server for tests: QWebSocketServer in secure mode on 127.0.0.1 (port chosen by the system),
// with a self-signed certificate for 127.0.0.1 that `openssl` makes once per test process. Clients
// trust it through certificate(); nothing here relaxes their checks. Every binary frame received is
// recorded and handed to the responder, whose answers go back to the same client.
//
// Frames are decoded and encoded with msgpack-cxx directly, never with the client's codec, so a fault
// in that codec cannot cancel itself out.
class FakeSyncServer : public QObject
{
    Q_OBJECT
public:
    // The frames to send back for one received frame (decoded), in order; none by default.
    using Responder = std::function<QList<Json>(const Json &frame)>;

    explicit FakeSyncServer(QObject *parent = nullptr);
    ~FakeSyncServer() override;

    // False, with errorString() saying why, when no certificate could be made or the port not bound.
    [[nodiscard]] bool start();
    [[nodiscard]] QString errorString() const { return m_error; }

    // wss://127.0.0.1:PORT/v1/socket: the endpoint a client appends /msgpack to.
    [[nodiscard]] QString endpoint() const;
    [[nodiscard]] QSslCertificate certificate() const;
    [[nodiscard]] quint16 port() const;

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Answers each ping with { "msg_id": the ping's, "data": { "pong": true } }, as the sync server
    // does; off by default, and switching it off makes the server fall silent to pings.
    void setAnswerPings(bool answer) { m_answerPings = answer; }
    // Answers every request (not pings) with { "msg_id": id, "data": data }.
    void answerEveryRequestWith(Json data);

    [[nodiscard]] const QList<QByteArray> &rawFrames() const { return m_rawFrames; }
    // Drops the frames recorded so far: a benchmark sending large frames again and again keeps none.
    void forgetFrames()
    {
        m_rawFrames.clear();
        m_frames.clear();
    }
    [[nodiscard]] const QList<Json> &frames() const { return m_frames; }
    [[nodiscard]] QList<Json> requests() const; // frames other than pings
    [[nodiscard]] int pings() const;
    [[nodiscard]] int connectionCount() const { return m_connectionCount; }
    [[nodiscard]] int openConnections() const { return static_cast<int>(m_clients.size()); }
    // Binary frames that reached the server as text, or failed to decode.
    [[nodiscard]] int malformedFrames() const { return m_malformed; }

    // To every open connection.
    void sendFrame(const Json &frame);
    void sendRaw(const QByteArray &bytes);
    void sendText(const QString &text);
    // Closes every open connection from the server side: with a close frame, or by dropping the TCP link.
    void closeClients();
    void abortClients();

    static Json decode(const QByteArray &bytes);
    static QByteArray encode(const Json &value);

Q_SIGNALS:
    void frameReceived(const Json &frame);
    void clientConnected();
    void clientDisconnected();

private:
    void onNewConnection();
    void onBinaryMessage(QWebSocket *client, const QByteArray &bytes);

    QWebSocketServer *m_server = nullptr;
    QList<QWebSocket *> m_clients;
    Responder m_responder;
    bool m_answerPings = false;
    QList<QByteArray> m_rawFrames;
    QList<Json> m_frames;
    int m_connectionCount = 0;
    int m_malformed = 0;
    QString m_error;
};
