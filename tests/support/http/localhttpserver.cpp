/*
 * Accepts TCP connections and buffers each one's bytes until the end of the HTTP head. It then
 * records the parsed request and writes the response scripted for its path, or a 404. Each socket
 * has its own buffer, which also marks it as answered.
 */
#include "support/http/localhttpserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Codes outside the list get a generic phrase: 418 gives the status line HTTP/1.1 418 Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Case-insensitive, so a scripted content-length also suppresses the Content-Length that respond()
// would add.
bool hasHeader(const LocalHttpServer::Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray LocalHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port()).arg(path));
}

void LocalHttpServer::setResponse(const QString &path, Response response)
{
    m_responses.insert(path, std::move(response));
}

LocalHttpServer::Response LocalHttpServer::makeResponse(int status, QByteArray body, QByteArray contentType,
                                                        std::chrono::milliseconds bodyDelay)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    if (!contentType.isEmpty())
        response.headers.append({"Content-Type", std::move(contentType)});
    response.bodyDelay = bodyDelay;
    return response;
}

void LocalHttpServer::setPage(const QString &path, QByteArray body, QByteArray contentType, int status)
{
    setResponse(path, makeResponse(status, std::move(body), std::move(contentType)));
}

void LocalHttpServer::setRedirect(const QString &path, const QString &location, int status)
{
    Response response;
    response.status = status;
    response.headers.append({"Location", location.toUtf8()});
    setResponse(path, std::move(response));
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared so that the buffer lives exactly as long as the readyRead connection, which ends
        // with the socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket, buffer] { onReadyRead(socket, *buffer); });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket, QByteArray &buffer)
{
    // The buffer ends with the blank line only after the truncation below, so any later bytes on
    // an answered connection are ignored.
    if (buffer.endsWith("\r\n\r\n"))
        return; // already answered; a GET has no body to read
    buffer += socket->readAll();
    // Method names begin with an uppercase letter, so any other first byte counts as a non-HTTP
    // client and the connection is aborted.
    if (!buffer.isEmpty() && !(buffer.front() >= 'A' && buffer.front() <= 'Z')) {
        ++m_nonHttpConnections;
        buffer.clear();
        socket->abort();
        Q_EMIT nonHttpConnection();
        return;
    }
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Bytes past the head are dropped, and the buffer now marks the connection as answered.
    buffer.truncate(headEnd + 4);

    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // For "GET /a?x=1 HTTP/1.1" the method is GET and the path is /a?x=1, which is looked up below
    // as /a.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // trimmed() removes the \r left by splitting on \n. Lines with no name before a colon are
        // skipped.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    const QString path = QString::fromUtf8(request.path).section(u'?', 0, 0);
    // Recorded and signalled before responding, so a slot already sees the request in requests().
    m_requests.append(request);
    Q_EMIT requestReceived();
    respond(socket, m_responses.value(path, makeResponse(404)));
}

void LocalHttpServer::respond(QTcpSocket *socket, const Response &response)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[key, value] : response.headers)
        head += key + ": " + value + "\r\n";
    if (!hasHeader(response.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // The body is copied and the socket is held by QPointer because, with a delay, the peer may
    // have disconnected and the socket may have been deleted before the body is due.
    const auto sendBody = [socket = QPointer(socket), body = response.body] {
        if (!socket)
            return;
        socket->write(body);
        socket->disconnectFromHost();
    };
    if (response.bodyDelay.count() > 0)
        QTimer::singleShot(response.bodyDelay, socket, sendBody);
    else
        sendBody();
}
