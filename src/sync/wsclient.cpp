/*
 * Implements the sync server connection: opening the secure WebSocket on the network thread,
 * tracking its state, and sending requests and matching their answers by msg_id. send() registers
 * a PendingRequest under a fresh msg_id and hands the envelope to writeFrame(), which encodes it
 * inline or on the codec pool and queues the write in m_outgoing. writeEncoded() then writes the
 * bytes only if the request is still pending and the channel has not changed. Incoming frames pass
 * from attachHandlers() to onMessage(), which decodes them inline or on the pool and queues
 * handleFrame() in m_incoming. handleFrame() either completes the matching request or forwards a
 * push event. m_connectGeneration is shared by openChannel(), disconnect() and the destructor; an
 * opening that resumes under an older value stands down.
 */
#include "sync/wsclient.h"

#include "common/detach.h"
#include "common/environment.h"
#include "common/logging.h"
#include "sync/completion.h"
#include "sync/syncerrors.h"
#include "sync/wsframes.h"
#include "sync/wslink.h"

#include <QMetaEnum>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

// One waiting request; send() waits on completion and then reads error before result. Both members
// are set before complete(), so the waiter always finds the outcome in place.
struct WsClient::PendingRequest {
    QString service;
    Completion completion;
    Json result = Json::object();
    std::exception_ptr error;

    void succeed(Json data)
    {
        result = std::move(data);
        completion.complete();
    }
    // Keeps the exception's own type inside the exception_ptr, so send() rethrows it as
    // ApiException, UnauthorizedException and so on, not as a base class.
    template<typename E>
    void fail(E exception)
    {
        error = std::make_exception_ptr(std::move(exception));
        completion.complete();
    }
};

namespace {

const QString Tag = QStringLiteral("[WS/msgpack]");

// A frame's bytes as the codec thread made them, or why it could not.
struct Encoded {
    QByteArray bytes;
    std::exception_ptr failure;
};

// A frame as received, ready to handle, or the reason it is dropped.
struct Received {
    Json frame;
    QString failure;
};

// Runs either inline or on the codec thread and writes only into received. On any std::exception,
// including a failed checkData, the frame is reset to null and the failure text is set, so the
// handler logs and drops it.
void decodeInto(Received &received, const QVariant &frame)
{
    try {
        received.frame = MsgpackMessageEncoder::decode(frame);
        wsframes::checkData(received.frame);
    } catch (const std::exception &e) {
        received.frame = Json();
        received.failure = printedError(e);
    }
}

QString stateName(WsConnectionState state)
{
    // The enum key from Qt's meta data, e.g. WsConnectionState::connected gives "connected".
    return QString::fromLatin1(QMetaEnum::fromType<WsConnectionState>().valueToKey(static_cast<int>(state)));
}

} // namespace

using namespace wsframes;

QString toString(WsConnectionState state)
{
    return QStringLiteral("WsConnectionState.") + stateName(state);
}

QDebug operator<<(QDebug debug, WsConnectionState state)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << toString(state);
    return debug;
}

WsClientOptions WsClientOptions::fromEnvironment()
{
    const Environment &env = Environment::current();
    WsClientOptions options;
    options.endpoint = env.syncEndpoint;
    // The extra authority file is read as PEM; if it yields no certificate, only a warning is
    // logged and the options carry the system's authorities alone.
    if (!env.extraCaFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(env.extraCaFile, QSsl::Pem);
        if (certificates.isEmpty())
            qCWarning(lcSync).noquote() << "No certificate could be read from" << env.extraCaFile;
        else
            options.extraCaCertificates = certificates;
    }
    return options;
}

std::unique_ptr<WsClient> WsClient::msgpack(TokenSource tokenSource, WsClientOptions options)
{
    return std::unique_ptr<WsClient>(new WsClient(std::move(tokenSource), std::move(options)));
}

WsClient::WsClient(TokenSource tokenSource, WsClientOptions options)
    : m_tokenSource(std::move(tokenSource))
    , m_options(std::move(options))
{
    // Repeats for the client's whole life, but the handler below pings only while connected.
    m_heartbeatTimer.setSingleShot(false);
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] {
        if (m_state == WsConnectionState::connected)
            sendPing();
    });
    m_reconnectTimer.setSingleShot(true);
    // Each reconnect is one openChannel() attempt that nobody awaits; detach() reports its failure
    // to the sync log category.
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this,
                     [this] { detach(openChannel(), "Reconnect", lcSync); });
    m_silenceTimer.setSingleShot(true);
    QObject::connect(&m_silenceTimer, &QTimer::timeout, this, &WsClient::onSilence);
    // One thread: frames are encoded and decoded one at a time, in the order they came.
    m_codecPool.setMaxThreadCount(1);
    // The codec thread never expires, so large frames never wait for a new thread to start.
    m_codecPool.setExpiryTimeout(-1);
    m_networkThread.setObjectName(QStringLiteral("kelvra-sync-network"));
    m_networkThread.start();
}

