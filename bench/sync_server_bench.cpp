// The sync server as it runs in production, a process of its own with the default password hashing:
// full syncs of an account with 100 000 items (the upload, a new device downloading it all, a device in
// step sending it all back), the server's memory, and "push_change" requests per second from 50
// clients at once, each waiting for its answer before sending the next. With
// KELVRA_SERVER_TEST_BACKEND=postgres the server keeps its data in a throw-away PostgreSQL cluster
// instead of SQLite (the memory figures are then the server process's alone, not PostgreSQL's).
#include "postgrescluster.h"
#include "protocolclient.h"
#include "serverfixture.h"
#include "support/memory.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/syncserver/testcertificate.h"
#include "support/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <cstdio>

namespace {

// The account built by largeAccount has 10 × 100 = 1 000 groups and 10 × 100 × 100 = 100 000
// items.
constexpr int kWorkspaces = 10;
constexpr int kGroupsPerWorkspace = 100;
constexpr int kItemsPerGroup = 100; // 100 000 items
// The 50 push clients share the 10 accounts in turn, client n using the token of account n % 10,
// so each account gets five connections; the report's "5 devices each" is fixed text and is not
// computed from these constants.
constexpr int kPushClients = 50;
constexpr int kAccounts = 10;
// Length of the measured push window, which starts only after a separate one-second warm-up.
constexpr int kPushSeconds = 10;

// Gives "ws-3" when b is left at -1 and "g-3-7" when b is given; any negative b counts as absent.
std::string id(const char *kind, int a, int b = -1)
{
    return std::string(kind) + "-" + std::to_string(a) + (b >= 0 ? "-" + std::to_string(b) : "");
}

// Builds the full_sync payload of a fresh account: every record has the same updated_at stamp,
// sort orders step by 1000 from 1000, and each item id extends its group id, so group 7 of
// workspace 3 holds "g-3-7-0" to "g-3-7-99"; last_sync_at is null and open_states is empty.
Json largeAccount()
{
    Json workspaces = Json::array();
    Json groups = Json::array();
    Json items = Json::array();
    const std::string stamp = "2024-03-05T14:07:09.000";
    for (int w = 0; w < kWorkspaces; ++w) {
        workspaces.push_back({{"sync_id", id("ws", w)},
                              {"name", "Workspace " + std::to_string(w)},
                              {"icon", nullptr},
                              {"sort_order", (w + 1) * 1000},
                              {"updated_at", stamp}});
        for (int g = 0; g < kGroupsPerWorkspace; ++g) {
            const std::string groupId = id("g", w, g);
            groups.push_back({{"sync_id", groupId},
                              {"workspace_sync_id", id("ws", w)},
                              {"parent_group_sync_id", nullptr},
                              {"name", "Group " + std::to_string(g)},
                              {"sort_order", (g + 1) * 1000},
                              {"updated_at", stamp}});
            for (int i = 0; i < kItemsPerGroup; ++i) {
                const std::string itemId = groupId + "-" + std::to_string(i);
                items.push_back({{"sync_id", itemId},
                                 {"workspace_sync_id", id("ws", w)},
                                 {"group_sync_id", groupId},
                                 {"title", "Page " + itemId},
                                 {"url", "https://example.org/docs/" + itemId},
                                 {"icon", nullptr},
                                 {"sort_order", (i + 1) * 1000},
                                 {"is_pinned", false},
                                 {"is_title_custom", false},
                                 {"notes", "Some notes about " + itemId},
                                 {"updated_at", stamp}});
            }
        }
    }
    return Json{{"last_sync_at", nullptr},
                {"workspaces", std::move(workspaces)},
                {"groups", std::move(groups)},
                {"items", std::move(items)},
                {"open_states", Json::array()}};
}

// One client pushing renames of its own workspace, one request in flight at a time.
class Pusher : public QObject
{
public:
    // running and answered refer to main's locals, so they must outlive the Pusher; every Pusher
    // increments the same counter.
    Pusher(quint16 port, std::string token, int number, const bool &running, qint64 &answered)
        : m_token(std::move(token))
        , m_syncId(id("bench-ws", number))
        , m_running(running)
        , m_answered(answered)
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the CA list with the test certificate, the same one the server is started with,
        // so the TLS handshake to it succeeds.
        ssl.setCaCertificates({testCertificate().certificate});
        m_socket.setSslConfiguration(ssl);
        // main waits on this flag for every pusher before calling start.
        connect(&m_socket, &QWebSocket::connected, this, [this] { m_ready = true; });
        connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
            // Frames with event_type are broadcasts caused by other clients of the same account,
            // not answers; counting them or sending on them would put more than one request in
            // flight.
            if (FakeSyncServer::decode(bytes).contains("event_type"))
                return; // other devices' updates
            // Once main clears running, answers neither count nor trigger another request, so the
            // clients go quiet.
            if (m_running) {
                ++m_answered;
                send("update");
            }
        });
        m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/socket/msgpack").arg(port)));
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    // The first request creates this client's workspace; every later one, sent on an answer, is an
    // "update" of that same workspace.
    void start() { send("create"); }

