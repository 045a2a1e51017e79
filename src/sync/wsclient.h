#pragma once

#include "common/json.h"
#include "sync/inorder.h"
#include "sync/msgpackmessageencoder.h"

#include <QCoroTask>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class Completion;
class WsLink;

namespace WsConnectionStates {
Q_NAMESPACE
enum class WsConnectionState { disconnected, connecting, connected, reconnecting };
Q_ENUM_NS(WsConnectionState)
} // namespace WsConnectionStates
using WsConnectionState = WsConnectionStates::WsConnectionState;

// "WsConnectionState.connected" and so on.
QString toString(WsConnectionState state);
QDebug operator<<(QDebug debug, WsConnectionState state);

// Where and how the client connects. The durations are the system's fixed ones; tests shorten them.
struct WsClientOptions {
    QString endpoint; // wss://HOST/v1/socket; the client appends /msgpack
    // Trusted in addition to the system's authorities (dev builds and tests); checks always stay on.
    QList<QSslCertificate> extraCaCertificates;
    std::chrono::milliseconds heartbeatInterval{30000};
    std::chrono::milliseconds requestTimeout{30000};
    std::chrono::milliseconds connectWait{15000};
    std::chrono::milliseconds reconnectBaseDelay{3000};
    std::chrono::milliseconds reconnectMaxDelay{60000};
    // Far above the largest real reply (a full sync of a big store), far below Qt's 2 GiB default.
    quint64 maxIncomingMessageSize = 256 * 1024 * 1024;

    // The build's endpoint, plus the one extra authority a dev build may name.
    static WsClientOptions fromEnvironment();
};

// The stream of one push event key. Listeners receive each event's data map after the frame that
// carried it has been handled.
class WsEventChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void received(const Json &data);
};

// The one connection to the sync server: a secure WebSocket carrying MessagePack frames, with
// request/response matching by msg_id, push events, a heartbeat and reconnects with growing delays.
//
// The socket lives on a network thread of the client's own, and large frames are encoded and decoded
// on a codec thread of its own, so a full sync of a big store never holds up the event loop of the
// thread that made the client. Frames still go out in the order they were sent and are handled in the
// order they arrived.
class WsClient : public QObject
{
    Q_OBJECT
public:
    using TokenSource = std::function<std::optional<QString>()>;

    static constexpr int maxReconnectAttempts = 10;
    // Frames up to these sizes are encoded or decoded at once, without the trip to the codec thread.
    static constexpr std::size_t maxValuesEncodedAtOnce = 4096;
    static constexpr qsizetype maxBytesDecodedAtOnce = 64 * 1024;

    // The client in its MessagePack form, disconnected. The token source is asked at every frame sent.
    [[nodiscard]] static std::unique_ptr<WsClient>
    msgpack(TokenSource tokenSource, WsClientOptions options = WsClientOptions::fromEnvironment());
    ~WsClient() override;

    // Opens the connection unless connected or connecting, and starts the count of reconnect attempts
    // afresh (a pending reconnect is replaced by this attempt). The opening is bounded by the connect
    // wait. Never raises: a failure is logged and answered by a scheduled reconnect.
    QCoro::Task<> connect();
    // Closes the connection and fails every waiting request with "WebSocket disconnected".
    void disconnect();

    // The answer's data map, or ServerException, ApiException, UnauthorizedException, TimeoutException.
    [[nodiscard]] QCoro::Task<Json> send(QString service, QString action, Json data);
    // data becomes { "action": subAction, "data": data or {} }.
    [[nodiscard]] QCoro::Task<Json> sendWithSubAction(QString service, QString action, QString subAction,
                                                      std::optional<Json> data = std::nullopt);

    // The push events "sync:sync_update". Every call returns the same channel.
    [[nodiscard]] WsEventChannel *subscribe();

    // Delivers the current state first, then every later change, each from the event loop.
    QMetaObject::Connection connectionState(const QObject *context,
                                            std::function<void(WsConnectionState)> listener);
    [[nodiscard]] WsConnectionState state() const { return m_state; }

    [[nodiscard]] static std::chrono::milliseconds
    reconnectDelay(int attempts, std::chrono::milliseconds base = std::chrono::milliseconds{3000},
                   std::chrono::milliseconds cap = std::chrono::milliseconds{60000});
    [[nodiscard]] QUrl url() const;

Q_SIGNALS:
    // Emitted as the state changes. Listeners that must run after the change and start from the current
    // state use connectionState().
    void stateChanged(WsConnectionState state);
    // Whenever the server reports an authorisation failure.
    void unauthorized();
    // The last reconnect attempt failed; nothing reconnects until the next connect().
    void reconnectGaveUp();

private:
    struct PendingRequest;

    WsClient(TokenSource tokenSource, WsClientOptions options);

    void log(const QString &message) const;
    void setState(WsConnectionState state);
    // One attempt to open the channel; what connect() and the reconnect timer share.
    QCoro::Task<> openChannel();
    void startHeartbeat();
    void sendPing();
    void scheduleReconnect();
    void attachHandlers(WsLink *link);
    // Encodes the frame (on the codec thread when large) and writes it to the channel of this moment,
    // after every frame sent before it. request: the waiting request the frame carries, if any.
    void writeFrame(Json frame, qint64 msgId, std::shared_ptr<PendingRequest> request);
    void writeEncoded(const QPointer<WsLink> &channel, QByteArray bytes, qint64 msgId,
                      const std::shared_ptr<PendingRequest> &request);
    void onMessage(const QVariant &frame);
    void handleFrame(Json frame);
    void reportUnauthorized();
    void onDone();
    void onError();
    void onSilence();
    void lost();
    void expectAnswer();
    void heardFromServer();
    void dropChannel(bool closeGracefully);
    void failAllPending();
    [[nodiscard]] QString token() const;
    [[nodiscard]] QSslConfiguration sslConfiguration() const;

    TokenSource m_tokenSource;
    WsClientOptions m_options;
    QPointer<WsLink> m_channel;
    qint64 m_messageCounter = 0;
    int m_reconnectAttempts = 0;
    // Tells a connect that was overtaken by disconnect() (or a newer connect) to stand down.
    quint64 m_connectGeneration = 0;
    // The last opening ran out of time, so a request that waited for it reports the time-out.
    bool m_openingTimedOut = false;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    // Runs while a ping or request waits and nothing has come back since: a link that stays silent
    // that long is dead even if TCP has not noticed.
    QTimer m_silenceTimer;
    QHash<qint64, std::shared_ptr<PendingRequest>> m_pending;
    // Requests waiting for the first state that is not connecting.
    QList<std::shared_ptr<Completion>> m_stateWaiters;
    WsEventChannel *m_syncUpdates = nullptr;
    WsConnectionState m_state = WsConnectionState::disconnected;
    // Frames on their way out and frames received, each in their order.
    InOrder m_outgoing;
    InOrder m_incoming;
    // Where the sockets read, decrypt, encrypt and write; only bytes cross to and from it.
    QThread m_networkThread;
    // Last member: destroyed first, it waits for the work under way, which holds only its own data.
    QThreadPool m_codecPool;
};
