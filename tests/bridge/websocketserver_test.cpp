/*
 * Tests the bridge's WebSocket server end to end over real localhost sockets. A FakeExtension
 * speaks proper WebSocket, while RawClient writes hand-built bytes, so acceptance, refusal,
 * timeouts and client replacement are checked on the wire. init starts a fresh server on a
 * system-chosen port for every test. It records each messageReceived payload in m_handled and
 * emits handled, which lets waitForHandled block until a count is reached. roundTrip then proves
 * the connection still carries traffic toward the extension. cleanup destroys the server before
 * the temporary home.
 */
#include "bridge/websocketserver.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The sample key of RFC 6455 and the answer it must get.
constexpr QByteArrayView kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The Sec-WebSocket-Accept value an accepted head must carry for kSampleKey; handshakes looks for
// it verbatim, followed by CRLF.
constexpr QByteArrayView kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// The whole reply to a complete but refused head. handshakes compares every received byte against
// it, so anything sent before or after it fails the test.
constexpr QByteArrayView kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Accepted by the server (see the "chrome extension" row), so most tests connect their
// FakeExtension with it.
const QString kExtensionOrigin = u"chrome-extension://abcdefghijklmnopabcdefghijklmnop"_s;

// Json in the form a failed comparison can print; member order included.
QString dumped(const QList<Json> &values)
{
    QStringList texts;
    for (const Json &value : values)
        texts.append(QString::fromStdString(value.dump()));
    return texts.join(u'\n');
}

QByteArray makeHead(const QByteArrayList &lines)
{
    // Joins with CRLF and adds the empty line that ends a head, e.g. {"A", "B"} gives
    // "A\r\nB\r\n\r\n".
    return lines.join("\r\n") + "\r\n\r\n";
}

// A browser's upgrade request; extra fields are appended, replaced ones are dropped first.
QByteArray upgradeHead(const QByteArrayList &extra = {}, const QByteArray &requestLine = "GET / HTTP/1.1")
{
    QByteArrayList lines{requestLine,
                         "Host: 127.0.0.1:9876",
                         "Upgrade: websocket",
                         "Connection: Upgrade",
                         "Sec-WebSocket-Key: " + kSampleKey.toByteArray(),
                         "Sec-WebSocket-Version: 13"};
    for (const QByteArray &field : extra) {
        // The name keeps its colon and is lower-cased, e.g. "X-Field-1: a" gives "x-field-1:". A
        // replacement therefore matches any case, and "x-field-1:" cannot remove an "X-Field-10"
        // line.
        const QByteArray name = field.left(field.indexOf(':') + 1).toLower();
        lines.removeIf([&](const QByteArray &line) { return line.toLower().startsWith(name); });
    }
    // Removal only touches the base lines, so two extra fields of the same name, as in the
    // two-Origin row, both reach the head.
    return makeHead(lines + extra);
}

