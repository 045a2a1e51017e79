/*
 * Drives a client connection against an in-process fake server and checks what travels each way
 * and what the caller gets back. Each test starts a fresh server in init and stops it in cleanup,
 * builds a connected client from the fixture options, and uses runTask to wait for the client's
 * coroutines. Assertions then read the frames and requests the server recorded, the log lines
 * captured by LogCapture, and the fixture's token and unauthorized-call counter. Data-driven tests
 * pair a _data method, whose rows fill named columns, with the test method that fetches them by
 * the same names. The flavor is set to dev once for the whole run; the production-log test swaps
 * it and puts dev back.
 */
#include "logcapture.h"
#include "sync/wsframes.h"
#include "wsclientfixture.h"

namespace {

// count records of three values each.
Json records(int count)
{
    // For count 2 the array holds {sync_id: record-0, n: 0, notes: null} and {sync_id: record-1,
    // n: 1, notes: null}; count 0 returns an empty array.
    Json list = Json::array();
    for (int n = 0; n < count; ++n)
        list.push_back(Json{{"sync_id", "record-" + std::to_string(n)}, {"n", n}, {"notes", nullptr}});
    return list;
}

} // namespace

// Requests and frames on an open connection: the envelope, answers, errors, push events, the log.
class WsClientTest : public WsClientFixture
{
    Q_OBJECT

private Q_SLOTS:
    // productionBuildWritesNoLogLines resets this and restores dev, so every other test runs under
    // dev.
    void initTestCase() { Environment::initialize(Flavor::dev); }
    // Every test gets its own server, so recorded frames, requests and open connections start
    // empty for each one.
    void init() { startServer(); }
    void cleanup() { stopServer(); }

    void envelope_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("subAction"); // empty: a plain send
        QTest::addColumn<QString>("data");      // empty: none given
        QTest::addColumn<QString>("expected");

