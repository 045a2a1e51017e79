/*
 * Helpers shared by the WebSocket client tests: conversions between QString and Json, a runner
 * that turns a task's outcome into an exception_ptr and then into text, and a loopback port with
 * no listener. WsClientFixture owns one FakeSyncServer per test and builds WsClient instances
 * aimed at it. startServer() must run before options() or makeClient(), because both read the
 * server's endpoint and certificate. Clients get their token from a lambda that returns m_token's
 * value at the moment it is called, so a token set after the client exists is still seen. Every
 * unauthorized signal adds one to m_unauthorizedCalls, and the wait helpers block on Qt signals
 * for at most ten seconds per wait.
 */
#pragma once

#include "common/environment.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

inline Json parsed(const QString &text)
{
    return Json::parse(text.toStdString());
}

inline QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Runs the task and returns its error, or nothing when it succeeded.
template<typename T>
std::exception_ptr errorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        // Anything thrown is captured, not only std::exception, so the caller can print it or
        // rethrow it later.
        return std::current_exception();
    }
    return nullptr;
}

inline QString printed(const std::exception_ptr &error)
{
    // A null pointer means the task finished normally; returning a marker lets QCOMPARE show
    // readable text instead of rethrowing nothing.
    if (!error)
        return u"<no error>"_s;
    try {
        // Rethrowing is the only way to reach the stored object; only std::exception and types
        // derived from it are caught here.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return printedError(e);
    }
}

// A loopback port on which nothing listens.
inline quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 asks the system for any free port. Closing at once leaves a port number on which
    // nothing listens.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A fresh fake sync server per test, and clients that trust it, with short reconnect delays. Test
// classes call startServer() from init() and stopServer() from cleanup().
class WsClientFixture : public QObject
{
protected:
    std::unique_ptr<FakeSyncServer> m_server;
    std::optional<QString> m_token;
    int m_unauthorizedCalls = 0;

    void startServer()
    {
        // A fresh server per test, so frames, connection counts and responders from an earlier
        // test never carry over.
        m_server = std::make_unique<FakeSyncServer>();
        // On failure QVERIFY2 records the server's error text and returns from startServer()
        // early, before the resets below.
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // Each test starts with no token and a zero count of unauthorized signals.
        m_token.reset();
        m_unauthorizedCalls = 0;
    }

    void stopServer() { m_server.reset(); }

    WsClientOptions options() const
    {
        WsClientOptions o;
        o.endpoint = m_server->endpoint();
        o.extraCaCertificates = {m_server->certificate()};
        // A one-hour heartbeat keeps pings out of tests that don't ask for them. Long timeouts
        // tolerate slow machines, and millisecond reconnect delays keep reconnect tests short.
        o.heartbeatInterval = 1h;
        o.requestTimeout = 20s;
        o.connectWait = 20s;
        o.reconnectBaseDelay = 5ms;
        o.reconnectMaxDelay = 40ms;
        return o;
    }

    std::unique_ptr<WsClient> makeClient(WsClientOptions o)
    {
        auto client = WsClient::msgpack([this] { return m_token; }, std::move(o));
        connect(client.get(), &WsClient::unauthorized, this, [this] { ++m_unauthorizedCalls; });
        return client;
    }

    std::unique_ptr<WsClient> connectedClient(WsClientOptions o)
    {
        auto client = makeClient(std::move(o));
        // runTask blocks until connect() has finished, so the caller gets a client whose opening
        // is already settled.
        runTask(client->connect());
        return client;
    }

    bool waitForFrames(qsizetype count)
    {
        // The spy exists before the count is checked, so a frame that arrives between the check
        // and the wait is not missed.
        QSignalSpy spy(m_server.get(), &FakeSyncServer::frameReceived);
        // A single signal may not reach the target count, so the loop waits again. It returns
        // false only when ten seconds pass with no new frame.
        while (m_server->frames().size() < count) {
            if (!spy.wait(10000))
                return false;
        }
        return true;
    }

    static bool waitForState(WsClient &client, WsConnectionState state)
    {
        // Same pattern as waitForFrames: the spy is attached before the first check of the state.
        QSignalSpy spy(&client, &WsClient::stateChanged);
        while (client.state() != state) {
            if (!spy.wait(10000))
                return false;
        }
        return true;
    }
};