// The text of the error start() raised, or nothing. Catches inside a coroutine because runTask (QCoro's
// waitFor) never returns when the awaited task throws.
QCoro::Task<QString> startError(WebSocketServer *server)
{
    try {
        auto starting = server->start();
        co_await starting;
    } catch (const std::runtime_error &e) {
        // Any runtime_error from start() becomes its message; an empty result means start()
        // finished without throwing.
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace

// A bare TCP peer: sends exactly the bytes it is given and keeps every byte it receives.
class RawClient : public QObject
{
    Q_OBJECT

public:
    // The socket connects asynchronously. Every read and every state change emits activity, which
    // is the only thing waitUntil wakes on.
    explicit RawClient(quint16 port)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_received += m_socket.readAll();
            Q_EMIT activity();
        });
        connect(&m_socket, &QTcpSocket::stateChanged, this, &RawClient::activity);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // Returns false if the connection is not up within waitUntil's quiet limit. An empty byte
    // array writes nothing but still returns true, which the "nothing at all" row relies on.
    bool send(const QByteArray &bytes)
    {
        if (!waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        m_socket.write(bytes);
        return true;
    }

    // The wait also ends when the peer closes. The second check still fails if the close came
    // before a blank line, e.g. a bare drop with no reply.
    bool waitForHead()
    {
        return waitUntil([this] { return m_received.contains("\r\n\r\n") || isClosed(); }) &&
               m_received.contains("\r\n\r\n");
    }
    bool waitForClosed()
    {
        return waitUntil([this] { return isClosed(); });
    }
    [[nodiscard]] bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    [[nodiscard]] QByteArray received() const { return m_received; }
    // Meaningful only after waitForHead succeeded: without a blank line, indexOf gives -1 and
    // left(3) returns the first three bytes.
    [[nodiscard]] QByteArray head() const { return m_received.left(m_received.indexOf("\r\n\r\n") + 4); }
    // Whatever followed the head, such as the close frame a replaced client receives.
    [[nodiscard]] QByteArray afterHead() const { return m_received.mid(m_received.indexOf("\r\n\r\n") + 4); }

Q_SIGNALS:
    void activity();

private:
    // Re-checks done() after each activity signal. Five seconds without activity end the wait, and
    // the result is whatever done() reports at that moment.
    template<typename Done>
    bool waitUntil(Done done)
    {
        QSignalSpy spy(this, &RawClient::activity);
        while (!done()) {
            if (!spy.wait(5000))
                return done();
        }
        return true;
    }

    // Declared before m_received; the constructor connects to it before connecting to the host.
    QTcpSocket m_socket;
    QByteArray m_received;
};

class WebSocketServerTest : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void handled();

private Q_SLOTS:
    void init();
    void cleanup();

    void handshakes_data();
    void handshakes();
    void fakeExtensionOriginDecides();
    void dropsOversizedOrStalledHeads_data();
    void dropsOversizedOrStalledHeads();
    void newClientReplacesOldWithBareCloseFrame();
    void replacedClientClosingPublishesNothing();
    void deliversJsonObjectsInOrder();
    void spreadsBurstsOverTurnsOfTheLoop_data();
    void spreadsBurstsOverTurnsOfTheLoop();
    void ignoresUnusableMessages_data();
    void ignoresUnusableMessages();
    void closesOnMessagesTooLargeToBuffer();
    void sendWithAndWithoutClient();
    void startFailsWhenPortIsTaken();
    void destroyingServerClosesClientAndPendingPeers();

private:
    bool waitForHandled(qsizetype count);
    // The connection is usable both ways: a message sent now reaches the extension.
    bool roundTrip(FakeExtension &extension);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WebSocketServer> m_server;
    // Copies of every message the handler saw, including one whose handler then threw.
    QList<Json> m_handled;
};

void WebSocketServerTest::init()
{
    m_home = std::make_unique<TempHome>();
    m_handled.clear();
    // Port 0 lets the system pick a free port; port() is read only after start() has run.
    m_server = std::make_unique<WebSocketServer>(0);
    // Records and signals before the check below, so a message whose handler throws still counts
    // in m_handled.
    connect(m_server.get(), &WebSocketServer::messageReceived, this, [this](const SharedJson &message) {
        m_handled.append(*message);
        Q_EMIT handled();
        if (message->value("type", "") == "boom")
            throw std::runtime_error("handler failed");
    });
    // Blocks until start() completes, so every test begins with a listening server.
    runTask(m_server->start());
    QVERIFY(m_server->isListening());
    QVERIFY(m_server->port() != 0);
}

void WebSocketServerTest::cleanup()
{
    // The server goes first, so its sockets are closed before the temporary home is removed.
    m_server.reset();
    m_home.reset();
}

