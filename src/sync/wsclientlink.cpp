/*
 * Keeps a WsClient connection alive and restores it once it is lost. sendPing writes a ping frame
 * and arms the silence timer. heardFromServer disarms that timer, unless requests are still
 * pending. onSilence, onDone and onError each stop both timers, drop the channel and call
 * scheduleReconnect. scheduleReconnect counts attempts in m_reconnectAttempts and either starts
 * the reconnect timer with a growing delay or emits reconnectGaveUp at the limit.
 */
#include "sync/wsclient.h"

#include "sync/wslink.h"

#include <algorithm>

// Keeping the link: the heartbeat, the watch for a server gone silent, and reconnecting with growing
// delays after the link is lost.

std::chrono::milliseconds WsClient::reconnectDelay(int attempts, std::chrono::milliseconds base,
                                                   std::chrono::milliseconds cap)
{
    // Doubling stops once the cap is reached, so a large attempt count cannot overflow. With base
    // 500ms and cap 8000ms, attempt 0 gives 500ms, attempt 3 gives 4000ms and attempt 10 gives
    // 8000ms.
    std::chrono::milliseconds delay = base;
    for (int i = 0; i < attempts && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

void WsClient::startHeartbeat()
{
    m_heartbeatTimer.start(m_options.heartbeatInterval);
}

void WsClient::sendPing()
{
    log(QStringLiteral(">> PING"));
    // The counter advances even when there is no channel, so a skipped ping still uses up an id.
    const qint64 msgId = ++m_messageCounter;
    if (!m_channel)
        return;
    Json frame = Json::object();
    frame["msg_id"] = msgId;
    frame["service"] = "ping";
    frame["auth_token"] = token().toStdString();
    frame["data"] = Json{{"action", "ping"}};
    writeFrame(std::move(frame), msgId, nullptr);
    expectAnswer();
}

void WsClient::expectAnswer()
{
    // Started only when idle, so repeated pings do not push the deadline back.
    if (!m_silenceTimer.isActive())
        m_silenceTimer.start(m_options.heartbeatInterval + m_options.requestTimeout);
}

void WsClient::heardFromServer()
{
    m_silenceTimer.stop();
    // While answers are still owed, the watch goes on with a fresh window.
    if (!m_pending.isEmpty())
        expectAnswer();
}

void WsClient::onSilence()
{
    // A late timeout after the link already went down or is reconnecting is ignored.
    if (m_state != WsConnectionState::connected || !m_channel)
        return;
    log(QStringLiteral("No frame from the server for %1ms: connection lost")
            .arg((m_options.heartbeatInterval + m_options.requestTimeout).count()));
    lost();
}

void WsClient::scheduleReconnect()
{
    if (m_reconnectAttempts >= maxReconnectAttempts) {
        log(QStringLiteral("Max reconnect attempts reached"));
        Q_EMIT reconnectGaveUp();
        return;
    }
    m_reconnectTimer.stop();
    // Computed from the count before it is incremented, so the first reconnect waits exactly the
    // base delay.
    const auto delay =
        reconnectDelay(m_reconnectAttempts, m_options.reconnectBaseDelay, m_options.reconnectMaxDelay);
    ++m_reconnectAttempts;
    setState(WsConnectionState::reconnecting);
    log(QStringLiteral("Reconnecting in %1ms (attempt %2)").arg(delay.count()).arg(m_reconnectAttempts));
    m_reconnectTimer.start(delay);
}

void WsClient::onDone()
{
    log(QStringLiteral("Connection closed by server"));
    lost();
}

void WsClient::lost()
{
    m_heartbeatTimer.stop();
    m_silenceTimer.stop();
    dropChannel(false);
    setState(WsConnectionState::disconnected);
    scheduleReconnect();
}

void WsClient::onError()
{
    log(QStringLiteral("Stream error: %1").arg(m_channel ? m_channel->errorString() : QString()));
    // The socket is finished after an error; closing it first keeps its late signals from counting twice.
    m_heartbeatTimer.stop();
    m_silenceTimer.stop();
    dropChannel(false);
    scheduleReconnect();
    // scheduleReconnect has already set reconnecting unless it gave up, so this only acts when it
    // gave up while still connected.
    if (m_state == WsConnectionState::connected)
        setState(WsConnectionState::disconnected);
}