WsClient::~WsClient()
{
    // Any openChannel() still awaiting its opening sees a newer generation when it resumes and
    // does nothing more.
    ++m_connectGeneration;
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    m_silenceTimer.stop();
    dropChannel(false);
    // Every link lets go of its socket before the thread ends; the thread frees what is left on it.
    qDeleteAll(findChildren<WsLink *>(Qt::FindDirectChildrenOnly));
    m_networkThread.quit();
    m_networkThread.wait();
    // Runs after the network thread has stopped; waiting requests end with "WebSocket
    // disconnected" and waiting sends are released.
    failAllPending();
    for (const auto &waiter : std::as_const(m_stateWaiters))
        waiter->complete();
}

QSslConfiguration WsClient::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_options.extraCaCertificates.isEmpty()) {
        // Extra authorities widen trust; they never switch verification off. The system's list is spelled
        // out because a configuration given its own authorities stops loading the system's on demand.
        // Reading that list takes a while, so it is read once per process.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        configuration.setCaCertificates(system + m_options.extraCaCertificates);
    }
    return configuration;
}

QUrl WsClient::url() const
{
    return QUrl(m_options.endpoint + QStringLiteral("/msgpack"));
}

void WsClient::log(const QString &message) const
{
    if (isNonProductionBuild())
        qCDebug(lcSync).noquote() << Tag + QLatin1Char(' ') + message;
}

QString WsClient::token() const
{
    // An empty token when there is no source or it returns nothing; it is asked afresh for every
    // envelope.
    return m_tokenSource ? m_tokenSource().value_or(QString()) : QString();
}

void WsClient::setState(WsConnectionState state)
{
    log(QStringLiteral("State: %1 -> %2").arg(stateName(m_state), stateName(state)));
    m_state = state;
    // Waiters are released on every settled state, including disconnected, so a send that waited
    // can decide whether to fail.
    if (state != WsConnectionState::connecting) {
        const auto waiters = std::exchange(m_stateWaiters, {});
        for (const auto &waiter : waiters)
            waiter->complete();
    }
    Q_EMIT stateChanged(state);
}

QMetaObject::Connection WsClient::connectionState(const QObject *context,
                                                  std::function<void(WsConnectionState)> listener)
{
    // Both deliveries are queued, so the listener sees the current state first and then the later
    // changes in order, always after the step that made them.
    QMetaObject::invokeMethod(
        const_cast<QObject *>(context), [listener, current = m_state] { listener(current); },
        Qt::QueuedConnection);
    return QObject::connect(this, &WsClient::stateChanged, context, std::move(listener),
                            Qt::QueuedConnection);
}

WsEventChannel *WsClient::subscribe()
{
    // Created on first use with the client as parent, so it lives as long as the client does.
    if (!m_syncUpdates)
        m_syncUpdates = new WsEventChannel(this);
    return m_syncUpdates;
}

QCoro::Task<> WsClient::connect()
{
    // A caller asking to connect starts over: after giving up, or while a reconnect waits its turn.
    m_reconnectAttempts = 0;
    // The attempt count is reset even here, yet an opening already under way is not awaited.
    if (m_state == WsConnectionState::connected || m_state == WsConnectionState::connecting)
        co_return;
    m_reconnectTimer.stop();
    auto opening = openChannel();
    co_await opening;
}