bool WebSocketServerTest::waitForHandled(qsizetype count)
{
    QSignalSpy spy(this, &WebSocketServerTest::handled);
    // Each handled signal wakes the wait and the count is checked again. Thirty seconds with no
    // new message stop it.
    while (m_handled.size() < count) {
        // Long enough for a message of several megabytes in a sanitizer build.
        if (!spy.wait(30'000))
            break;
    }
    return m_handled.size() >= count;
}

bool WebSocketServerTest::roundTrip(FakeExtension &extension)
{
    // The ping carries the number of messages the extension had, e.g. 3 before means it must
    // arrive as the fourth and carry n = 3. A stale earlier message cannot pass for it.
    const qsizetype before = extension.messages().size();
    m_server->send(Json{{"type", "ping"}, {"n", before}});
    return extension.waitForMessages(before + 1) && extension.messages().last().value("n", -1) == before;
}

void WebSocketServerTest::handshakes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("plain GET") << makeHead({"GET / HTTP/1.1", "Host: 127.0.0.1:9876"}) << false;
    QTest::addRow("origin https") << upgradeHead({"Origin: https://example.com"}) << false;
    QTest::addRow("origin http with port") << upgradeHead({"Origin: http://localhost:8080"}) << false;
    QTest::addRow("opaque origin null") << upgradeHead({"Origin: null"}) << false;
    QTest::addRow("origin scheme in capitals") << upgradeHead({"Origin: HTTPS://example.com"}) << false;
    QTest::addRow("extension origin and a web origin")
        << upgradeHead({"Origin: chrome-extension://abc", "Origin: https://example.com"}) << false;
    QTest::addRow("POST") << upgradeHead({}, "POST / HTTP/1.1") << false;
    QTest::addRow("HTTP/1.0") << upgradeHead({}, "GET / HTTP/1.0") << false;
    QTest::addRow("no Host") << makeHead({"GET / HTTP/1.1", "Upgrade: websocket", "Connection: Upgrade",
                                          "Sec-WebSocket-Key: " + kSampleKey.toByteArray(),
                                          "Sec-WebSocket-Version: 13"})
                             << false;
    QTest::addRow("Upgrade: h2c") << upgradeHead({"Upgrade: h2c"}) << false;
    QTest::addRow("Connection: keep-alive") << upgradeHead({"Connection: keep-alive"}) << false;
    QTest::addRow("version 8") << upgradeHead({"Sec-WebSocket-Version: 8"}) << false;
    QTest::addRow("key of 15 bytes") << upgradeHead({"Sec-WebSocket-Key: MTIzNDU2Nzg5MDEyMzQ1"}) << false;
    QTest::addRow("key not base64") << upgradeHead({"Sec-WebSocket-Key: this*is*not*base64*at*al"}) << false;
    QTest::addRow("no key") << makeHead({"GET / HTTP/1.1", "Host: 127.0.0.1:9876", "Upgrade: websocket",
                                         "Connection: Upgrade", "Sec-WebSocket-Version: 13"})
                            << false;
    QTest::addRow("folded header line")
        << upgradeHead({"Origin: chrome-extension://abc", " https://example.com"}) << false;

    // Heads that Qt's own handshake parser would refuse, which must still get the answer at once.
    QTest::addRow("Upgrade list naming websocket") << upgradeHead({"Upgrade: foo, WebSocket"}) << false;
    // 120 fields plus the five base fields put the head over the field limit that the "64 header
    // fields" row sits on.
    QByteArrayList manyFields;
    for (int i = 0; i < 120; ++i)
        manyFields.append("X-Field-" + QByteArray::number(i) + ": a");
    QTest::addRow("120 header lines") << upgradeHead(manyFields) << false;
    // With its name the line is 8708 bytes, more than twice the 4 KB line accepted below.
    QTest::addRow("8.5 KB header line") << upgradeHead({"X-Long: " + QByteArray(8700, 'a')}) << false;
    // Copied first because replace() changes the array it is called on.
    QTest::addRow("LF line endings") << QByteArray(upgradeHead()).replace("\r\n", "\n") << false;
    QTest::addRow("one line ended by LF")
        << QByteArray(upgradeHead()).replace("Upgrade: websocket\r\n", "Upgrade: websocket\n") << false;
    // The explicit length of 15 keeps the NUL and the byte after it, which a C string would cut
    // off.
    QTest::addRow("NUL in a value") << upgradeHead({QByteArray("User-Agent: a\0b", 15)}) << false;
    QTest::addRow("CR inside a value") << upgradeHead({"User-Agent: a\rb"}) << false;

    QTest::addRow("no origin") << upgradeHead() << true;
    // Fields 6 to 64 are 59 lines; with the five base fields after the request line the head has
    // exactly 64 fields.
    QByteArrayList fieldsAtLimit;
    for (int i = 6; i <= 64; ++i)
        fieldsAtLimit.append("X-Field-" + QByteArray::number(i) + ": a");
    QTest::addRow("64 header fields") << upgradeHead(fieldsAtLimit) << true;
    // "User-Agent: " is 12 bytes, so this line is exactly 4096 bytes. The Accept value adds a tab
    // after the colon.
    QTest::addRow("4 KB header line")
        << upgradeHead({"User-Agent: " + QByteArray(4096 - 12, 'a'), "Accept: \t*/*"}) << true;
    QTest::addRow("chrome extension") << upgradeHead({"Origin: chrome-extension://abcdef"}) << true;
    QTest::addRow("firefox extension") << upgradeHead({"Origin: moz-extension://0a1b2c3d-4e5f"}) << true;
    QTest::addRow("firefox connection list") << upgradeHead({"Connection: keep-alive, Upgrade"}) << true;
    // Lower-case names, a mixed-case Upgrade value and a path with a query must all still be
    // accepted.
    QTest::addRow("field names in lower case")
        << makeHead({"GET /any/path?x=1 HTTP/1.1", "host: 127.0.0.1", "upgrade: WebSocket",
                     "connection: upgrade", "sec-websocket-key: " + kSampleKey.toByteArray(),
                     "sec-websocket-version: 13"})
        << true;
}

void WebSocketServerTest::handshakes()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, accepted);

    // Connected first so each row shows how a new head treats an existing client: an accepted one
    // replaces it, a refused one leaves it alone.
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    // Started after the extension connected, so only changes caused by this row's head are
    // counted.
    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);

    RawClient client(m_server->port());
    QVERIFY(client.send(request));
    QVERIFY(client.waitForHead());

    if (accepted) {
        QVERIFY2(client.head().startsWith("HTTP/1.1 101 "), client.head().constData());
        QVERIFY(client.head().contains("Sec-WebSocket-Accept: " + kSampleAccept.toByteArray() + "\r\n"));
        QVERIFY(extension.waitForDisconnected());
        // A replacement publishes a single true, with no false in between for the client that was
        // dropped.
        QCOMPARE(flags.size(), 1);
        QCOMPARE(flags.at(0).at(0).toBool(), true);
        QVERIFY(!client.isClosed());
    } else {
        QVERIFY(client.waitForClosed());
        QCOMPARE(client.received(), kForbidden.toByteArray());
        // The extension that was connected before is left alone.
        QVERIFY(roundTrip(extension));
        QVERIFY(extension.isConnected());
        QVERIFY(flags.isEmpty());
        QVERIFY(m_server->isConnected());
    }
}