        // The body's keys appear in the expected frame in the order given, b before a, so the
        // envelope keeps them unsorted.
        QTest::addRow("plain send") << u"sync"_s << u"sync"_s << QString() << uR"({"b":1,"a":"x"})"_s
                                    << uR"({"msg_id":1,"service":"sync","auth_token":"tok",)"
                                       uR"("data":{"action":"sync","data":{"b":1,"a":"x"}}})"_s;
        // A sub-action nests one more level: the outer data holds action sync and a data map whose
        // own action is full_sync; null and negative numbers pass through unchanged.
        QTest::addRow("sub-action with data")
            << u"sync"_s << u"sync"_s << u"full_sync"_s << uR"({"last_sync_at":null,"n":[1,-2]})"_s
            << uR"({"msg_id":1,"service":"sync","auth_token":"tok","data":{"action":"sync",)"
               uR"("data":{"action":"full_sync","data":{"last_sync_at":null,"n":[1,-2]}}}})"_s;
        // With no data given, the innermost data is an empty map, not null and not absent.
        QTest::addRow("sub-action without data")
            << u"auth"_s << u"email"_s << u"login"_s << QString()
            << uR"({"msg_id":1,"service":"auth","auth_token":"tok","data":{"action":"email",)"
               uR"("data":{"action":"login","data":{}}}})"_s;
        // Too many values to encode at once: the codec thread makes the bytes.
        const QString large = dumped(Json{{"items", records(3000)}});
        // The expected frame embeds the same dumped text, so bytes made on the codec thread must
        // decode to exactly the input.
        QTest::addRow("large request")
            << u"sync"_s << u"sync"_s << u"full_sync"_s << large
            << uR"({"msg_id":1,"service":"sync","auth_token":"tok",)"
               uR"("data":{"action":"sync","data":{"action":"full_sync","data":)"_s +
                   large + u"}}}"_s;
    }

    // The frame as the server decodes it with msgpack-cxx: keys, their order and the values.
    void envelope()
    {
        QFETCH(QString, service);
        QFETCH(QString, action);
        QFETCH(QString, subAction);
        QFETCH(QString, data);
        QFETCH(QString, expected);
        // Every expected envelope carries auth_token tok, so the token is set before the client is
        // built and sends.
        m_token = u"tok"_s;
        // Every request is answered with {ok:true}, so the awaited result is checked as well as
        // the single recorded frame.
        m_server->answerEveryRequestWith(Json{{"ok", true}});
        auto client = connectedClient(options());

        // An empty subAction selects send; otherwise sendWithSubAction gets nullopt for empty
        // data, which the expected text shows as an empty data map.
        const Json answer = subAction.isEmpty()
                                ? runTask(client->send(service, action, parsed(data)))
                                : runTask(client->sendWithSubAction(
                                      service, action, subAction,
                                      data.isEmpty() ? std::nullopt : std::optional(parsed(data))));

        QCOMPARE(dumped(answer), uR"({"ok":true})"_s);
        // Only one frame may be recorded, so the request's msg_id of 1 is also the first number
        // used on this connection.
        QCOMPARE(m_server->frames().size(), 1);
        QCOMPARE(dumped(m_server->frames().first()), dumped(parsed(expected)));
    }

    void messageIdsCountPingsAndTokenIsReadEveryFrame()
    {
        WsClientOptions o = options();
        // A 20 ms heartbeat makes a ping the first frame, before any request is sent.
        o.heartbeatInterval = 20ms;
        m_server->answerEveryRequestWith(Json::object());
        auto client = connectedClient(o);
        QVERIFY(waitForFrames(1));
        const Json ping = m_server->frames().first();
        // The ping goes out while the token is still empty and carries only its action inside
        // data.
        QCOMPARE(dumped(ping),
                 uR"({"msg_id":1,"service":"ping","auth_token":"","data":{"action":"ping"}})"_s);

        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
        // Changing the token between two sends shows it is read for each frame rather than fixed
        // when the client was built.
        m_token = u"abc"_s;
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));

        // Requests and pings share one counter: every frame takes the next number.
        const QList<Json> frames = m_server->frames();
        // Every recorded frame, pings included, must be numbered 1, 2, 3 and on without gaps.
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(frames[i]["msg_id"].get<qint64>(), i + 1);
        const QList<Json> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        // At least one ping came first, so the first request cannot hold number 1.
        QVERIFY(requests[0]["msg_id"].get<qint64>() >= 2);
        QCOMPARE(dumped(requests[0]["auth_token"]), uR"("")"_s);
        QCOMPARE(dumped(requests[1]["auth_token"]), uR"("abc")"_s);

        // The counter survives a disconnect.
        const qint64 last = frames.last()["msg_id"].get<qint64>();
        // After reconnecting, the next request must be numbered above the last frame seen before,
        // so numbering does not restart at 1.
        client->disconnect();
        runTask(client->connect());
        QCOMPARE(client->state(), WsConnectionState::connected);
        runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
        QVERIFY(m_server->requests().last()["msg_id"].get<qint64>() > last);
    }

    void answersMatchedInAnyOrder()
    {
        auto client = connectedClient(options());
        // The three sends are started without awaiting, so all are pending at once with ids 1, 2
        // and 3.
        auto first = client->send(u"sync"_s, u"a"_s, Json::object());
        auto second = client->send(u"sync"_s, u"b"_s, Json::object());
        auto third = client->send(u"sync"_s, u"c"_s, Json::object());
        QVERIFY(waitForFrames(3));

        // Answers arrive as 3, 1, 2; each task must still get the answer whose msg_id matches its
        // own request, not the next one to arrive.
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
        // How many times the fixture's unauthorized callback must have run for the row.
        QTest::addColumn<int>("unauthorizedCalls");
        QTest::addColumn<QString>("service"); // of the request

        // A -401 code in a map inside data is raised as a plain ApiException yet still counts one
        // unauthorized call.
        QTest::addRow("-401 map inside data")
            << uR"({"data":{"error":{"code":-401,"msg":"Token expired"}}})"_s << u"ApiException"_s
            << u"ApiException(-401): Token expired"_s << 1 << u"sync"_s;
        // A text error containing 401 becomes UnauthorizedException with code -401 and message
        // Unauthorized, replacing the server's text.
        QTest::addRow("text with 401") << uR"({"error":"HTTP 401: go away"})"_s << u"UnauthorizedException"_s
                                       << u"ApiException(-401): Unauthorized"_s << 1 << u"sync"_s;
        // Other text becomes ServerException with code -500 and the text itself as message.
        QTest::addRow("text without 401") << uR"({"error":"Database down"})"_s << u"ServerException"_s
                                          << u"ApiException(-500): Database down"_s << 0 << u"sync"_s;
        // A map with neither key gives code 0 and the message Unknown error.
        QTest::addRow("map without msg and code") << uR"({"error":{}})"_s << u"ApiException"_s
                                                  << u"ApiException(0): Unknown error"_s << 0 << u"sync"_s;
        // A code that is not an integer falls back to 0, and a msg that is not text is printed as
        // its JSON, so 42 shows as 42.
        QTest::addRow("code not an integer, msg not text")
            << uR"({"error":{"code":"7","msg":42}})"_s << u"ApiException"_s << u"ApiException(0): 42"_s << 0
            << u"sync"_s;
        // With an error both at the top and inside data, the top-level one decides, so the inner
        // -401 is neither raised nor counted.
        QTest::addRow("top-level error wins")
            << uR"({"error":{"code":409,"msg":"Conflict"},"data":{"error":{"code":-401,"msg":"x"}}})"_s
            << u"ApiException"_s << u"ApiException(409): Conflict"_s << 0 << u"sync"_s;
        // A list error is neither map nor text; it is handled like text without 401 and printed as
        // its JSON.
        QTest::addRow("error of another type") << uR"({"error":[1,2]})"_s << u"ServerException"_s
                                               << u"ApiException(-500): [1,2]"_s << 0 << u"sync"_s;
        // A null error counts as no error, and data is returned.
        QTest::addRow("null error is none")
            << uR"({"error":null,"data":{"x":1}})"_s << u"ok"_s << uR"({"x":1})"_s << 0 << u"sync"_s;
        QTest::addRow("neither data nor error") << uR"({})"_s << u"ok"_s << uR"({})"_s << 0 << u"sync"_s;
        // Null or missing data is returned as an empty map.
        QTest::addRow("data null") << uR"({"data":null})"_s << u"ok"_s << uR"({})"_s << 0 << u"sync"_s;
        // Null data does not hide the error beside it.
        QTest::addRow("data null beside an error")
            << uR"({"data":null,"error":"Database down"})"_s << u"ServerException"_s
            << u"ApiException(-500): Database down"_s << 0 << u"sync"_s;
        // The digits 401 inside the longer number 14012 do not match, so this stays an ordinary
        // server error.
        QTest::addRow("401 inside a larger number")
            << uR"({"error":"row 14012 not found"})"_s << u"ServerException"_s
            << u"ApiException(-500): row 14012 not found"_s << 0 << u"sync"_s;
        // A -401 in text matches just as 401 does.
        QTest::addRow("-401 in text") << uR"({"error":"error -401"})"_s << u"UnauthorizedException"_s
                                      << u"ApiException(-401): Unauthorized"_s << 1 << u"sync"_s;
        // A sign-in refused with -401 is a wrong password, not a rejected token.
        QTest::addRow("auth answer -401 map")
            << uR"({"data":{"error":{"code":-401,"msg":"Invalid credentials"}}})"_s << u"ApiException"_s
            << u"ApiException(-401): Invalid credentials"_s << 0 << u"auth"_s;
        // For the auth service a 401 text still raises UnauthorizedException, but the callback is
        // not run.
        QTest::addRow("auth answer 401 text") << uR"({"error":"401"})"_s << u"UnauthorizedException"_s
                                              << u"ApiException(-401): Unauthorized"_s << 0 << u"auth"_s;
    }

    void errorAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, type);
        QFETCH(QString, printed);
        QFETCH(int, unauthorizedCalls);
        QFETCH(QString, service);
        // The responder copies the request's msg_id and merges the row's answer over it, so every
        // row arrives as the answer to the pending request rather than as a push.
        m_server->setResponder([answer](const Json &frame) -> QList<Json> {
            Json reply{{"msg_id", frame.at("msg_id")}};
            reply.update(parsed(answer));
            return {reply};
        });
        auto client = connectedClient(options());

        // The narrower exception types are caught before ApiException; each branch checks that the
        // row expects that type and the printed form.
        try {
            const Json result =
                runTask(client->send(service.isEmpty() ? u"sync"_s : service, u"sync"_s, Json::object()));
            // Reaching here means nothing was thrown, so the row must expect ok and printed holds
            // the dumped result.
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
        // An error answer, even -401, leaves the connection open.
        QCOMPARE(client->state(), WsConnectionState::connected);
    }

    void pushFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("event"); // the data delivered, empty for none
        QTest::addColumn<int>("unauthorizedCalls");

        // A sync_update event delivers its data map to subscribers.
        QTest::addRow("sync_update with data")
            << uR"({"service":"sync","event_type":"sync_update","data":{"changed":["item"]}})"_s
            << uR"({"changed":["item"]})"_s << 0;
        // Missing data is delivered as an empty map.
        QTest::addRow("sync_update without data")
            << uR"({"service":"sync","event_type":"sync_update"})"_s << u"{}"_s << 0;
        // Other event_type values deliver nothing.
        QTest::addRow("another event key")
            << uR"({"service":"sync","event_type":"other","data":{}})"_s << QString() << 0;
        // A msg_id matching no pending request does not swallow the frame; it is still read as an
        // event.
        QTest::addRow("answer to no pending request")
            << uR"({"msg_id":99,"service":"sync","event_type":"sync_update","data":{"late":1}})"_s
            << uR"({"late":1})"_s << 0;
        // A push carrying a -401 error delivers no event but runs the unauthorized callback once.
        QTest::addRow("-401 push error") << uR"({"error":{"code":-401,"msg":"expired"}})"_s << QString() << 1;
        // A 401 text inside an event's data both counts as unauthorized and is still delivered.
        QTest::addRow("401 text push error, event still read")
            << uR"({"service":"sync","event_type":"sync_update","data":{"error":"401 Unauthorized"}})"_s
            << uR"({"error":"401 Unauthorized"})"_s << 1;
        QTest::addRow("other push error") << uR"({"error":"busy"})"_s << QString() << 0;
        // As with answers, 401 inside 14012 does not count.
        QTest::addRow("push error naming 14012") << uR"({"error":"row 14012 gone"})"_s << QString() << 0;
        // Null data is delivered as an empty map, the same as missing data.
        QTest::addRow("sync_update with data null")
            << uR"({"service":"sync","event_type":"sync_update","data":null})"_s << u"{}"_s << 0;
    }

    void pushFrames()
    {
        QFETCH(QString, frame);
        QFETCH(QString, event);
        QFETCH(int, unauthorizedCalls);
        auto client = connectedClient(options());
        // subscribe returns the same channel on every call, so the connection and the spy below
        // watch one channel.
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
        // Each wait allows up to 10 s for another event and fails the test if none comes.
        while (!events.contains(uR"({"marker":1})"_s))
            QVERIFY(spy.wait(10000));

        QStringList expected;
        // Rows with an empty event expect only the marker, which shows the first frame delivered
        // nothing.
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

        // A text frame is refused; only binary frames are accepted.
        QTest::addRow("text frame") << u"text"_s << QByteArray("{\"msg_id\":1}")
                                    << u"Failed to parse message: Expected binary data, got String"_s;
        QTest::addRow("not MessagePack")
            << u"binary"_s << QByteArray::fromHex("c1") << u"Failed to parse message: Invalid MessagePack"_s;
        // Valid MessagePack whose top level is a list rather than a map is refused.
        QTest::addRow("list at the top") << u"binary"_s << FakeSyncServer::encode(Json::array({1, 2}))
                                         << u"Failed to parse message: Expected Map, got List"_s;
        // A data field holding an integer instead of a map is refused, and the log names the type
        // found.
        QTest::addRow("data not a map")
            << u"binary"_s << FakeSyncServer::encode(Json{{"msg_id", 1}, {"data", 5}})
            << u"Failed to parse message: Expected Map for \"data\", got int"_s;
        // { "data": [[[ ... nil ... ]]] }: would overflow the stack of a decoder that recursed as deep.
        QTest::addRow("20 000 levels deep")
            << u"binary"_s << (QByteArray::fromHex("81a464617461") + QByteArray(20000, '\x91') + '\xc0')
            << u"Failed to parse message: Nested deeper than 64 levels"_s;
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
        // kind picks text or binary sending; the bytes become text only for the text row.
        if (kind == u"text"_s)
            m_server->sendText(QString::fromUtf8(bytes));
        else
            m_server->sendRaw(bytes);
        // The good answer follows the bad frame, so its arrival shows the bad frame was dropped
        // without ending the connection or failing request 1.
        m_server->sendFrame(Json{{"msg_id", 1}, {"data", {{"fine", true}}}});

        QCOMPARE(dumped(runTask(std::move(request))), uR"({"fine":true})"_s);
        // Exactly one log line may carry the row's parse message.
        QCOMPARE(LogCapture::matching(logged).size(), 1);
        QCOMPARE(client->state(), WsConnectionState::connected);
        // The server still sees one open connection, so the client did not reconnect.
        QCOMPARE(m_server->openConnections(), 1);
    }

    void requestTimesOut()
    {
        LogCapture log;
        WsClientOptions o = options();
        // With no answer within 30 ms the request fails with a TimeoutException, and a TIMEOUT
        // line names #1 with its service and action.
        o.requestTimeout = 30ms;
        auto client = connectedClient(o);
        const auto error = errorOf(client->send(u"sync"_s, u"pull"_s, Json::object()));
        QCOMPARE(printed(error), u"TimeoutException(1): WebSocket request timed out"_s);
        QVERIFY(LogCapture::contains(u"[WS/msgpack] !! #1 TIMEOUT sync/pull"_s));

        // The late answer finds no waiting request and changes nothing. Frames are handled in order, so
        // once the marker event arrives the answer before it has been handled. (No second request here:
        // it would be bound by the same short time limit, which a slow machine can miss.)
        WsEventChannel *channel = client->subscribe();
        QStringList events;
        connect(channel, &WsEventChannel::received, this,
                [&events](const Json &data) { events << dumped(data); });
        QSignalSpy spy(channel, &WsEventChannel::received);
        m_server->sendFrame(Json{{"msg_id", 1}, {"data", {{"late", true}}}});
        m_server->sendFrame(
            Json{{"service", "sync"}, {"event_type", "sync_update"}, {"data", {{"marker", 1}}}});
        while (events.isEmpty())
            QVERIFY(spy.wait(10000));
        QCOMPARE(events, QStringList{uR"({"marker":1})"_s});
        // No << #1 line was logged, so the late answer was never treated as a reply.
        QVERIFY(LogCapture::matching(u"<< #1 "_s).isEmpty());
        QCOMPARE(client->state(), WsConnectionState::connected);
    }

    // Large frames are encoded and decoded on the codec thread; the small frames right behind them must
    // wait for them, both ways.
    void largeFramesKeepTheirPlace()
    {
        // 20000 records travel both as the request and as the answer, well above the 3000 in the
        // envelope's large row.
        const Json many = records(20000);
        // A large request is answered with the records and then followed by an event naming the
        // request's id; any other request gets an empty answer.
        m_server->setResponder([many](const Json &frame) -> QList<Json> {
            const Json id = frame.at("msg_id");
            if (frame["data"]["action"] != "large")
                return {Json{{"msg_id", id}, {"data", Json::object()}}};
            return {Json{{"msg_id", id}, {"data", {{"items", many}}}},
                    Json{{"service", "sync"}, {"event_type", "sync_update"}, {"data", {{"after", id}}}}};
        });
        auto client = connectedClient(options());
        QStringList seen;
        connect(client->subscribe(), &WsEventChannel::received, this,
                [&seen](const Json &data) { seen << u"event after #"_s + dumped(data["after"]); });
        // The coroutine records the answer only after awaiting it, so its place in seen shows
        // whether the answer was handled before the event behind it.
        const auto sendLarge = [](WsClient *client, QStringList *seen, Json data) -> QCoro::Task<> {
            QCoro::Task<Json> sending = client->send(u"sync"_s, u"large"_s, std::move(data));
            const Json answer = co_await std::move(sending);
            *seen << u"answer with %1 items"_s.arg(answer["items"].size());
        };

        // The large send is started but not awaited, and the small one goes right behind it; the
        // server must still receive large first.
        auto large = sendLarge(client.get(), &seen, Json{{"items", many}});
        runTask(client->send(u"sync"_s, u"small"_s, Json::object()));
        runTask(std::move(large));
        QSignalSpy spy(client->subscribe(), &WsEventChannel::received);
        // Waits until both the answer and the event have been recorded, since the event may arrive
        // after runTask returns.
        while (seen.size() < 2)
            QVERIFY(spy.wait(10000));

        QStringList actions;
        for (const Json &request : m_server->requests())
            actions << QString::fromStdString(request["data"]["action"].get<std::string>());
        // The large frame, though encoded off the main thread, reaches the server before the small
        // one.
        QCOMPARE(actions, (QStringList{u"large"_s, u"small"_s}));
        QVERIFY(m_server->requests().first()["data"]["data"]["items"] == many);
        // The large answer is handled before the small event behind it: 20000 items first, then
        // event after #1.
        QCOMPARE(seen, (QStringList{u"answer with 20000 items"_s, u"event after #1"_s}));
    }

    void shownText_data()
    {
        QTest::addColumn<QString>("value"); // JSON
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        // cut is the mark appended after a shortened text.
        const QString cut = QString::fromUtf8(wsframes::shownCutMark);
        // Keys such as Password and token are masked at any depth and in any case, and a masked
        // map value becomes the mask text, not a masked map.
        QTest::addRow("secrets masked at any depth")
            << u"{\"a\":{\"list\":[{\"Password\":{\"x\":1}}]},\"token\":\"t\",\"n\":1.5}"_s << 4096
            << u"{\"a\":{\"list\":[{\"Password\":\"********\"}]},\"token\":\"********\",\"n\":1.5}"_s;
        // A text value is shown without its quotes or escapes.
        QTest::addRow("a text stands as itself")
            << u"\"plain \\\"text\\\"\""_s << 4096 << u"plain \"text\""_s;
        // The text is 14 bytes long, so a limit of 14 keeps it whole with no mark.
        QTest::addRow("exactly at the limit") << u"{\"list\":[1,2]}"_s << 14 << u"{\"list\":[1,2]}"_s;
        // Limit 10 keeps the first 10 bytes, up to the 1, and appends the mark.
        QTest::addRow("cut at the limit") << u"{\"list\":[1,2]}"_s << 10 << u"{\"list\":[1"_s + cut;
        // The euro sign takes 3 UTF-8 bytes after the first 7; limit 9 would split it, so the text
        // is cut after byte 7 and the character is dropped.
        QTest::addRow("no half character") << u"{\"t\":\"a\u20ac\"}"_s << 9 << u"{\"t\":\"a"_s + cut;
        // Limit 10 ends exactly after the euro sign, so it is kept and only the closing characters
        // are cut.
        QTest::addRow("whole character kept")
            << u"{\"t\":\"a\u20ac\"}"_s << 10 << u"{\"t\":\"a\u20ac"_s + cut;
        // Limit 12 keeps the 6 bytes before the text plus six x.
        QTest::addRow("long text cut") << u"{\"t\":\""_s + QString(100000, QLatin1Char('x')) + u"\"}"_s << 12
                                       << u"{\"t\":\"xxxxxx"_s + cut;
        // Limit 20 ends inside the key token, so its value, masked or not, never appears.
        QTest::addRow("secret behind the cut never shown")
            << u"{\"aaaaaaaa\":1,\"token\":\"t0p\"}"_s << 20 << u"{\"aaaaaaaa\":1,\"token"_s + cut;
    }

    // The log shows a bounded part of each frame, masked.
    void shownText()
    {
        QFETCH(QString, value);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        // The limit counts UTF-8 bytes, as the euro rows show, and is passed as std::size_t.
        QCOMPARE(wsframes::shown(parsed(value), std::size_t(limit)), expected);
    }

    void logLinesMaskSecrets()
    {
        LogCapture log;
        // The auth token, the server's token and the password and token fields all get distinct
        // values so each one can be searched for in the log.
        m_token = u"h1dden-t0ken"_s;
        m_server->answerEveryRequestWith(Json{{"token", "s3rver-t0ken"}, {"user", {{"email", "a@b.c"}}}});
        auto client = connectedClient(options());
        runTask(client->send(u"auth"_s, u"email"_s,
                             Json{{"email", "a@b.c"},
                                  {"password", "s3cr3t"},
                                  {"deep", {{"list", {{{"password", "0ther"}}}}}},
                                  {"access_token", "acc3ss"},
                                  {"refreshToken", "r3fresh"},
                                  {"New_Password", "n3w"}}));

        const QStringList lines = LogCapture::matching(u"[WS/msgpack]"_s);
        QVERIFY(!lines.isEmpty());
        // No captured line may contain any secret, whether it came from the envelope, the request
        // body at any depth, or the answer.
        for (const QString &secret : {u"h1dden-t0ken"_s, u"s3rver-t0ken"_s, u"s3cr3t"_s, u"0ther"_s,
                                      u"acc3ss"_s, u"r3fresh"_s, u"n3w"_s})
            QVERIFY2(LogCapture::matching(secret).isEmpty(), qPrintable(secret));
        // The request line shows >>, the id, service/action and the masked body, with email still
        // readable.
        QCOMPARE(
            LogCapture::matching(u">> #1 auth/email {\"email\":\"a@b.c\",\"password\":\"********\""_s).size(),
            1);
        // The answer line shows << with OK and the masked token.
        QCOMPARE(LogCapture::matching(u"<< #1 OK {\"token\":\"********\",\"user\":{\"email\":\"a@b.c\"}}"_s)
                     .size(),
                 1);
        // The password still travels as given.
        QCOMPARE(dumped(m_server->requests().first()["data"]["data"]["password"]), uR"("s3cr3t")"_s);
    }

    void productionBuildWritesNoLogLines()
    {
        // The flavor is reset before each initialize call, here and again when dev is restored
        // below.
        Environment::resetForTesting();
        Environment::initialize(Flavor::prod);
        {
            LogCapture log;
            m_server->answerEveryRequestWith(Json::object());
            auto client = connectedClient(options());
            runTask(client->send(u"sync"_s, u"sync"_s, Json::object()));
            client->disconnect();
            // In prod a full connect, request and disconnect leaves no [WS/msgpack] line.
            QVERIFY(!LogCapture::contains(u"[WS/msgpack]"_s));
        }
        Environment::resetForTesting();
        Environment::initialize(Flavor::dev);
    }
};

// Runs the tests without a GUI application; the moc include supplies the Q_OBJECT code for the
// class defined in this .cpp file.
QTEST_GUILESS_MAIN(WsClientTest)
#include "wsclient_test.moc"