QCoro::Task<> WsClient::openChannel()
{
    if (m_state == WsConnectionState::connected || m_state == WsConnectionState::connecting)
        co_return;
    setState(WsConnectionState::connecting);
    m_openingTimedOut = false;
    // This attempt's generation; disconnect(), the destructor or a newer openChannel() move it on.
    const quint64 generation = ++m_connectGeneration;
    // Detects that the client was destroyed while the opening was awaited.
    QPointer<WsClient> self(this);

    const QUrl target = url();
    log(QStringLiteral("Connecting to %1:%2%3")
            .arg(target.host())
            .arg(target.port(target.scheme() == QLatin1String("wss") ? 443 : 80))
            .arg(target.path()));

    // The link is parented to the client but works on the network thread; m_channel is set at once
    // so disconnect() can reach it during the opening.
    auto *raw = new WsLink(&m_networkThread, sslConfiguration(), m_options.maxIncomingMessageSize, this);
    QPointer<WsLink> socket = raw;
    m_channel = raw;
    attachHandlers(raw);

    // Watches only the opening; its connections go with it when this coroutine ends.
    auto opened = std::make_shared<Completion>();
    auto failure = std::make_shared<QString>();
    bool inTime = false;
    {
        // A local object: leaving the block drops these four connections, so later signals from
        // the link reach only the lasting handlers attached below.
        QObject watcher;
        QObject::connect(raw, &WsLink::connected, &watcher, [opened] { opened->complete(); });
        QObject::connect(raw, &WsLink::errorOccurred, &watcher, [opened, failure, socket] {
            if (socket)
                *failure = socket->errorString();
            opened->complete();
        });
        QObject::connect(raw, &WsLink::disconnected, &watcher, [opened] { opened->complete(); });
        // The link was deleted, for example by dropChannel() from disconnect(); the wait ends at
        // once instead of running to the connect wait.
        QObject::connect(raw, &QObject::destroyed, &watcher, [opened] { opened->complete(); });
        raw->open(target);
        // A server that takes the TCP connection and never finishes the handshake must not hold us.
        auto opening = opened->wait(m_options.connectWait);
        inTime = co_await opening;
    }

    if (!self)
        co_return;
    if (generation != m_connectGeneration) {
        // disconnect() or a newer connect took over; that one owns the channel now.
        if (socket && socket != m_channel) {
            socket->abort();
            socket->deleteLater();
        }
        co_return;
    }
    if (!inTime) {
        // Recorded so a send that waited on this opening throws connectionTimedOut rather than
        // notConnected.
        m_openingTimedOut = true;
        *failure = ServerException::connectionTimedOut().message();
    }
    if (!inTime || !socket || !socket->isConnected()) {
        log(QStringLiteral("Connection failed: %1")
                .arg(failure->isEmpty() ? QStringLiteral("connection closed") : *failure));
        // Abort, then disconnected (which releases waiting sends), then a reconnect; the order
        // lets waiters see the time-out flag already set.
        dropChannel(false);
        setState(WsConnectionState::disconnected);
        scheduleReconnect();
        co_return;
    }

    log(QStringLiteral("Connected"));
    setState(WsConnectionState::connected);
    // A successful opening starts the reconnect delays over from the first attempt.
    m_reconnectAttempts = 0;
    startHeartbeat();
    // The socket == m_channel checks ignore late signals from a link that has since been replaced
    // or dropped.
    QObject::connect(raw, &WsLink::disconnected, this, [this, socket] {
        if (socket == m_channel)
            onDone();
    });
    QObject::connect(raw, &WsLink::errorOccurred, this, [this, socket] {
        if (socket == m_channel)
            onError();
    });
}

void WsClient::attachHandlers(WsLink *link)
{
    // Frames are taken from the start, so none is lost between the handshake and the resumed connect.
    // Any frame, even one we drop, shows that the server is still there.
    QObject::connect(link, &WsLink::binaryMessageReceived, this, [this](const QByteArray &message) {
        heardFromServer();
        onMessage(QVariant(message));
    });
    QObject::connect(link, &WsLink::textMessageReceived, this, [this](const QString &message) {
        heardFromServer();
        onMessage(QVariant(message));
    });
}

void WsClient::dropChannel(bool closeGracefully)
{
    // m_channel is cleared and the link's connections to the client are cut before closing, so the
    // link's own closing signals never reach onDone(), onError() or the message handlers.
    WsLink *link = m_channel;
    m_channel = nullptr;
    if (!link)
        return;
    QObject::disconnect(link, nullptr, this, nullptr);
    if (closeGracefully)
        link->close();
    else
        link->abort();
    link->deleteLater();
}

void WsClient::disconnect()
{
    log(QStringLiteral("Disconnecting"));
    // Makes an opening still in flight stand down when it resumes.
    ++m_connectGeneration;
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    m_silenceTimer.stop();
    dropChannel(true);
    // Sends waiting on an opening resume into the disconnected state and throw notConnected.
    setState(WsConnectionState::disconnected);
    failAllPending();
}

void WsClient::failAllPending()
{
    // The map is emptied before failing, and requests already completed are skipped so a delivered
    // answer is never overwritten.
    const auto pending = std::exchange(m_pending, {});
    for (const auto &request : pending) {
        if (!request->completion.isCompleted())
            request->fail(SyncException(QStringLiteral("WebSocket disconnected")));
    }
}