void WebSocketServerTest::fakeExtensionOriginDecides()
{
    FakeExtension page;
    // connectTo reports failure for a refused origin, and the server stays without a client.
    QVERIFY(!page.connectTo(m_server->port(), u"https://example.com"_s));
    QVERIFY(!m_server->isConnected());

    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), u"moz-extension://0a1b2c3d"_s));
    QVERIFY(m_server->isConnected());
}

void WebSocketServerTest::dropsOversizedOrStalledHeads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("timeoutMs");

    QByteArray huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Padding lines of 513 bytes each are added until the head is more than twice
    // kMaxRequestHeadBytes.
    while (huge.size() <= 2 * WebSocketServer::kMaxRequestHeadBytes)
        huge += "X-Padding: " + QByteArray(500, 'a') + "\r\n";
    // Far beyond the waits below: a huge head is dropped for its size, not for taking long.
    QTest::addRow("huge head") << huge << 60'000;
    // Short limits for peers that stop partway or send nothing, so their drop comes from the
    // timeout.
    QTest::addRow("head that never ends") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n") << 200;
    QTest::addRow("nothing at all") << QByteArray() << 200;
}

void WebSocketServerTest::dropsOversizedOrStalledHeads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, timeoutMs);
    // Applies to the raw peer below; the already accepted extension must not be dropped by it.
    m_server->setHandshakeTimeout(std::chrono::milliseconds(timeoutMs));
    // Connected before the stalled peer, so it outlives that peer's time limit here: an accepted client
    // must not be subject to it.
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port()));

    RawClient client(m_server->port());
    QVERIFY(client.send(bytes));
    QVERIFY(client.waitForClosed());
    // Dropped heads get no bytes at all, unlike the 403 reply to a complete but refused head.
    QVERIFY(client.received().isEmpty());

    QVERIFY(roundTrip(extension));
    QVERIFY(m_server->isConnected());
}

