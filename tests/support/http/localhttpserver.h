#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <utility>

class QTcpSocket;

// An HTTP/1.1 server on 127.0.0.1 (a free port) that answers each path with a scripted response
// and closes the connection after it. Unknown paths get 404 with an empty body.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Response {
        int status = 200;
        Headers headers;
        QByteArray body;
        // Sends the head at once and holds the body back this long.
        std::chrono::milliseconds bodyDelay{0};
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        Headers headers;
        // The first header of that name (case-insensitive), or empty.
        [[nodiscard]] QByteArray header(const QByteArray &name) const;
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    // A response with that status and body, and that Content-Type unless it is empty.
    static Response makeResponse(int status, QByteArray body = {}, QByteArray contentType = {},
                                 std::chrono::milliseconds bodyDelay = std::chrono::milliseconds{0});

    [[nodiscard]] bool isListening() const { return m_server.isListening(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:<port><path>
    [[nodiscard]] QUrl url(const QString &path) const;

    void setResponse(const QString &path, Response response);
    // A page of that body with that Content-Type (none when empty).
    void setPage(const QString &path, QByteArray body, QByteArray contentType, int status = 200);
    void setRedirect(const QString &path, const QString &location, int status = 302);

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    // Connections that opened with something other than an HTTP request, e.g. a TLS handshake.
    [[nodiscard]] int nonHttpConnections() const { return m_nonHttpConnections; }

Q_SIGNALS:
    void requestReceived();
    void nonHttpConnection();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, QByteArray &buffer);
    void respond(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    QHash<QString, Response> m_responses;
    QList<Request> m_requests;
    int m_nonHttpConnections = 0;
};
