/*
 * Tests WsClient's connection life cycle against the fixture's fake server or against plain TCP
 * sockets. The cases are sending before or during an opening, a TLS handshake that never
 * completes, disconnect failing pending requests, bounded reconnect rounds with their logged
 * delays, dropped and silent links, oversized frames, CA bundles read from the environment, the
 * connection-state subscription, freeing the client mid-transfer, and an untrusted certificate.
 * init() gives every test a new server and cleanup() destroys it. Several tests set both reconnect
 * delays to an hour, so that after a failed attempt the client stays in reconnecting state and no
 * retry fires by itself. Lines captured by LogCapture serve as the record of attempts and their
 * numbering.
 */
#include "logcapture.h"
#include "support/syncserver/testcertificate.h"
#include "wsclientfixture.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

// The connection itself: opening, time-outs, giving up and starting over, reconnects, trust.
class WsConnectionTest : public WsClientFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once for the whole test case; caFileBundleTrustsEveryCertificate reinitializes the
    // environment and restores this dev setup afterwards.
    void initTestCase() { Environment::initialize(Flavor::dev); }
    void init() { startServer(); }
    void cleanup() { stopServer(); }

    void sendWithoutConnection()
    {
        // The client was never connected, so send fails at once with a -500 ApiException instead
        // of waiting.
        auto client = makeClient(options());
        QCOMPARE(printed(errorOf(client->send(u"sync"_s, u"sync"_s, Json::object()))),
                 u"ApiException(-500): WebSocket not connected"_s);
    }

    void sendWhileConnectingWaitsForTheOutcome()
    {
        m_server->answerEveryRequestWith(Json{{"ok", 1}});
        auto client = makeClient(options());
        // The connect task is held but not yet run to its end, so the send below starts while the
        // client is still connecting.
        auto connecting = client->connect();
        QCOMPARE(client->state(), WsConnectionState::connecting);
        // The send waits for the opening to succeed, then gets the server's canned answer.
        QCOMPARE(dumped(runTask(client->send(u"sync"_s, u"sync"_s, Json::object()))), uR"({"ok":1})"_s);
        // The held connect task is still driven to completion so it does not outlive the test.
        runTask(std::move(connecting));
    }

    // A server that takes the TCP connection and never answers the TLS handshake.
    void stalledHandshakeIsAbandoned()
    {
        LogCapture log;
        // A plain TCP listener accepts connections but never speaks TLS. Keeping the accepted
        // sockets lets the test see when the client closes its end.
        QTcpServer stalled;
        QVERIFY(stalled.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> accepted;
        connect(&stalled, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = stalled.nextPendingConnection())
                accepted << socket;
        });
        WsClientOptions o = options();
        o.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(stalled.serverPort());
        // A 50 ms connect wait makes the time-out fire quickly. Hour-long reconnect delays keep
        // the scheduled retry from running during the test.
        o.connectWait = 50ms;
        o.reconnectBaseDelay = o.reconnectMaxDelay = 1h;
        auto client = makeClient(o);

        // A request made meanwhile waits for the opening and reports its time-out.
        auto connecting = client->connect();
        QCOMPARE(printed(errorOf(client->send(u"sync"_s, u"sync"_s, Json::object()))),
                 u"ApiException(-500): WebSocket connection timed out"_s);
        runTask(std::move(connecting)); // returns by itself
        // After the time-out the client schedules a retry rather than returning to disconnected.
        QCOMPARE(client->state(), WsConnectionState::reconnecting);
        QCOMPARE(
            LogCapture::matching(u"[WS/msgpack] Connection failed: WebSocket connection timed out"_s).size(),
            1);
        // Exactly one retry has been scheduled for the one failed opening.
        QCOMPARE(LogCapture::matching(u"[WS/msgpack] Reconnecting in "_s).size(), 1);

        // The abandoned attempt's connection is closed, and a second connect really tries again.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 10000);
        // The accepted socket turning unconnected shows that the client closed its side of the
        // abandoned attempt.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.first()->state(), QAbstractSocket::UnconnectedState, 10000);
        // This connect does not wait out the hour. A second accepted connection and a second
        // time-out line show that a new attempt really ran.
        runTask(client->connect());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 2, 10000);
        // LogCapture counts are cumulative, so this pattern matches the first failure as well as
        // the new one.
        QCOMPARE(LogCapture::matching(u"Connection failed: WebSocket connection timed out"_s).size(), 2);
        client->disconnect();
    }

    void disconnectFailsEveryPendingRequestAtOnce()
    {
        // With a 20 s request timeout, any error seen within this test can only come from
        // disconnect().
        auto client = connectedClient(options()); // requests would wait 20 s for an answer
        auto first = client->send(u"sync"_s, u"a"_s, Json::object());
        auto second = client->send(u"sync"_s, u"b"_s, Json::object());
        // Both frames reaching the server proves both requests are outstanding before the
        // disconnect.
        QVERIFY(waitForFrames(2));

        client->disconnect();
        QCOMPARE(client->state(), WsConnectionState::disconnected);
        // Only what disconnect() has already posted runs here: no time passes on any timer.
        QCoreApplication::sendPostedEvents();
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        // This text has no ApiException(-500) prefix, unlike the error from sending on a client
        // that never connected.
        QCOMPARE(printed(errorOf(std::move(first))), u"WebSocket disconnected"_s);
        QCOMPARE(printed(errorOf(std::move(second))), u"WebSocket disconnected"_s);
    }

    void unreachableServerStopsAfterElevenAttempts()
    {
        LogCapture log;
        WsClientOptions o = options();
        // Every attempt is refused at once because nothing listens on the port, so one round of
        // attempts ends within milliseconds.
        o.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(closedPort());
        o.reconnectBaseDelay = 1ms;
        o.reconnectMaxDelay = 8ms;
        auto client = makeClient(o);
        QList<WsConnectionState> states;
        connect(client.get(), &WsClient::stateChanged, this, [&states](WsConnectionState s) { states << s; });
        QSignalSpy gaveUp(client.get(), &WsClient::reconnectGaveUp);

        // Two rounds: giving up is final only until the next connect, which starts the count afresh.
        for (int round = 1; round <= 2; ++round) {
            // connect() returns after the first failed attempt; the later attempts run from timers
            // while the loop below waits.
            runTask(client->connect());
            // reconnectGaveUp fires once per round, so round n waits until the spy holds n
            // signals.
            while (gaveUp.size() < round)
                QVERIFY(gaveUp.wait(10000));

            // Eleven opening attempts per round, one from connect() and ten retries. The states
            // list accumulates over both rounds, hence 11 * round.
            QCOMPARE(states.count(WsConnectionState::connecting), 11 * round);
            QCOMPARE(client->state(), WsConnectionState::disconnected);
            QCOMPARE(LogCapture::matching(u"Max reconnect attempts reached"_s).size(), round);
            const QStringList scheduled = LogCapture::matching(u"[WS/msgpack] Reconnecting in "_s);
            // Ten scheduled retries per round, again accumulated across rounds.
            QCOMPARE(scheduled.size(), 10 * round);
            for (int attempt = 1; attempt <= 10; ++attempt) {
                // Retry k must log the delay that reconnectDelay gives for index k - 1 with this
                // test's base and cap. Retry 1, for example, uses index 0.
                const auto delay =
                    WsClient::reconnectDelay(attempt - 1, o.reconnectBaseDelay, o.reconnectMaxDelay);
                // Round 2's lines follow round 1's ten, so round 2's retry 1 is at index 10.
                QCOMPARE(scheduled[10 * (round - 1) + attempt - 1],
                         u"[WS/msgpack] Reconnecting in %1ms (attempt %2)"_s.arg(delay.count()).arg(attempt));
            }
        }
        QCOMPARE(gaveUp.size(), 2);
    }

    void connectWhileReconnectingStartsAfresh()
    {
        LogCapture log;
        WsClientOptions o = options();
        o.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(closedPort());
        // Hour-long delays mean the first scheduled retry never fires by itself during the test.
        o.reconnectBaseDelay = o.reconnectMaxDelay = 1h;
        auto client = makeClient(o);
        runTask(client->connect());
        QCOMPARE(client->state(), WsConnectionState::reconnecting);

        // Tries at once instead of waiting out the hour, and counts from the start again.
        runTask(client->connect());
        QCOMPARE(client->state(), WsConnectionState::reconnecting);
        // Two "Connecting to" lines mean two real attempts. Two "(attempt 1)" lines and no
        // "(attempt 2)" show that the count restarted rather than continued.
        QCOMPARE(LogCapture::matching(u"Connecting to 127.0.0.1"_s).size(), 2);
        QCOMPARE(LogCapture::matching(u"(attempt 1)"_s).size(), 2);
        QVERIFY(!LogCapture::contains(u"(attempt 2)"_s));
        client->disconnect();
    }

    void reconnectDelays_data()
    {
        // The attempts column is the zero-based index passed to reconnectDelay; row names count
        // from one.
        QTest::addColumn<int>("attempts");
        QTest::addColumn<qint64>("delay");
        // 3000 doubled per earlier attempt, at most 60000.
        const QList<qint64> expected{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000, 60000, 60000};
        for (int i = 0; i < expected.size(); ++i)
            QTest::addRow("attempt %d", i + 1) << i << expected[i];
        // At index 62, plain doubling would give 3000 × 2^62, far beyond a 64-bit value. The
        // result must still be the 60000 cap.
        QTest::addRow("far beyond") << 62 << qint64(60000);
    }

    void reconnectDelays()
    {
        QFETCH(int, attempts);
        QFETCH(qint64, delay);
        // Only the index is passed, so the 3000 ms base and 60000 ms cap are reconnectDelay's own
        // defaults.
        QCOMPARE(WsClient::reconnectDelay(attempts).count(), delay);
    }

    void serverDropReconnectsAndResetsAttempts_data()
    {
        QTest::addColumn<bool>("abrupt");
        // One row has the server send a WebSocket close frame, the other drops the TCP connection
        // with no close frame.
        QTest::addRow("close frame") << false;
        QTest::addRow("connection dropped") << true;
    }

    // Each drop schedules exactly one reconnect, and each successful reconnect starts the count again.
    void serverDropReconnectsAndResetsAttempts()
    {
        QFETCH(bool, abrupt);
        LogCapture log;
        m_server->answerEveryRequestWith(Json::object());
        auto client = connectedClient(options());
        for (int round = 1; round <= 2; ++round) {
            // A new spy each round, attached before the drop, so it counts only this round's
            // reconnection.
            QSignalSpy reconnected(m_server.get(), &FakeSyncServer::clientConnected);
            abrupt ? m_server->abortClients() : m_server->closeClients();
            // The client must pass through reconnecting before it is connected again.
            QVERIFY(waitForState(*client, WsConnectionState::reconnecting));
            QVERIFY(waitForState(*client, WsConnectionState::connected));
            // One more "(attempt 1)" per round: each drop schedules one retry, and a successful
            // reconnect resets the count.
            QCOMPARE(LogCapture::matching(u"(attempt 1)"_s).size(), round);
            // The server may already have signalled the new connection while the state waits ran,
            // so a count of one is accepted without waiting.
            QVERIFY(reconnected.size() == 1 || reconnected.wait(10000));
        }
        QCOMPARE(LogCapture::matching(u"(attempt 2)"_s).size(), 0);
        // Three connections: the first one and one reconnect per round.
        QCOMPARE(m_server->connectionCount(), 3);
        // A final request round trip shows that the reconnected link carries traffic.
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
    }

    // A half-open link: TCP stays up, but nothing comes back any more.
    void silentServerIsTreatedAsGone()
    {
        LogCapture log;
        WsClientOptions o = options();
        // A 50 ms heartbeat and a 1 s request timeout make silence noticeable within about a
        // second.
        o.heartbeatInterval = 50ms;
        o.requestTimeout = 1s;
        m_server->setAnswerPings(true);
        m_server->answerEveryRequestWith(Json::object());
        auto client = connectedClient(o);

        // Answered pings keep the link: well past the silence limit, still the first connection.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->pings() >= 30, 20000);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(client->state(), WsConnectionState::connected);

        m_server->setAnswerPings(false);
        // The responder is cleared along with pings, so neither pings nor requests get any answer
        // and the link turns silent.
        m_server->setResponder({});
        QSignalSpy reconnected(m_server.get(), &FakeSyncServer::clientConnected);
        // The server seeing a new connection shows that the client gave up on the silent link.
        QVERIFY(reconnected.wait(20000));
        QVERIFY(LogCapture::contains(u"[WS/msgpack] No frame from the server for 1050ms: connection lost"_s));
        QVERIFY(waitForState(*client, WsConnectionState::connected));
        // One retry was enough to get back.
        QCOMPARE(LogCapture::matching(u"(attempt 1)"_s).size(), 1);

        m_server->answerEveryRequestWith(Json{{"back", true}});
        QCOMPARE(dumped(runTask(client->send(u"sync"_s, u"sync"_s, Json::object()))), uR"({"back":true})"_s);
    }

    // Qt refuses a message over the limit and closes the connection; the client comes back.
    void oversizedMessageDropsTheConnection()
    {
        WsClientOptions o = options();
        // A 64 KiB incoming limit against a frame that carries a 100 KiB blob.
        o.maxIncomingMessageSize = 64 * 1024;
        auto client = connectedClient(o);
        QSignalSpy reconnected(m_server.get(), &FakeSyncServer::clientConnected);
        m_server->sendFrame(Json{
            {"service", "sync"}, {"event_type", "x"}, {"data", {{"blob", std::string(100 * 1024, 'x')}}}});
        // The client's reconnection is the sign that the oversized frame ended the first
        // connection.
        QVERIFY(reconnected.wait(10000));
        QVERIFY(waitForState(*client, WsConnectionState::connected));
        m_server->answerEveryRequestWith(Json::object());
        QCOMPARE(dumped(runTask(client->send(u"sync"_s, u"sync"_s, Json::object()))), u"{}"_s);
    }

    void caFileBundleTrustsEveryCertificate()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(u"bundle.pem"_s);
        QFile file(bundle);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bundle holds an unrelated certificate followed by the server's, so both must be read
        // from one file.
        file.write(unrelatedTestCertificate().certificatePem + m_server->certificate().toPem());
        file.close();
        // The variables take effect only after the environment is reset and initialized again.
        // They are removed and the dev environment restored straight after fromEnvironment(), so
        // later tests see the defaults.
        qputenv("KELVRA_CA_FILE", bundle.toUtf8());
        qputenv("KELVRA_SYNC_ENDPOINT", m_server->endpoint().toUtf8());
        Environment::resetForTesting();
        Environment::initialize(Flavor::dev);
        const WsClientOptions o = WsClientOptions::fromEnvironment();
        qunsetenv("KELVRA_CA_FILE");
        qunsetenv("KELVRA_SYNC_ENDPOINT");
        Environment::resetForTesting();
        Environment::initialize(Flavor::dev);

        // Both certificates from the bundle were loaded, not only the first.
        QCOMPARE(o.extraCaCertificates.size(), 2);
        auto client = connectedClient(o);
        QCOMPARE(client->state(), WsConnectionState::connected);
    }

    void connectionStateGivesCurrentStateFirst()
    {
        using S = WsConnectionState;
        auto client = makeClient(options());
        QObject context;
        QList<S> early;
        // Subscribed before connecting, so this list sees the whole life cycle.
        client->connectionState(&context, [&early](S s) { early << s; });
        runTask(client->connect());

        QList<S> late;
        client->connectionState(&context, [&late](S s) { late << s; });
        QVERIFY(late.isEmpty()); // delivered from the event loop, not inside the call
        client->disconnect();
        // Delivers the queued state callbacks, including those from disconnect(), before the
        // comparison.
        QCoreApplication::sendPostedEvents();

        // The first entry is the state at the moment of subscribing, delivered before any change.
        QCOMPARE(early, (QList<S>{S::disconnected, S::connecting, S::connected, S::disconnected}));
        // A late subscriber also starts with the then-current state, connected, then sees later
        // changes.
        QCOMPARE(late, (QList<S>{S::connected, S::disconnected}));
    }

    void disposeWhileLargeFramesCross_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addRow("request on its way out") << u"sending"_s;
        QTest::addRow("reply on its way in") << u"receiving"_s;
        QTest::addRow("closing handshake under way") << u"closing"_s;
    }

    // The socket works on a thread of its own: freeing the client while it is busy with a large frame
    // must neither crash nor hang, must fail what waits, and must not leave the connection open.
    void disposeWhileLargeFramesCross()
    {
        QFETCH(QString, moment);
        // A 16 MiB payload keeps the socket thread busy with a single frame long enough for the
        // client to be freed mid-transfer.
        const std::string blob(16 * 1024 * 1024, 'x');
        // Every request is answered with its own msg_id and the same large blob. blob is captured
        // by reference and outlives every call.
        m_server->setResponder([&blob](const Json &frame) -> QList<Json> {
            return {Json{{"msg_id", frame.at("msg_id")}, {"data", {{"blob", blob}}}}};
        });
        auto client = connectedClient(options());
        // Waits until the server counts the connection as open, so the final check starts from
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 1, 10000);

        // Stays empty in the closing row, which sends nothing.
        std::optional<QCoro::Task<Json>> request;
        if (moment == u"closing"_s) {
            client->disconnect();
        } else {
            // Few values: encoded at once, so the frame is already with the network thread.
            request = client->send(u"sync"_s, u"large"_s, Json{{"blob", blob}});
            if (moment == u"receiving"_s)
                QVERIFY(waitForFrames(1)); // the server has queued its large answer
        }
        // Destroys the client while the chosen transfer or the closing handshake is still under
        // way.
        client.reset();

        // A request that was waiting must fail with the disconnect error, not hang.
        if (request)
            QCOMPARE(printed(errorOf(std::move(*request))), u"WebSocket disconnected"_s);
        // The server must see the connection closed even though the client was freed mid-transfer.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 10000);
    }

    void untrustedCertificateIsRefused()
    {
        LogCapture log;
        WsClientOptions o = options();
        // Without extra CAs, the fake server's own certificate has nothing to chain to.
        o.extraCaCertificates.clear();
        o.reconnectBaseDelay = o.reconnectMaxDelay = 1h;
        auto client = makeClient(o);
        runTask(client->connect());
        // The failed handshake leaves the client waiting out the hour-long retry delay.
        QCOMPARE(client->state(), WsConnectionState::reconnecting);
        QVERIFY(LogCapture::contains(u"[WS/msgpack] Connection failed: "_s));
        // No frame reached the server, so the refusal happened before any WebSocket traffic.
        QCOMPARE(m_server->frames().size(), 0);
        client->disconnect();
    }
};

QTEST_GUILESS_MAIN(WsConnectionTest)
#include "wsconnection_test.moc"