void WebSocketServerTest::newClientReplacesOldWithBareCloseFrame()
{
    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);
    RawClient old(m_server->port());
    QVERIFY(old.send(upgradeHead()));
    QVERIFY(old.waitForHead());
    QVERIFY(old.head().startsWith("HTTP/1.1 101 "));
    // The raw client's accepted upgrade counts as the first connection.
    QCOMPARE(flags.size(), 1);

    FakeExtension current;
    QVERIFY(current.connectTo(m_server->port(), kExtensionOrigin));

    // A close frame without status code or reason, then the server ends the connection.
    QVERIFY(old.waitForClosed());
    // 0x88 is a final frame with the close opcode, and 0x00 is a payload length of zero.
    QCOMPARE(old.afterHead(), QByteArray("\x88\x00", 2));

    current.sendJson(Json{{"type", "after_replacement"}});
    QVERIFY(waitForHandled(1));
    QVERIFY(roundTrip(current));
    // The replacement adds one more true; the old client's departure publishes no false.
    QCOMPARE(flags.size(), 2);
    QCOMPARE(flags.at(1).at(0).toBool(), true);
    QVERIFY(m_server->isConnected());

    // Closing the only client is the one case here that publishes false.
    current.close();
    QVERIFY(flags.wait());
    QCOMPARE(flags.size(), 3);
    QCOMPARE(flags.at(2).at(0).toBool(), false);
    QVERIFY(!m_server->isConnected());
}

void WebSocketServerTest::replacedClientClosingPublishesNothing()
{
    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);
    FakeExtension first;
    QVERIFY(first.connectTo(m_server->port(), kExtensionOrigin));
    FakeExtension second;
    QVERIFY(second.connectTo(m_server->port(), kExtensionOrigin));

    // The first client answers the close frame and goes; the server has let go of it already.
    QVERIFY(first.waitForDisconnected());
    second.sendJson(Json{{"type", "still_here"}});
    QVERIFY(waitForHandled(1));
    QVERIFY(roundTrip(second));
    // The second client holds only roundTrip's ping; the replaced client received nothing.
    QCOMPARE(second.messages().size(), 1);
    QVERIFY(first.messages().isEmpty());

    QCOMPARE(flags.size(), 2);
    for (const QList<QVariant> &flag : flags)
        QCOMPARE(flag.at(0).toBool(), true);
    QVERIFY(m_server->isConnected());
}

void WebSocketServerTest::deliversJsonObjectsInOrder()
{
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    // An itemId of 2^53 + 1 cannot be held exactly in a double, so the comparison passes only if
    // the integer survives unchanged.
    QList<Json> sent{
        Json{{"type", "tab_updated"}, {"url", "https://a.example/"}, {"itemId", 9007199254740993LL}},
        Json::object(),
        Json{{"title", nullptr}, {"type", "tab_closed"}},
    };
    for (const Json &message : sent)
        extension.sendJson(message);
    // A tab list of a big browser session is far larger than any request head.
    Json tabs = Json::array();
    // 2000 entries make a single message many times larger than kMaxRequestHeadBytes.
    for (int i = 0; i < 2000; ++i)
        tabs.push_back(Json{{"url", "https://example.com/page/" + std::to_string(i)}, {"workspaceId", 1}});
    sent.append(Json{{"type", "pull_tabs_response"}, {"tabs", tabs}});
    extension.sendJson(sent.last());
    QVERIFY(waitForHandled(sent.size()));
    // Member order included: the bridge sees the members as the extension wrote them.
    QCOMPARE(dumped(m_handled), dumped(sent));
}

void WebSocketServerTest::spreadsBurstsOverTurnsOfTheLoop_data()
{
    QTest::addColumn<qint64>("sliceNs");
    QTest::addColumn<qint64>("chunkBytes");
    QTest::addColumn<int>("messages");
    QTest::addColumn<qsizetype>("mostInFirstTurn");

    // No budget: one message per turn of the loop.
    QTest::addRow("no dispatch budget")
        << qint64(0) << WebSocketServer::kDefaultReadChunkBytes << 50 << qsizetype(49);
    // A budget that never runs out: what one read of 4 KiB holds of messages of about 200 bytes, at most.
    QTest::addRow("burst larger than one read")
        << qint64(3'600'000'000'000) << qint64(4096) << 500 << qsizetype(4096 / 200 + 1);
}