private:
    void send(const char *action)
    {
        // Incremented before use, so msg_id starts at 1 and each update carries a new name
        // ("Renamed 1", "Renamed 2", …), so the server always receives an actual change.
        ++m_counter;
        // The request nests the sync service, its sync action, and inside that the push_change
        // with the workspace entity.
        const Json frame{
            {"msg_id", m_counter},
            {"service", "sync"},
            {"auth_token", m_token},
            {"data",
             {{"action", "sync"},
              {"data",
               {{"action", "push_change"},
                {"data",
                 {{"entity_type", "workspace"},
                  {"sync_id", m_syncId},
                  {"action", action},
                  {"data", {{"name", "Renamed " + std::to_string(m_counter)}, {"sort_order", 1000}}}}}}}}}};
        m_socket.sendBinaryMessage(FakeSyncServer::encode(frame));
    }

    QWebSocket m_socket;
    std::string m_token;
    std::string m_syncId;
    const bool &m_running;
    qint64 &m_answered;
    qint64 m_counter = 0;
    bool m_ready = false;
};

// Registers bench<number>@example.org; an answer without "data" yields an empty token, which the
// caller uses as it is.
std::string registerAccount(ProtocolClient &client, int number)
{
    const Json answer = client.call("auth", "email", "register",
                                    {{"email", "bench" + std::to_string(number) + "@example.org"},
                                     {"password", "a long bench password"},
                                     {"full_name", "Bench"}});
    return answer.contains("data") ? answer.at("data").at("token").get<std::string>() : std::string();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const TestCertificate &certificate = testCertificate();
    // The certificate and key are written to files in a temporary directory for the server process
    // to read; the directory is removed when dir is destroyed at the end of main.
    QTemporaryDir dir;
    QFile cert(dir.filePath(QStringLiteral("cert.pem")));
    QFile key(dir.filePath(QStringLiteral("key.pem")));
    if (!certificate.error.isEmpty() || !cert.open(QIODevice::WriteOnly) || !key.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "no certificate: %s\n", qPrintable(certificate.error));
        return 1;
    }
    cert.write(certificate.certificatePem);
    key.write(certificate.keyPem);
    cert.close();
    key.close();

    QString database = dir.filePath(QStringLiteral("sync.db"));
    // With the PostgreSQL backend the database argument becomes what createDatabase returns
    // instead of the SQLite path; a cluster error or an empty result ends the run.
    if (testOnPostgres()) {
        PostgresCluster &cluster = PostgresCluster::instance();
        database = cluster.error().isEmpty() ? cluster.createDatabase() : QString();
        if (database.isEmpty()) {
            std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(cluster.error()));
            return 1;
        }
    }
    std::printf("store: %s\n", testOnPostgres() ? "PostgreSQL" : "SQLite");

    QProcess server;
    // The server's stderr is merged into the stdout read from the process.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the server pick a free port; the limit of 64 connections per address leaves room
    // for the 50 pushers plus the owner, all from 127.0.0.1.
    server.start(QStringLiteral(SERVER_PROGRAM),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--cert"), cert.fileName(), QStringLiteral("--key"),
                  key.fileName(), QStringLiteral("--database"), database,
                  QStringLiteral("--max-connections-per-address"), QStringLiteral("64")});
    QString log;
    // A port of 0 means the server never reported listening; log then holds its output.
    const quint16 port = waitForListeningPort(server, &log);
    if (port == 0) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(log));
        return 1;
    }
    // The pid is used to read the server's own memory counters, not this process's.
    const qint64 pid = server.processId();

    ProtocolClient owner;
    // A 600 000 ms (ten minute) answer timeout, since one full sync moves 100 000 items.
    owner.answerTimeoutMs = 600000;
    owner.open(port);
    owner.token = registerAccount(owner, 0);
    owner.sync("subscribe"); // as devices do first; lifts the message size limit of anonymous connections
    const Json account = largeAccount();
    QElapsedTimer timer;
    timer.start();
    // Timing starts after largeAccount is built, so only the upload and the server's answer are
    // measured.
    const Json uploaded = owner.sync("full_sync", account);
    const double uploadMs = milliseconds(timer);
    // The upload's sync_timestamp becomes last_sync_at for the in-step syncs below, making them
    // claim to be current as of the upload.
    const Json marker = uploaded.at("data").at("sync_timestamp");
    std::printf("full sync upload, %zu items (new account): %.0f ms\n", account.at("items").size(), uploadMs);

    std::vector<double> downloads;
    std::vector<double> inStep;
    // Three runs, each on a new device connection, reported as medians.
    for (int run = 0; run < 3; ++run) {
        ProtocolClient device;
        device.answerTimeoutMs = 600000;
        device.open(port);
        device.token = owner.token;
        device.sync("subscribe");
        timer.restart();
        // Empty lists with a null last_sync_at describe a device holding nothing, so the server
        // has to send back the whole account.
        const Json reply = device.sync("full_sync", Json{{"last_sync_at", nullptr},
                                                         {"workspaces", Json::array()},
                                                         {"groups", Json::array()},
                                                         {"items", Json::array()}});
        downloads.push_back(milliseconds(timer));
        // A short download is only reported; its time still counts.
        if (reply.at("data").at("items").size() != account.at("items").size())
            std::fprintf(stderr, "the download is short: %zu items\n", reply.at("data").at("items").size());
        // The same 100 000 items sent with the upload's marker: nothing changed since, so this
        // times the server checking an unchanged full upload.
        Json again = account;
        again["last_sync_at"] = marker;
        timer.restart();
        device.sync("full_sync", again);
        inStep.push_back(milliseconds(timer));
    }
    std::printf("full sync download to a new device, 100 000 items: median %.0f ms\n", median(downloads));
    std::printf("full sync of a device in step, 100 000 items sent, nothing changed: median %.0f ms\n",
                median(inStep));
    // VmRSS is the current resident size and VmHWM the peak, both Linux process status fields.
    std::printf("server memory after the full syncs: resident %.0f MiB, peak %.0f MiB\n",
                statusMiB(pid, "VmRSS:"), statusMiB(pid, "VmHWM:"));

    // The owner's token is account 0; accounts 1 to 9 are registered over short-lived connections.
    std::vector<std::string> tokens{owner.token};
    for (int number = 1; number < kAccounts; ++number) {
        ProtocolClient client;
        client.open(port);
        tokens.push_back(registerAccount(client, number));
    }
    bool running = true;
    qint64 answered = 0;
    std::vector<std::unique_ptr<Pusher>> pushers;
    for (int number = 0; number < kPushClients; ++number)
        pushers.push_back(std::make_unique<Pusher>(port, tokens[std::size_t(number % kAccounts)], number,
                                                   running, answered));
    (void)QTest::qWaitFor(
        [&] { return std::all_of(pushers.begin(), pushers.end(), [](const auto &p) { return p->ready(); }); },
        30000);
    for (auto &pusher : pushers)
        pusher->start();
    // Answers in the first second are left out by taking the baseline after it.
    QTest::qWait(1000); // warm up
    const qint64 before = answered;
    timer.restart();
    QTest::qWait(kPushSeconds * 1000);
    // The elapsed time is measured rather than assumed to be 10 s, since the wait can overrun.
    const double seconds = milliseconds(timer) / 1000.0;
    const qint64 count = answered - before;
    // Answers still arriving after this are neither counted nor followed by new requests.
    running = false;
    std::printf(
        "push_change from %d clients (%d accounts, 5 devices each): %.0f requests/s (%lld in %.1f s)\n",
        kPushClients, kAccounts, double(count) / seconds, static_cast<long long>(count), seconds);
    std::printf("server memory at the end: resident %.0f MiB, peak %.0f MiB\n", statusMiB(pid, "VmRSS:"),
                statusMiB(pid, "VmHWM:"));
    // Pushers are destroyed while running and answered are still alive, then the server gets up to
    // 10 s to exit.
    pushers.clear();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
