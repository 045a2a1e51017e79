/*
 * Wraps one client's QWebSocket: binary messages join a queue that a single coroutine drains,
 * decoding each frame, handing it to the router, then encoding and sending the answer. Frames and
 * answers over the size limits are decoded or encoded with QtConcurrent off the event loop.
 * Incoming size limits begin at the anonymous ones and are raised by setAccountId. The idle timer
 * restarts on each binary message. After every suspension a QPointer to the connection is checked,
 * since it may have been deleted meanwhile.
 */
#include "server/clientconnection.h"

#include "common/detach.h"
#include "server/protocol.h"
#include "server/requestrouter.h"
#include "server/serverlog.h"
#include "sync/msgpackmessageencoder.h"
#include "sync/syncerrors.h"

#include <QCoroFuture>
#include <QPointer>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

namespace syncserver {

namespace {

// Frames and answers this large are decoded and encoded on a worker thread, so that one device's
// full sync does not hold up every other connection.
constexpr qsizetype largeFrameBytes = 256 * 1024;
// Counted over the arrays directly under the answer's "data" object.
constexpr std::size_t largeAnswerRecords = 2000;

struct Decoded {
    Json frame;
    QString error; // why the frame could not be read; empty when it could
};

Decoded decodeFrame(const QByteArray &bytes)
{
    try {
        return {MsgpackMessageEncoder::decode(bytes), {}};
    } catch (const SyncException &e) {
        return {Json(), e.message()};
    } catch (const std::exception &e) { // out of memory, say: the frame is refused, the server goes on
        return {Json(), QString::fromUtf8(e.what())};
    }
}

bool isLarge(const Json &answer)
{
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return false;
    std::size_t records = 0;
    // Only top-level arrays count: {"items": [1500 entries], "groups": [600]} makes 2100, which is
    // at least 2000, so the answer is encoded on a worker thread.
    for (const auto &[key, value] : data->items())
        records += value.is_array() ? value.size() : 0;
    return records >= largeAnswerRecords;
}

} // namespace

ClientConnection::ClientConnection(QWebSocket *socket, QString address, RequestRouter &router,
                                   const ServerLimits &limits, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_address(std::move(address))
    , m_router(router)
    , m_limits(limits)
{
    // The connection owns the socket, and its destructor aborts the socket before it is deleted.
    m_socket->setParent(this);
    // Larger frames or messages make Qt close the connection with code 1009.
    const qint64 anonymous = std::min(limits.maxAnonymousMessageBytes, limits.maxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(quint64(std::min(anonymous, limits.maxFrameBytes)));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(anonymous));
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &ClientConnection::onBinaryMessage);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this] {
        close(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
              QStringLiteral("Only binary MessagePack frames are accepted"));
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] { Q_EMIT closed(this); });
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(limits.idleTimeout);
    connect(&m_idleTimer, &QTimer::timeout, this,
            [this] { close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Idle for too long")); });
    m_idleTimer.start();
}

ClientConnection::~ClientConnection()
{
    m_socket->abort();
}

void ClientConnection::setAccountId(qint64 accountId)
{
    // Limits are raised only on the first account; later calls just change the id.
    if (m_accountId == 0) {
        m_socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxFrameBytes));
        m_socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxMessageBytes));
    }
    m_accountId = accountId;
}

void ClientConnection::sendFrame(const Json &frame)
{
    // A frame for a socket that is no longer connected is dropped without notice.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendBinaryMessage(MsgpackMessageEncoder::encode(frame));
}

void ClientConnection::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    qCInfo(lcServer).noquote() << "Closing a connection from" << m_address << "-" << reason;
    // Requests still queued are not answered; the running coroutine leaves its loop after its
    // current request.
    m_queue.clear();
    m_socket->close(code, reason);
    // A peer that never answers the close frame is dropped.
    QTimer::singleShot(5000, m_socket, &QWebSocket::abort);
}

void ClientConnection::onBinaryMessage(const QByteArray &bytes)
{
    m_idleTimer.start();
    // Counts requests not yet started; the one being answered has already left the queue.
    if (std::ssize(m_queue) >= m_limits.maxQueuedRequests) {
        close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many requests waiting"));
        return;
    }
    m_queue.push_back(bytes);
    // While a coroutine is draining the queue, a new message only joins the queue.
    if (!m_answering)
        detach(answerQueued(), "Answering requests", lcServer);
}

QCoro::Task<> ClientConnection::answerQueued()
{
    m_answering = true;
    const QPointer<ClientConnection> self(this);
    while (!m_queue.empty()) {
        QByteArray bytes = std::move(m_queue.front());
        m_queue.pop_front();
        Decoded decoded;
        // The bytes move into the worker lambda, so the frame is decoded off the event loop.
        if (bytes.size() >= largeFrameBytes) {
            QFuture<Decoded> decoding =
                QtConcurrent::run([bytes = std::move(bytes)] { return decodeFrame(bytes); });
            decoded = co_await decoding;
            if (!self)
                co_return;
        } else {
            decoded = decodeFrame(bytes);
        }
        if (!decoded.error.isEmpty()) {
            // A frame that cannot be read gets an error frame with a null id, and the next queued
            // frame is taken.
            sendFrame(errorFrame(nullptr, ErrorCode::badRequest,
                                 QStringLiteral("Malformed frame: %1").arg(decoded.error)));
            continue;
        }
        auto answering = m_router.answer(self, std::move(decoded.frame));
        Json answer = co_await std::move(answering);
        if (!self)
            co_return;
        if (isLarge(answer)) {
            QFuture<QByteArray> encoding = QtConcurrent::run(
                [answer = std::move(answer)] { return MsgpackMessageEncoder::encode(answer); });
            const QByteArray encoded = co_await encoding;
            if (!self)
                co_return;
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->sendBinaryMessage(encoded);
        } else if (!answer.is_null()) {
            sendFrame(answer);
        }
    }
    m_answering = false;
}

} // namespace syncserver
