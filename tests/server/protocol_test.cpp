// The envelope, error answers and every kind of bad input, against a running server.
#include "server/syncserver.h"
#include "serverfixture.h"
#include "support/syncserver/fakesyncserver.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

namespace {

// Every frame built here carries msg_id 7 and an empty token; the echo checks compare against that
// 7.
Json envelope(Json service, Json outer)
{
    return Json{
        {"msg_id", 7}, {"service", std::move(service)}, {"auth_token", ""}, {"data", std::move(outer)}};
}

// Builds the two-level routing the server reads: the outer action, for example "email", and inside
// it the sub-action, for example "login", with its data.
Json nested(const std::string &action, const std::string &subAction, Json data = Json::object())
{
    return Json{{"action", action}, {"data", {{"action", subAction}, {"data", std::move(data)}}}};
}

Json workspace(const std::string &syncId)
{
    return Json{{"sync_id", syncId},
                {"name", "Home"},
                {"icon", nullptr},
                {"sort_order", 1000},
                {"updated_at", "2024-03-05T14:07:09.000"}};
}

// A full_sync request that carries only workspaces; last_sync_at is null and every other list is
// empty.
Json fullSyncOf(Json workspaces)
{
    return Json{{"last_sync_at", nullptr},
                {"workspaces", std::move(workspaces)},
                {"groups", Json::array()},
                {"items", Json::array()},
                {"open_states", Json::array()}};
}

} // namespace

class ProtocolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The answer must echo msg_id 41 and carry data, with no error.
    void pingIsAnsweredWithItsMsgId()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.connect();
        const Json answer = client->sendFrame(
            Json{{"msg_id", 41}, {"service", "ping"}, {"auth_token", ""}, {"data", {{"action", "ping"}}}});
        QCOMPARE(answer.value("msg_id", Json()), Json(41));
        QVERIFY(answer.contains("data"));
        QVERIFY(!answer.contains("error"));
    }

    // Unknown routes get -404 and wrong shapes get -400. echoesMsgId is false only where msg_id
    // itself is missing or is not a number, because then the server has no id it could echo.
    void badRequestsGetErrorAnswers_data()
    {
        QTest::addColumn<QByteArray>("frame"); // JSON text of the frame to send
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("echoesMsgId");

        // Frames are stored as JSON text because the column type is QByteArray; the test parses
        // them back.
        const auto row = [](const char *name, const Json &frame, int code, bool echoes) {
            QTest::addRow("%s", name) << QByteArray::fromStdString(frame.dump()) << code << echoes;
        };
        row("unknown service", envelope("mail", nested("email", "login")), -404, true);
        row("unknown auth action", envelope("auth", nested("phone", "login")), -404, true);
        row("unknown auth sub-action", envelope("auth", nested("email", "logout")), -404, true);
        row("unknown sync action", envelope("sync", nested("pull", "full_sync")), -404, true);
        row("unknown sync sub-action", envelope("sync", nested("sync", "merge")), -404, true);
        row("msg_id is text", Json{{"msg_id", "7"}, {"service", "ping"}, {"data", {{"action", "ping"}}}},
            -400, false);
        row("no msg_id", Json{{"service", "ping"}, {"data", {{"action", "ping"}}}}, -400, false);
        // Here only the service is wrong and msg_id is still a valid number, so it is echoed.
        row("service is a number", envelope(5, nested("email", "login")), -400, true);
        row("data is a list", envelope("auth", Json::array()), -400, true);
        row("action is missing", envelope("auth", Json{{"data", {{"action", "login"}}}}), -400, true);
        row("inner data is text", envelope("auth", Json{{"action", "email"}, {"data", "login"}}), -400, true);
        row("sub-action data is a list",
            envelope("auth", Json{{"action", "email"}, {"data", {{"action", "login"}, {"data", {1, 2}}}}}),
            -400, true);
        row("email is a number",
            envelope("auth", nested("email", "login", {{"email", 5}, {"password", "x"}})), -400, true);
        row("auth_token is a map",
            Json{{"msg_id", 7},
                 {"service", "sync"},
                 {"auth_token", Json::object()},
                 {"data", nested("sync", "subscribe")}},
            -400, true);
    }

    // Each row runs against a fresh server. After the error answer, a ping on the same connection
    // has to succeed.
    void badRequestsGetErrorAnswers()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, code);
        QFETCH(bool, echoesMsgId);
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.connect();
        const Json answer = client->sendFrame(Json::parse(frame.toStdString()));
        QVERIFY2(answer.contains("error"), answer.dump().c_str());
        QCOMPARE(answer.at("error").at("code"), Json(code));
        QVERIFY(answer.at("error").at("msg").is_string());
        QCOMPARE(answer.contains("msg_id"), echoesMsgId);
        if (echoesMsgId)
            QCOMPARE(answer.at("msg_id"), Json(7));
        // The connection stays usable.
        QVERIFY(client->call("ping", "ping", "ping").contains("data"));
    }

    // Each row is bytes that do not decode to a request map. The deep-nesting row and the
    // oversized-count row check that the decoder copes with a depth, or a length that the bytes do
    // not back up, without giving up the connection.
    void malformedFramesAreAnsweredAndTheConnectionStays_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("not MessagePack") << QByteArray::fromHex("c1");
        QTest::addRow("truncated map") << QByteArray::fromHex("82a161");
        QTest::addRow("a list at the top") << FakeSyncServer::encode(Json::array({1, 2}));
        QTest::addRow("nested 100 000 deep") << (QByteArray::fromHex("81a161") + QByteArray(100000, '\x91'));
        QTest::addRow("claims four billion entries") << QByteArray::fromHex("81a161ddffffffff");
        QTest::addRow("empty") << QByteArray();
    }

    // No msg_id can be read from these bytes, so the -400 answer carries none.
    void malformedFramesAreAnsweredAndTheConnectionStays()
    {
        QFETCH(QByteArray, bytes);
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.connect();
        const Json answer = client->sendRaw(bytes);
        QVERIFY2(answer.is_object(), "no answer");
        QCOMPARE(answer.value("error", Json::object()).value("code", Json()), Json(-400));
        QVERIFY(!answer.contains("msg_id"));
        QVERIFY(client->call("ping", "ping", "ping").contains("data"));
    }

    // The protocol is binary only: any text frame ends the connection with the "datatype not
    // supported" close code.
    void textFrameClosesTheConnection()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.connect();
        client->sendText(QStringLiteral("{\"msg_id\": 1}"));
        QCOMPARE(client->waitForClose(), int(QWebSocketProtocol::CloseCodeDatatypeNotSupported));
    }

    // Both limits are 64 KiB, and 65 KiB of padding is over them. The connection is closed with
    // "too much data", and a new connection still works afterwards.
    void oversizedMessageClosesTheConnection()
    {
        ServerFixture fixture([](syncserver::ServerConfig &config) {
            config.limits.maxMessageBytes = 64 * 1024;
            config.limits.maxFrameBytes = 64 * 1024;
        });
        START_SERVER(fixture);
        auto client = fixture.connect();
        QVERIFY(client->call("ping", "ping", "ping").contains("data"));
        client->sendRaw(
            FakeSyncServer::encode(Json{{"msg_id", 2}, {"padding", std::string(65 * 1024, 'x')}}));
        QCOMPARE(client->waitForClose(), int(QWebSocketProtocol::CloseCodeTooMuchData));
        // The server itself goes on.
        auto next = fixture.connect();
        QVERIFY(next->call("ping", "ping", "ping").contains("data"));
    }

    // With the anonymous limit at 64 KiB, 1000 workspaces are over it. The same request is
    // answered on a signed-in connection but closes an anonymous one.
    void bigMessagesNeedAToken()
    {
        ServerFixture fixture(
            [](syncserver::ServerConfig &config) { config.limits.maxAnonymousMessageBytes = 64 * 1024; });
        START_SERVER(fixture);
        Json workspaces = Json::array();
        for (int i = 0; i < 1000; ++i)
            workspaces.push_back(workspace("ws-" + std::to_string(i)));
        const Json request = fullSyncOf(workspaces);
        QVERIFY(FakeSyncServer::encode(request).size() > 64 * 1024);

        auto signedIn = fixture.signedIn("ann@example.org");
        QVERIFY(signedIn->sync("subscribe").contains("data"));
        QCOMPARE(signedIn->syncData("full_sync", request).at("workspaces").size(), 0u);

        auto anonymous = fixture.connect();
        anonymous->sync("full_sync", request);
        QCOMPARE(anonymous->waitForClose(), int(QWebSocketProtocol::CloseCodeTooMuchData));
    }

    void unknownPathIsRefused()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        ProtocolClient client;
        // The refused path may first open and then close, or fail to open at all. Either way the
        // close code must be "policy violated".
        QVERIFY(client.open(fixture.port(), QStringLiteral("/v1/socket/json")) || client.waitForClose() >= 0);
        QCOMPARE(client.waitForClose(), int(QWebSocketProtocol::CloseCodePolicyViolated));
    }

    // With a limit of 3 per address, the fourth connection is closed while the first three keep
    // working.
    void connectionsPerAddressAreLimited()
    {
        ServerFixture fixture(
            [](syncserver::ServerConfig &config) { config.limits.maxConnectionsPerAddress = 3; });
        START_SERVER(fixture);
        std::vector<std::unique_ptr<ProtocolClient>> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(fixture.connect());
        auto fourth = fixture.connect();
        QCOMPARE(fourth->waitForClose(), int(QWebSocketProtocol::CloseCodePolicyViolated));
        for (const auto &client : clients)
            QVERIFY(client->call("ping", "ping", "ping").contains("data"));
        // A closed connection frees its place.
        clients.pop_back();
        // Dropping a client ends its connection. QTRY_COMPARE polls until the server counts 2, so
        // the freed place exists before the next connect.
        QTRY_COMPARE(fixture.server().connectionCount(), 2);
        auto again = fixture.connect();
        QVERIFY(again->call("ping", "ping", "ping").contains("data"));
    }

    // The client sends nothing, so after the 300 ms idle limit the server closes with "going
    // away".
    void idleConnectionIsClosed()
    {
        ServerFixture fixture([](syncserver::ServerConfig &config) {
            config.limits.idleTimeout = std::chrono::milliseconds(300);
        });
        START_SERVER(fixture);
        auto client = fixture.connect();
        QCOMPARE(client->waitForClose(), int(QWebSocketProtocol::CloseCodeGoingAway));
    }

    // "signed" keeps the account's real token, and laterMs moves the fixture's clock ahead. 29
    // days is accepted and 31 is refused, so the lifetime ends between the two.
    void syncNeedsAValidToken_data()
    {
        QTest::addColumn<QString>("token"); // "signed" for the account's real token
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<bool>("accepted");
        const qint64 day = 24LL * 3600 * 1000;
        QTest::addRow("missing") << QString() << qint64(0) << false;
        QTest::addRow("unknown") << QStringLiteral("bm90IGEgdG9rZW4") << qint64(0) << false;
        QTest::addRow("valid") << QStringLiteral("signed") << qint64(0) << true;
        QTest::addRow("29 days unused") << QStringLiteral("signed") << 29 * day << true;
        QTest::addRow("31 days unused") << QStringLiteral("signed") << 31 * day << false;
    }

    void syncNeedsAValidToken()
    {
        QFETCH(QString, token);
        QFETCH(qint64, laterMs);
        QFETCH(bool, accepted);
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org");
        if (token != QStringLiteral("signed"))
            client->token = token.toStdString();
        fixture.now += laterMs;
        // Every action is sent with empty full-sync data. When the token is accepted,
        // push_change's answer is not checked, because that data is not a change. When the token
        // is refused, all four actions must give -401, so the token is checked before the data is.
        for (const char *action : {"subscribe", "check_status", "full_sync", "push_change"}) {
            const Json answer = client->sync(action, fullSyncOf(Json::array()));
            if (accepted && std::string(action) != "push_change")
                QVERIFY2(answer.contains("data"), answer.dump().c_str());
            else if (!accepted)
                QCOMPARE(answer.value("error", Json::object()).value("code", Json()), Json(-401));
        }
    }

    // Three gaps of 20 days each add up to 60 days. Each gap is under the limit and each use
    // starts the lifetime again, so every subscribe is accepted.
    void tokenLifetimeRestartsWithUse()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org");
        const qint64 day = 24LL * 3600 * 1000;
        for (int i = 0; i < 3; ++i) {
            fixture.now += 20 * day;
            QVERIFY(client->sync("subscribe").contains("data"));
        }
    }

    // With a limit of 3, four workspaces give -413. Three are accepted, so the limit itself is
    // allowed.
    void tooManyRecordsAreRefused()
    {
        ServerFixture fixture(
            [](syncserver::ServerConfig &config) { config.limits.maxRecordsPerRequest = 3; });
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org");
        Json four = Json::array();
        for (int i = 0; i < 4; ++i)
            four.push_back(workspace("ws-" + std::to_string(i)));
        QCOMPARE(client->sync("full_sync", fullSyncOf(four)).at("error").at("code"), Json(-413));
        four.erase(four.begin());
        QVERIFY(client->sync("full_sync", fullSyncOf(four)).contains("data"));
    }

    // Bad records get -422, while a list or marker of the wrong type gets -400. Rows that carry
    // entity_type are sent as push_change and the rest as full_sync. A 65-character sync id is
    // refused.
    void recordsOfTheWrongShapeAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request"); // JSON text of the sub-action's data
        QTest::addColumn<int>("code");
        const auto row = [](const char *name, const Json &data, int code) {
            QTest::addRow("%s", name) << QByteArray::fromStdString(data.dump()) << code;
        };
        Json textOrder = workspace("ws-1");
        textOrder["sort_order"] = "first";
        row("text sort_order", fullSyncOf(Json::array({textOrder})), -422);
        Json noId = workspace("ws-1");
        noId.erase("sync_id");
        row("no sync_id", fullSyncOf(Json::array({noId})), -422);
        row("record is a number", fullSyncOf(Json::array({5})), -422);
        Json list = fullSyncOf(Json::array());
        list["items"] = "none";
        row("items is text", list, -400);
        Json marker = fullSyncOf(Json::array());
        marker["last_sync_at"] = 17;
        row("last_sync_at is a number", marker, -400);
        Json orphan = fullSyncOf(Json::array());
        orphan["items"] = Json::array({Json{{"sync_id", "it-1"}, {"title", "T"}, {"url", "u"}}});
        row("item without workspace", orphan, -422);
        row("pinned is text",
            Json{{"entity_type", "item"},
                 {"sync_id", "it-1"},
                 {"action", "update"},
                 {"data", {{"is_pinned", "yes"}}}},
            -422);
        row("unknown entity type",
            Json{{"entity_type", "tab"}, {"sync_id", "t-1"}, {"action", "delete"}, {"data", Json::object()}},
            -422);
        row("unknown change action",
            Json{{"entity_type", "item"}, {"sync_id", "it-1"}, {"action", "move"}, {"data", Json::object()}},
            -422);
        row("overlong sync id",
            Json{{"entity_type", "item"}, {"sync_id", std::string(65, 'a')}, {"action", "delete"}}, -422);
    }

    // After the refusal, check_status must still report no data, so no part of the request was
    // stored.
    void recordsOfTheWrongShapeAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, code);
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org");
        const Json data = Json::parse(request.toStdString());
        const char *action = data.contains("entity_type") ? "push_change" : "full_sync";
        const Json answer = client->sync(action, data);
        QCOMPARE(answer.value("error", Json::object()).value("code", Json()), Json(code));
        // Nothing was stored.
        QCOMPARE(client->syncData("check_status").at("has_data"), Json(false));
    }

    void requestInFlightWhenTheServerStops_data()
    {
        // heldIn names the store call at which the gate holds the request; the rows cover a token
        // check, a transaction and an account lookup.
        QTest::addColumn<QByteArray>("heldIn"); // the store call the request waits in
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<QByteArray>("subAction");
        QTest::addColumn<QByteArray>("data"); // JSON
        const auto row = [](const char *name, const char *heldIn, const char *service, const char *subAction,
                            const Json &data) {
            QTest::addRow("%s", name) << QByteArray(heldIn) << QByteArray(service) << QByteArray(subAction)
                                      << QByteArray::fromStdString(data.dump());
        };
        row("sync request at its token check", "token", "sync", "check_status", Json::object());
        row("change being stored", "transaction", "sync", "push_change",
            Json{{"entity_type", "workspace"},
                 {"sync_id", "ws-1"},
                 {"action", "create"},
                 {"data", {{"name", "Home"}, {"icon", nullptr}, {"sort_order", 1000}}}});
        row("full sync being stored", "transaction", "sync", "full_sync",
            fullSyncOf(Json::array({workspace("ws-1")})));
        row("sign-in looking up the account", "accountByEmail", "auth", "login",
            Json{{"email", "ann@example.org"}, {"password", "correct horse"}});
    }

    // A request still in the store when the server is taken down resumes once the store lets it go: it
    // must drop out quietly instead of reaching the freed server, and the process serves on.
    void requestInFlightWhenTheServerStops()
    {
        QFETCH(QByteArray, heldIn);
        QFETCH(QByteArray, service);
        QFETCH(QByteArray, subAction);
        QFETCH(QByteArray, data);
        // Any warning containing "failed" fails the test, which catches a resumed request that
        // reaches the stopped server.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("failed")));
        StoreGate gate;
        {
            ServerFixture fixture;
            fixture.gate = &gate;
            START_SERVER(fixture);
            auto client = fixture.signedIn("ann@example.org");
            // Never leave the store's worker held: closing the store waits for it.
            const auto releaseGate = qScopeGuard([&] { gate.release(); });
            // Order matters: arm the gate, post without waiting, wait until the request is held,
            // stop the server, release the gate, then close the store. The scope guard also
            // releases the gate if a check returns early.
            gate.arm(heldIn.toStdString());
            // Auth requests route through the "email" action and sync requests through "sync".
            const std::string action = service == "auth" ? "email" : "sync";
            client->post(service.toStdString(), action, subAction.toStdString(),
                         Json::parse(data.toStdString()));
            QVERIFY(gate.waitUntilHeld());
            fixture.stopServer();
            gate.release();
            fixture.closeStore();
        }
        // A fresh server and account in the same process must still work after the stopped one.
        ServerFixture next;
        START_SERVER(next);
        auto client = next.signedIn("bob@example.org");
        QCOMPARE(client->syncData("check_status").at("has_data"), Json(false));
    }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "protocol_test.moc"