void WebSocketServerTest::spreadsBurstsOverTurnsOfTheLoop()
{
    QFETCH(qint64, sliceNs);
    QFETCH(qint64, chunkBytes);
    QFETCH(int, messages);
    QFETCH(qsizetype, mostInFirstTurn);

    m_server->setDispatchSlice(std::chrono::nanoseconds{sliceNs});
    m_server->setReadChunkBytes(chunkBytes);
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    std::optional<qsizetype> handledByNextTurn;
    // Connected after init's handler, which Qt calls first, so m_handled already holds the current
    // message. The timer is queued exactly once, at the first message.
    connect(m_server.get(), &WebSocketServer::messageReceived, this, [this, &handledByNextTurn] {
        if (m_handled.size() == 1)
            QTimer::singleShot(0, this, [this, &handledByNextTurn] { handledByNextTurn = m_handled.size(); });
    });
    // Sent in one go, so the server could read all of them at once.
    QList<Json> sent;
    for (int i = 0; i < messages; ++i) {
        sent.append(Json{{"type", "tab_updated"}, {"itemId", i}, {"title", std::string(170, 'x')}});
        extension.sendJson(sent.last());
    }
    QVERIFY(waitForHandled(sent.size()));
    QCOMPARE(dumped(m_handled), dumped(sent));
    // Proves the timer ran while waitForHandled was spinning the loop.
    QVERIFY(handledByNextTurn);
    QCOMPARE_LE(*handledByNextTurn, mostInFirstTurn);
}

void WebSocketServerTest::ignoresUnusableMessages_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("binary");
    // Includes the "after" message sent behind each payload: 1 when the payload never reached the
    // handler, 2 when it did.
    QTest::addColumn<qsizetype>("handledCalls");

    QTest::addRow("invalid JSON") << QByteArray("{\"type\": ") << false << qsizetype(1);
    QTest::addRow("JSON array") << QByteArray("[{\"type\":\"tab_closed\"}]") << false << qsizetype(1);
    QTest::addRow("JSON text") << QByteArray("\"tab_closed\"") << false << qsizetype(1);
    QTest::addRow("JSON null") << QByteArray("null") << false << qsizetype(1);
    QTest::addRow("binary frame") << QByteArray("{\"type\":\"tab_closed\"}") << true << qsizetype(1);
    // The handler receives this message and then throws; the server must keep reading the
    // connection.
    QTest::addRow("handler throws") << QByteArray("{\"type\":\"boom\"}") << false << qsizetype(2);

    const auto nested = [](int levels) {
        return "{\"type\":\"tab_closed\",\"itemId\":1,\"x\":" + QByteArray(levels, '[') +
               QByteArray(levels, ']') + "}";
    };
    QTest::addRow("nested 100 000 deep") << nested(100'000) << false << qsizetype(1);
    // The outer object adds a level, so kMaxMessageDepth brackets exceed the limit by one, and one
    // bracket fewer just fits.
    QTest::addRow("nested one level too deep")
        << nested(WebSocketServer::kMaxMessageDepth) << false << qsizetype(1);
    QTest::addRow("nested as deep as allowed")
        << nested(WebSocketServer::kMaxMessageDepth - 1) << false << qsizetype(2);
    // The brackets follow an escaped quote inside a string, so they must not count as nesting.
    QTest::addRow("brackets inside a text")
        << QByteArray("{\"type\":\"t\",\"title\":\"\\\"" + QByteArray(1000, '[') + "\"}") << false
        << qsizetype(2);
    // Too large to handle but small enough to buffer: it is skipped, and the connection stays up.
    QTest::addRow("over the size limit")
        << "{\"type\":\"tab_updated\",\"url\":\"" + QByteArray(WebSocketServer::kMaxMessageBytes, 'a') + "\"}"
        << false << qsizetype(1);
}

void WebSocketServerTest::ignoresUnusableMessages()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, binary);
    QFETCH(qsizetype, handledCalls);

    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);

    if (binary)
        extension.sendBinary(payload);
    else
        extension.sendText(QString::fromUtf8(payload));
    extension.sendJson(Json{{"type", "after"}});

    QVERIFY(waitForHandled(handledCalls));
    QCOMPARE(m_handled.size(), handledCalls);
    // The last message handled is the one sent after the bad payload, so reading went on past it.
    QCOMPARE(dumped({m_handled.last()}), u"{\"type\":\"after\"}"_s);
    QVERIFY(roundTrip(extension));
    QVERIFY(flags.isEmpty());
    QVERIFY(m_server->isConnected());
}

