#include "common/environment.h"
#include "logcapture.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

Json parsed(const QString &text)
{
    return Json::parse(text.toStdString());
}

QString dumped(const Json &value)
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
        return std::current_exception();
    }
    return nullptr;
}

QString printed(const std::exception_ptr &error)
{
    if (!error)
        return u"<no error>"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return printedError(e);
    }
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class WsClientTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSyncServer> m_server;
    std::optional<QString> m_token;
    int m_unauthorizedCalls = 0;

    WsClientOptions options() const
    {
        WsClientOptions o;
        o.endpoint = m_server->endpoint();
        o.extraCaCertificates = {m_server->certificate()};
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
        runTask(client->connect());
        return client;
    }

    bool waitForFrames(qsizetype count)
    {
        QSignalSpy spy(m_server.get(), &FakeSyncServer::frameReceived);
        while (m_server->frames().size() < count) {
            if (!spy.wait(10000))
                return false;
        }
        return true;
    }

    static bool waitForState(WsClient &client, WsConnectionState state)
    {
        QSignalSpy spy(&client, &WsClient::stateChanged);
        while (client.state() != state) {
            if (!spy.wait(10000))
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { Environment::initialize(Flavor::dev); }

    void init()
    {
        m_server = std::make_unique<FakeSyncServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_token.reset();
        m_unauthorizedCalls = 0;
    }

    void cleanup() { m_server.reset(); }

    void envelope_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("subAction"); // empty: a plain send
        QTest::addColumn<QString>("data");      // empty: none given
        QTest::addColumn<QString>("expected");

        QTest::addRow("plain send") << u"sync"_s << u"sync"_s << QString() << uR"({"b":1,"a":"x"})"_s
                                    << uR"({"msg_id":1,"service":"sync","auth_token":"tok",)"
                                       uR"("data":{"action":"sync","data":{"b":1,"a":"x"}}})"_s;
        QTest::addRow("sub-action with data")
            << u"sync"_s << u"sync"_s << u"full_sync"_s << uR"({"last_sync_at":null,"n":[1,-2]})"_s
            << uR"({"msg_id":1,"service":"sync","auth_token":"tok","data":{"action":"sync",)"
               uR"("data":{"action":"full_sync","data":{"last_sync_at":null,"n":[1,-2]}}}})"_s;
        QTest::addRow("sub-action without data")
            << u"auth"_s << u"email"_s << u"login"_s << QString()
            << uR"({"msg_id":1,"service":"auth","auth_token":"tok","data":{"action":"email",)"
               uR"("data":{"action":"login","data":{}}}})"_s;
    }

    // The frame as the server decodes it with msgpack-cxx: keys, their order and the values.
    void envelope()
    {
        QFETCH(QString, service);
        QFETCH(QString, action);
        QFETCH(QString, subAction);
        QFETCH(QString, data);
        QFETCH(QString, expected);
        m_token = u"tok"_s;
        m_server->answerEveryRequestWith(Json{{"ok", true}});
        auto client = connectedClient(options());

        const Json answer = subAction.isEmpty()
                                ? runTask(client->send(service, action, parsed(data)))
                                : runTask(client->sendWithSubAction(
                                      service, action, subAction,
                                      data.isEmpty() ? std::nullopt : std::optional(parsed(data))));

        QCOMPARE(dumped(answer), uR"({"ok":true})"_s);
        QCOMPARE(m_server->frames().size(), 1);
        QCOMPARE(dumped(m_server->frames().first()), dumped(parsed(expected)));
    }

    void messageIdsCountPingsAndTokenIsReadEveryFrame()
    {
        WsClientOptions o = options();
        o.heartbeatInterval = 20ms;
        m_server->answerEveryRequestWith(Json::object());
        auto client = connectedClient(o);
        QVERIFY(waitForFrames(1));
        const Json ping = m_server->frames().first();
        QCOMPARE(dumped(ping),
                 uR"({"msg_id":1,"service":"ping","auth_token":"","data":{"action":"ping"}})"_s);

        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
        m_token = u"abc"_s;
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));

        // Requests and pings share one counter: every frame takes the next number.
        const QList<Json> frames = m_server->frames();
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(frames[i]["msg_id"].get<qint64>(), i + 1);
        const QList<Json> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0]["msg_id"].get<qint64>() >= 2);
        QCOMPARE(dumped(requests[0]["auth_token"]), uR"("")"_s);
        QCOMPARE(dumped(requests[1]["auth_token"]), uR"("abc")"_s);

        // The counter survives a disconnect.
        const qint64 last = frames.last()["msg_id"].get<qint64>();
        client->disconnect();
        runTask(client->connect());
        QCOMPARE(client->state(), WsConnectionState::connected);
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
        QVERIFY(m_server->requests().last()["msg_id"].get<qint64>() > last);
    }

    void answersMatchedInAnyOrder()
    {
        auto client = connectedClient(options());
        auto first = client->send(u"sync"_s, u"a"_s, Json::object());
        auto second = client->send(u"sync"_s, u"b"_s, Json::object());
        auto third = client->send(u"sync"_s, u"c"_s, Json::object());
        QVERIFY(waitForFrames(3));

        for (const int id : {3, 1, 2})
            m_server->sendFrame(Json{{"msg_id", id}, {"data", {{"answer", id}}}});

        QCOMPARE(dumped(runTask(std::move(first))), uR"({"answer":1})"_s);
        QCOMPARE(dumped(runTask(std::move(second))), uR"({"answer":2})"_s);
        QCOMPARE(dumped(runTask(std::move(third))), uR"({"answer":3})"_s);
    }

    void errorAnswers_data()
    {
        QTest::addColumn<QString>("answer"); // the frame after "msg_id"
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<int>("unauthorizedCalls");

        QTest::addRow("-401 map inside data")
            << uR"({"data":{"error":{"code":-401,"msg":"Token expired"}}})"_s << u"ApiException"_s
            << u"ApiException(-401): Token expired"_s << 1;
        QTest::addRow("text with 401") << uR"({"error":"HTTP 401: go away"})"_s << u"UnauthorizedException"_s
                                       << u"ApiException(-401): Unauthorized"_s << 1;
        QTest::addRow("text without 401") << uR"({"error":"Database down"})"_s << u"ServerException"_s
                                          << u"ApiException(-500): Database down"_s << 0;
        QTest::addRow("map without msg and code")
            << uR"({"error":{}})"_s << u"ApiException"_s << u"ApiException(0): Unknown error"_s << 0;
        QTest::addRow("code not an integer, msg not text")
            << uR"({"error":{"code":"7","msg":42}})"_s << u"ApiException"_s << u"ApiException(0): 42"_s << 0;
        QTest::addRow("top-level error wins")
            << uR"({"error":{"code":409,"msg":"Conflict"},"data":{"error":{"code":-401,"msg":"x"}}})"_s
            << u"ApiException"_s << u"ApiException(409): Conflict"_s << 0;
        QTest::addRow("error of another type")
            << uR"({"error":[1,2]})"_s << u"ServerException"_s << u"ApiException(-500): [1,2]"_s << 0;
        QTest::addRow("null error is none")
            << uR"({"error":null,"data":{"x":1}})"_s << u"ok"_s << uR"({"x":1})"_s << 0;
        QTest::addRow("neither data nor error") << uR"({})"_s << u"ok"_s << uR"({})"_s << 0;
    }

    void errorAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, type);
        QFETCH(QString, printed);
        QFETCH(int, unauthorizedCalls);
        m_server->setResponder([answer](const Json &frame) -> QList<Json> {
            Json reply{{"msg_id", frame.at("msg_id")}};
            reply.update(parsed(answer));
            return {reply};
        });
        auto client = connectedClient(options());

        try {
            const Json result = runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
            QCOMPARE(u"ok"_s, type);
            QCOMPARE(dumped(result), printed);
        } catch (const UnauthorizedException &e) {
            QCOMPARE(u"UnauthorizedException"_s, type);
            QCOMPARE(e.toString(), printed);
        } catch (const ServerException &e) {
            QCOMPARE(u"ServerException"_s, type);
            QCOMPARE(e.toString(), printed);
        } catch (const ApiException &e) {
            QCOMPARE(u"ApiException"_s, type);
            QCOMPARE(e.toString(), printed);
        }
        QCOMPARE(m_unauthorizedCalls, unauthorizedCalls);
        QCOMPARE(client->state(), WsConnectionState::connected);
    }

    void pushFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("event"); // the data delivered, empty for none
        QTest::addColumn<int>("unauthorizedCalls");

        QTest::addRow("sync_update with data")
            << uR"({"service":"sync","event_type":"sync_update","data":{"changed":["item"]}})"_s
            << uR"({"changed":["item"]})"_s << 0;
        QTest::addRow("sync_update without data")
            << uR"({"service":"sync","event_type":"sync_update"})"_s << u"{}"_s << 0;
        QTest::addRow("another event key")
            << uR"({"service":"sync","event_type":"other","data":{}})"_s << QString() << 0;
        QTest::addRow("answer to no pending request")
            << uR"({"msg_id":99,"service":"sync","event_type":"sync_update","data":{"late":1}})"_s
            << uR"({"late":1})"_s << 0;
        QTest::addRow("-401 push error") << uR"({"error":{"code":-401,"msg":"expired"}})"_s << QString() << 1;
        QTest::addRow("401 text push error, event still read")
            << uR"({"service":"sync","event_type":"sync_update","data":{"error":"401 Unauthorized"}})"_s
            << uR"({"error":"401 Unauthorized"})"_s << 1;
        QTest::addRow("other push error") << uR"({"error":"busy"})"_s << QString() << 0;
    }

    void pushFrames()
    {
        QFETCH(QString, frame);
        QFETCH(QString, event);
        QFETCH(int, unauthorizedCalls);
        auto client = connectedClient(options());
        WsEventChannel *channel = client->subscribe();
        QCOMPARE(client->subscribe(), channel);
        QStringList events;
        connect(channel, &WsEventChannel::received, this,
                [&events](const Json &data) { events << dumped(data); });
        QSignalSpy spy(channel, &WsEventChannel::received);

        // Frames are handled in order, so once the marker arrives the frame before it has been handled.
        m_server->sendFrame(parsed(frame));
        m_server->sendFrame(
            Json{{"service", "sync"}, {"event_type", "sync_update"}, {"data", {{"marker", 1}}}});
        while (!events.contains(uR"({"marker":1})"_s))
            QVERIFY(spy.wait(10000));

        QStringList expected;
        if (!event.isEmpty())
            expected << event;
        expected << uR"({"marker":1})"_s;
        QCOMPARE(events, expected);
        QCOMPARE(m_unauthorizedCalls, unauthorizedCalls);
    }

    void malformedFramesAreDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged");

        QTest::addRow("text frame") << u"text"_s << QByteArray("{\"msg_id\":1}")
                                    << u"Failed to parse message: Expected binary data, got String"_s;
        QTest::addRow("not MessagePack")
            << u"binary"_s << QByteArray::fromHex("c1") << u"Failed to parse message: Invalid MessagePack"_s;
        QTest::addRow("list at the top") << u"binary"_s << FakeSyncServer::encode(Json::array({1, 2}))
                                         << u"Failed to parse message: Expected Map, got List"_s;
        QTest::addRow("data not a map")
            << u"binary"_s << FakeSyncServer::encode(Json{{"msg_id", 1}, {"data", 5}})
            << u"Failed to parse message: Expected Map for \"data\", got int"_s;
    }

    void malformedFramesAreDropped()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        LogCapture log;
        auto client = connectedClient(options());
        // Request 1 stays waiting while the bad frame arrives, and is answered after it.
        auto request = client->send(u"sync"_s, u"sync"_s, Json::object());
        QVERIFY(waitForFrames(1));
        if (kind == u"text"_s)
            m_server->sendText(QString::fromUtf8(bytes));
        else
            m_server->sendRaw(bytes);
        m_server->sendFrame(Json{{"msg_id", 1}, {"data", {{"fine", true}}}});

        QCOMPARE(dumped(runTask(std::move(request))), uR"({"fine":true})"_s);
        QCOMPARE(LogCapture::matching(logged).size(), 1);
        QCOMPARE(client->state(), WsConnectionState::connected);
        QCOMPARE(m_server->openConnections(), 1);
    }

    void requestTimesOut()
    {
        LogCapture log;
        WsClientOptions o = options();
        o.requestTimeout = 30ms;
        auto client = connectedClient(o);
        const auto error = errorOf(client->send(u"sync"_s, u"pull"_s, Json::object()));
        QCOMPARE(printed(error), u"TimeoutException(1): WebSocket request timed out"_s);
        QVERIFY(LogCapture::contains(u"[WS/msgpack] !! #1 TIMEOUT sync/pull"_s));

        // The late answer finds no waiting request and changes nothing.
        m_server->answerEveryRequestWith(Json::object());
        m_server->sendFrame(Json{{"msg_id", 1}, {"data", {{"late", true}}}});
        QCOMPARE(dumped(runTask(client->send(u"sync"_s, u"pull"_s, Json::object()))), u"{}"_s);
    }

    void sendWithoutConnection()
    {
        auto client = makeClient(options());
        QCOMPARE(printed(errorOf(client->send(u"sync"_s, u"sync"_s, Json::object()))),
                 u"ApiException(-500): WebSocket not connected"_s);
    }

    void sendWhileConnectingWaitsForTheOutcome()
    {
        m_server->answerEveryRequestWith(Json{{"ok", 1}});
        auto client = makeClient(options());
        auto connecting = client->connect();
        QCOMPARE(client->state(), WsConnectionState::connecting);
        QCOMPARE(dumped(runTask(client->send(u"sync"_s, u"sync"_s, Json::object()))), uR"({"ok":1})"_s);
        runTask(std::move(connecting));
    }

    void sendWhileConnectingTimesOut()
    {
        // Accepts TCP connections and never answers the TLS handshake.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        WsClientOptions o = options();
        o.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(silent.serverPort());
        o.connectWait = 30ms;
        auto client = makeClient(o);
        auto connecting = client->connect();
        QCOMPARE(printed(errorOf(client->send(u"sync"_s, u"sync"_s, Json::object()))),
                 u"ApiException(-500): WebSocket connection timed out"_s);
        client->disconnect();
        runTask(std::move(connecting));
        QCOMPARE(client->state(), WsConnectionState::disconnected);
    }

    void disconnectFailsEveryPendingRequestAtOnce()
    {
        auto client = connectedClient(options()); // requests would wait 20 s for an answer
        auto first = client->send(u"sync"_s, u"a"_s, Json::object());
        auto second = client->send(u"sync"_s, u"b"_s, Json::object());
        QVERIFY(waitForFrames(2));

        client->disconnect();
        QCOMPARE(client->state(), WsConnectionState::disconnected);
        // Only what disconnect() has already posted runs here: no time passes on any timer.
        QCoreApplication::sendPostedEvents();
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        QCOMPARE(printed(errorOf(std::move(first))), u"WebSocket disconnected"_s);
        QCOMPARE(printed(errorOf(std::move(second))), u"WebSocket disconnected"_s);
    }

    void unreachableServerStopsAfterElevenAttempts()
    {
        LogCapture log;
        WsClientOptions o = options();
        o.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(closedPort());
        o.reconnectBaseDelay = 1ms;
        o.reconnectMaxDelay = 8ms;
        auto client = makeClient(o);
        QList<WsConnectionState> states;
        connect(client.get(), &WsClient::stateChanged, this, [&states](WsConnectionState s) { states << s; });

        runTask(client->connect());
        QSignalSpy spy(client.get(), &WsClient::stateChanged);
        while (!LogCapture::contains(u"Max reconnect attempts reached"_s))
            QVERIFY(spy.wait(10000));

        QCOMPARE(states.count(WsConnectionState::connecting), 11);
        QCOMPARE(client->state(), WsConnectionState::disconnected);
        const QStringList scheduled = LogCapture::matching(u"[WS/msgpack] Reconnecting in "_s);
        QCOMPARE(scheduled.size(), 10);
        for (int attempt = 1; attempt <= 10; ++attempt) {
            const auto delay =
                WsClient::reconnectDelay(attempt - 1, o.reconnectBaseDelay, o.reconnectMaxDelay);
            QCOMPARE(scheduled[attempt - 1],
                     u"[WS/msgpack] Reconnecting in %1ms (attempt %2)"_s.arg(delay.count()).arg(attempt));
        }

        // The count is not reset by failure: a later connect tries once and schedules nothing.
        runTask(client->connect());
        QCOMPARE(states.count(WsConnectionState::connecting), 12);
        QCOMPARE(client->state(), WsConnectionState::disconnected);
        QCOMPARE(LogCapture::matching(u"Max reconnect attempts reached"_s).size(), 2);
        QCOMPARE(LogCapture::matching(u"Reconnecting in "_s).size(), 10);
    }

    void reconnectDelays_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<qint64>("delay");
        // 3000 doubled per earlier attempt, at most 60000.
        const QList<qint64> expected{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000, 60000, 60000};
        for (int i = 0; i < expected.size(); ++i)
            QTest::addRow("attempt %d", i + 1) << i << expected[i];
        QTest::addRow("far beyond") << 62 << qint64(60000);
    }

    void reconnectDelays()
    {
        QFETCH(int, attempts);
        QFETCH(qint64, delay);
        QCOMPARE(WsClient::reconnectDelay(attempts).count(), delay);
    }

    void serverDropReconnectsAndResetsAttempts_data()
    {
        QTest::addColumn<bool>("abrupt");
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
            QSignalSpy reconnected(m_server.get(), &FakeSyncServer::clientConnected);
            abrupt ? m_server->abortClients() : m_server->closeClients();
            QVERIFY(waitForState(*client, WsConnectionState::reconnecting));
            QVERIFY(waitForState(*client, WsConnectionState::connected));
            QCOMPARE(LogCapture::matching(u"(attempt 1)"_s).size(), round);
            QVERIFY(reconnected.size() == 1 || reconnected.wait(10000));
        }
        QCOMPARE(LogCapture::matching(u"(attempt 2)"_s).size(), 0);
        QCOMPARE(m_server->connectionCount(), 3);
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
    }

    void connectionStateGivesCurrentStateFirst()
    {
        using S = WsConnectionState;
        auto client = makeClient(options());
        QObject context;
        QList<S> early;
        client->connectionState(&context, [&early](S s) { early << s; });
        runTask(client->connect());

        QList<S> late;
        client->connectionState(&context, [&late](S s) { late << s; });
        QVERIFY(late.isEmpty()); // delivered from the event loop, not inside the call
        client->disconnect();
        QCoreApplication::sendPostedEvents();

        QCOMPARE(early, (QList<S>{S::disconnected, S::connecting, S::connected, S::disconnected}));
        QCOMPARE(late, (QList<S>{S::connected, S::disconnected}));
    }

    void untrustedCertificateIsRefused()
    {
        LogCapture log;
        WsClientOptions o = options();
        o.extraCaCertificates.clear();
        o.reconnectBaseDelay = o.reconnectMaxDelay = 1h;
        auto client = makeClient(o);
        runTask(client->connect());
        QCOMPARE(client->state(), WsConnectionState::reconnecting);
        QVERIFY(LogCapture::contains(u"[WS/msgpack] Connection failed: "_s));
        QCOMPARE(m_server->frames().size(), 0);
        client->disconnect();
    }

    void logLinesMaskSecrets()
    {
        LogCapture log;
        m_token = u"h1dden-t0ken"_s;
        m_server->answerEveryRequestWith(Json{{"token", "s3rver-t0ken"}, {"user", {{"email", "a@b.c"}}}});
        auto client = connectedClient(options());
        runTask(client->send(u"auth"_s, u"email"_s,
                             Json{{"email", "a@b.c"},
                                  {"password", "s3cr3t"},
                                  {"deep", {{"list", {{{"password", "0ther"}}}}}}}));

        const QStringList lines = LogCapture::matching(u"[WS/msgpack]"_s);
        QVERIFY(!lines.isEmpty());
        for (const QString &secret : {u"h1dden-t0ken"_s, u"s3rver-t0ken"_s, u"s3cr3t"_s, u"0ther"_s})
            QVERIFY2(LogCapture::matching(secret).isEmpty(), qPrintable(secret));
        QCOMPARE(
            LogCapture::matching(u">> #1 auth/email {\"email\":\"a@b.c\",\"password\":\"********\""_s).size(),
            1);
        QCOMPARE(LogCapture::matching(u"<< #1 OK {\"token\":\"********\",\"user\":{\"email\":\"a@b.c\"}}"_s)
                     .size(),
                 1);
        // The password still travels as given.
        QCOMPARE(dumped(m_server->requests().first()["data"]["data"]["password"]), uR"("s3cr3t")"_s);
    }

    void productionBuildWritesNoLogLines()
    {
        Environment::resetForTesting();
        Environment::initialize(Flavor::prod);
        {
            LogCapture log;
            m_server->answerEveryRequestWith(Json::object());
            auto client = connectedClient(options());
            runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
            client->disconnect();
            QVERIFY(!LogCapture::contains(u"[WS/msgpack]"_s));
        }
        Environment::resetForTesting();
        Environment::initialize(Flavor::dev);
    }
};

QTEST_GUILESS_MAIN(WsClientTest)
#include "wsclient_test.moc"
