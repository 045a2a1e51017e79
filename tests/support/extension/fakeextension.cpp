/*
 * Drives a QWebSocket client against a local server and records each text message it receives. The
 * socket's message and state signals both re-emit activity, and connectTo and waitForMessages spin
 * the event loop on that signal.
 */
#include "support/extension/fakeextension.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>

using namespace Qt::StringLiterals;

FakeExtension::FakeExtension(QObject *parent)
    : QObject(parent)
{
    // Texts and parsed values are appended together, so texts() and messages() stay index-aligned.
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        m_texts.append(text);
        m_messages.append(Json::parse(text.toStdString(), nullptr, false));
        Q_EMIT messageReceived(m_messages.last());
        Q_EMIT activity();
    });
    connect(&m_socket, &QWebSocket::stateChanged, this, &FakeExtension::activity);
}

bool FakeExtension::connectTo(quint16 port, const QString &origin)
{
    QNetworkRequest request(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
    if (!origin.isEmpty())
        request.setRawHeader("Origin", origin.toUtf8());
    // The lambdas capture this local by reference, which is why all three connections are dropped
    // before returning.
    bool settled = false;
    const QList<QMetaObject::Connection> watches{
        connect(&m_socket, &QWebSocket::connected, this, [&settled] { settled = true; }),
        connect(&m_socket, &QWebSocket::disconnected, this, [&settled] { settled = true; }),
        connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [&settled] { settled = true; }),
    };
    QSignalSpy activitySpy(this, &FakeExtension::activity);
    m_socket.open(request);
    // Any activity wakes the loop, but only connected, disconnected or an error ends it. Five
    // seconds without activity gives up, and isConnected() then decides the result.
    while (!settled) {
        if (!activitySpy.wait(5000))
            break;
    }
    for (const auto &watch : watches)
        disconnect(watch);
    return isConnected();
}

void FakeExtension::sendJson(const Json &message)
{
    sendText(QString::fromStdString(message.dump()));
}

void FakeExtension::sendText(const QString &text)
{
    m_socket.sendTextMessage(text);
}

void FakeExtension::sendBinary(const QByteArray &data)
{
    m_socket.sendBinaryMessage(data);
}

void FakeExtension::close()
{
    m_socket.close();
}

bool FakeExtension::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool FakeExtension::waitForMessages(qsizetype count, int timeoutMs)
{
    QSignalSpy activitySpy(this, &FakeExtension::activity);
    // Stops early once the connection drops: with count 3 and a close after 2 messages, the result
    // is false without waiting out the timeout.
    while (m_messages.size() < count && isConnected()) {
        if (!activitySpy.wait(timeoutMs))
            break;
    }
    return m_messages.size() >= count;
}

bool FakeExtension::waitForDisconnected(int timeoutMs)
{
    // Checked first because the spy only sees a disconnect that happens after it exists.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy disconnected(&m_socket, &QWebSocket::disconnected);
    return disconnected.wait(timeoutMs);
}