// Past the buffering limit a message cannot be skipped without reading it all: the connection ends, and
// the extension can connect again.
void WebSocketServerTest::closesOnMessagesTooLargeToBuffer()
{
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);
    // One character past the buffering limit.
    extension.sendText(QString(qsizetype(WebSocketServer::kMaxBufferedMessageBytes + 1), u'a'));
    QVERIFY(extension.waitForDisconnected(60'000));
    // Polled, because the server may notice the close after the extension does.
    QTRY_VERIFY(!m_server->isConnected());
    // One false for the dropped client, and no message reached the handler.
    QCOMPARE(flags.size(), 1);
    QVERIFY(m_handled.isEmpty());

    FakeExtension again;
    QVERIFY(again.connectTo(m_server->port(), kExtensionOrigin));
    again.sendJson(Json{{"type", "after"}});
    QVERIFY(waitForHandled(1));
}

void WebSocketServerTest::sendWithAndWithoutClient()
{
    // With no client the message is dropped, and send neither fails nor queues it.
    m_server->send(Json{{"type", "lost"}});

    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    m_server->send(Json{{"type", "open_preview"},
                        {"url", "https://a.example/?q=1"},
                        {"workspaceId", 3},
                        {"itemId", 7},
                        {"workspaceName", "Work"},
                        {"groupColor", "yellow"}});
    // Text that is not valid UTF-8 must not make send fail.
    m_server->send(Json{{"type", "focus_tab"}, {"note", std::string("bad \xff byte")}});
    QVERIFY(extension.waitForMessages(2));
    // Members arrive in the order they were written, not sorted.
    QCOMPARE(extension.texts().at(0),
             u"{\"type\":\"open_preview\",\"url\":\"https://a.example/?q=1\",\"workspaceId\":3,\"itemId\":7,"
             u"\"workspaceName\":\"Work\",\"groupColor\":\"yellow\"}"_s);
    // Only the part before the invalid byte is checked, since how that byte is written out is left
    // open.
    QVERIFY(extension.texts().at(1).startsWith(u"{\"type\":\"focus_tab\",\"note\":\"bad "_s));

    QSignalSpy flags(m_server.get(), &WebSocketServer::connectionChanged);
    extension.close();
    QVERIFY(flags.wait());
    QCOMPARE(flags.at(0).at(0).toBool(), false);
    QVERIFY(!m_server->isConnected());
    // Sent after the close, to show that this one is not kept either.
    m_server->send(Json{{"type", "lost_again"}});

    // Nothing was queued for a later client.
    FakeExtension later;
    QVERIFY(later.connectTo(m_server->port(), kExtensionOrigin));
    QVERIFY(roundTrip(later));
    // The later client's one message is roundTrip's ping.
    QCOMPARE(later.messages().size(), 1);
}

void WebSocketServerTest::startFailsWhenPortIsTaken()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    WebSocketServer server(occupant.serverPort());
    QSignalSpy flags(&server, &WebSocketServer::connectionChanged);

    const QString error = runTask(startError(&server));
    // The error must name the address and port it failed to bind.
    QVERIFY2(error.contains(u"127.0.0.1:%1"_s.arg(occupant.serverPort())), qPrintable(error));
    QVERIFY(!server.isListening());
    QVERIFY(!server.isConnected());
    QVERIFY(flags.isEmpty());
}

void WebSocketServerTest::destroyingServerClosesClientAndPendingPeers()
{
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_server->port(), kExtensionOrigin));
    RawClient halfway(m_server->port());
    // A head with no blank line, so this peer is still waiting for its handshake when the server
    // goes.
    QVERIFY(halfway.send("GET / HTTP/1.1\r\n"));

    // Destroying the server must close both the accepted client and the peer whose head is
    // unfinished.
    m_server.reset();
    QVERIFY(extension.waitForDisconnected());
    QVERIFY(halfway.waitForClosed());
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(WebSocketServerTest)
#include "websocketserver_test.moc"