QCoro::Task<Json> WsClient::sendWithSubAction(QString service, QString action, QString subAction,
                                              std::optional<Json> data)
{
    // For example, subAction "x" with no data sends { "action": "x", "data": {} } as the action's
    // data.
    Json inner = Json::object();
    inner["action"] = subAction.toStdString();
    inner["data"] = data ? std::move(*data) : Json::object();
    auto sending = send(std::move(service), std::move(action), std::move(inner));
    co_return co_await sending;
}

QCoro::Task<Json> WsClient::send(QString service, QString action, Json data)
{
    QPointer<WsClient> self(this);
    if (m_state == WsConnectionState::connecting) {
        auto settled = std::make_shared<Completion>();
        m_stateWaiters.append(settled);
        auto settling = settled->wait(m_options.connectWait);
        // Waits at most the connect wait for the opening to settle into any state other than
        // connecting.
        const bool inTime = co_await settling;
        if (!self)
            throw ServerException::notConnected();
        // setState() has already cleared the list when the state settled; this removes the entry
        // only when the wait ran out.
        m_stateWaiters.removeOne(settled);
        if (!inTime || (m_state != WsConnectionState::connected && m_openingTimedOut))
            throw ServerException::connectionTimedOut();
    }
    if (m_state != WsConnectionState::connected || !m_channel)
        throw ServerException::notConnected();

    // Ids start at 1 and are unique for the client's lifetime, so a late reply never matches a
    // newer request.
    const qint64 msgId = ++m_messageCounter;
    Json envelope = Json::object();
    envelope["msg_id"] = msgId;
    envelope["service"] = service.toStdString();
    envelope["auth_token"] = token().toStdString();
    Json &body = envelope["data"] = Json::object();
    body["action"] = action.toStdString();
    // Moved, not copied: a full sync's request is the whole store.
    const Json &request = body["data"] = std::move(data);
    if (isNonProductionBuild())
        log(QStringLiteral(">> #%1 %2/%3 %4").arg(msgId).arg(service, action, shown(request)));

    auto pending = std::make_shared<PendingRequest>();
    pending->service = service;
    // Registered before writing, so a failure during encoding or writing can find the request and
    // complete it.
    m_pending.insert(msgId, pending);
    try {
        writeFrame(std::move(envelope), msgId, pending);
    } catch (...) {
        // An inline encoding failure leaves no entry behind and reaches the caller as the thrown
        // exception.
        m_pending.remove(msgId);
        throw;
    }
    expectAnswer();

    auto answering = pending->completion.wait(m_options.requestTimeout);
    const bool answered = co_await answering;
    if (!answered) {
        if (self) {
            log(QStringLiteral("!! #%1 TIMEOUT %2/%3").arg(msgId).arg(service, action));
            // Removes the entry only if it is still this request; a completed or failed one was
            // already taken out.
            if (m_pending.value(msgId) == pending)
                m_pending.remove(msgId);
        }
        throw TimeoutException(QStringLiteral("WebSocket request timed out"), msgId);
    }
    // The error is checked first: a failed request keeps its default empty result.
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return std::move(pending->result);
}

void WsClient::writeFrame(Json frame, qint64 msgId, std::shared_ptr<PendingRequest> request)
{
    // The channel at the time of the call; if another channel replaces it before the write,
    // writeEncoded() fails the request instead of sending.
    const QPointer<WsLink> channel = m_channel;
    if (!holdsMoreValuesThan(frame, maxValuesEncodedAtOnce)) {
        // Encoded here, so a value that cannot be encoded fails the send itself.
        const QByteArray bytes = MsgpackMessageEncoder::encode(frame);
        m_outgoing.add(
            [this, channel, bytes, msgId, request] { writeEncoded(channel, bytes, msgId, request); });
        return;
    }
    // For a large frame, the encoding is queued on the codec thread and m_outgoing writes the
    // result only after every earlier frame.
    auto encoded = std::make_shared<Encoded>();
    QFuture<void> encoding =
        QtConcurrent::run(&m_codecPool, [encoded, frame = std::make_shared<Json>(std::move(frame))] {
            // Taken out of the shared value, so it is freed here and not on the socket's thread.
            const Json value = std::move(*frame);
            try {
                encoded->bytes = MsgpackMessageEncoder::encode(value);
            } catch (...) {
                encoded->failure = std::current_exception();
            }
        });
    m_outgoing.add(encoding, [this, channel, encoded, msgId, request] {
        if (encoded->failure) {
            // An encoding failure completes the request only if it is still waiting; after a
            // time-out or disconnect there is no one to tell.
            if (request && m_pending.value(msgId) == request) {
                m_pending.remove(msgId);
                request->error = encoded->failure;
                request->completion.complete();
            }
            return;
        }
        writeEncoded(channel, std::exchange(encoded->bytes, {}), msgId, request);
    });
}

void WsClient::writeEncoded(const QPointer<WsLink> &channel, QByteArray bytes, qint64 msgId,
                            const std::shared_ptr<PendingRequest> &request)
{
    // A request that timed out, or was failed by disconnect(), while it was being encoded is not sent.
    if (request && m_pending.value(msgId) != request)
        return;
    if (!channel || channel != m_channel || m_state != WsConnectionState::connected) {
        // The channel it was meant for went away meanwhile: the frame would have been lost with it.
        if (request) {
            m_pending.remove(msgId);
            request->fail(ServerException::notConnected());
        }
        return;
    }
    channel->sendBinaryMessage(std::move(bytes));
}

// Text frames and binary frames up to 64 KiB are decoded inline; for example, a 100 KiB binary
// frame is decoded on the codec thread. m_incoming handles both kinds in arrival order.
void WsClient::onMessage(const QVariant &frame)
{
    auto received = std::make_shared<Received>();
    const auto handle = [this, received] {
        if (!received->failure.isEmpty()) {
            log(QStringLiteral("Failed to parse message: %1").arg(received->failure));
            return;
        }
        try {
            // The frame is moved out, so its memory is released once it has been handled.
            handleFrame(std::exchange(received->frame, Json()));
        } catch (const std::exception &e) {
            log(QStringLiteral("Failed to parse message: %1").arg(printedError(e)));
        }
    };
    if (frame.typeId() != QMetaType::QByteArray || frame.toByteArray().size() <= maxBytesDecodedAtOnce) {
        decodeInto(*received, frame);
        m_incoming.add(handle);
        return;
    }
    QFuture<void> decoding =
        QtConcurrent::run(&m_codecPool, [received, frame] { decodeInto(*received, frame); });
    m_incoming.add(decoding, handle);
}

void WsClient::handleFrame(Json frame)
{
    const Json *error = frameError(frame);
    const auto data = frame.find("data");

    const std::optional<qint64> id = messageId(frame);
    const qint64 msgId = id.value_or(0);
    // take() removes the entry, so a second frame with the same id is no longer treated as a
    // reply.
    const std::shared_ptr<PendingRequest> pending = id ? m_pending.take(*id) : nullptr;

    if (pending) {
        if (!error) {
            // A reply without a data member succeeds with an empty map.
            Json result = data != frame.end() ? std::move(*data) : Json::object();
            log(QStringLiteral("<< #%1 OK %2").arg(msgId).arg(shown(result)));
            pending->succeed(std::move(result));
            return;
        }
        log(QStringLiteral("<< #%1 ERROR (%2): %3").arg(msgId).arg(kindOf(*error), shown(*error)));
        const bool unauthorized = isUnauthorized(*error);
        // The sign-in calls answer a wrong password with -401; that rejects the password, not a token.
        const bool tokenRejected = unauthorized && pending->service != QLatin1String("auth");
        // Object errors become ApiException, a non-object authorisation failure becomes
        // UnauthorizedException, and any other error becomes ServerException carrying its text.
        if (error->is_object())
            pending->fail(ApiException::fromResponse(*error));
        else if (unauthorized)
            pending->fail(UnauthorizedException());
        else
            pending->fail(ServerException(jsonToText(*error)));
        // The waiter resumes later from the event loop, so it sees the sign-out this may start.
        if (tokenRejected)
            reportUnauthorized();
        return;
    }

    // A listener of unauthorized() may destroy the client; the pointer shows whether the frame can
    // still be handled.
    QPointer<WsClient> self(this);
    if (error) {
        log(QStringLiteral("<< PUSH ERROR (%1): %2").arg(kindOf(*error), shown(*error)));
        if (isUnauthorized(*error))
            reportUnauthorized();
        if (!self)
            return;
    }
    const std::optional<QString> key = eventKey(frame);
    // A frame that is neither a reply nor a keyed event is dropped after any error has been
    // reported.
    if (!key)
        return;
    Json event = data != frame.end() ? std::move(*data) : Json::object();
    log(QStringLiteral("<< EVENT %1 %2").arg(*key, shown(event)));
    // Only "sync:sync_update" is forwarded, and only after subscribe() has been called; the queued
    // emit runs after this frame, and the guard skips it if the channel was destroyed meanwhile.
    if (*key == QLatin1String("sync:sync_update") && m_syncUpdates) {
        QPointer<WsEventChannel> channel = m_syncUpdates;
        QMetaObject::invokeMethod(
            channel, [channel, event = std::move(event)] { Q_EMIT channel->received(event); },
            Qt::QueuedConnection);
    }
}

void WsClient::reportUnauthorized()
{
    Q_EMIT unauthorized();
}
