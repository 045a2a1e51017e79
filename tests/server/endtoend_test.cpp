// The application itself (dev flavour, offscreen) syncing through the kelvra-sync-server program: the
// sign-in is stored by the application's own session code, the store seeded through its repositories,
// and a second device (the tests' protocol client) sees the data arrive and sends a change back.
#include "serverfixture.h"

#include "settings/sessionmanager.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/syncserver/testcertificate.h"
#include "support/temphome.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace Qt::StringLiterals;

namespace {

// Returns true only when the file opens and every byte is written; a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Listening on port 0 makes the system pick a free local port, which is returned, or 0 if
// listening fails. The probe closes when it goes out of scope, so the port is free again but not
// reserved.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The records of one list that the server holds for the account, by sync id.
std::map<std::string, Json> serverRecords(ProtocolClient &client, const char *list)
{
    // A null marker and empty lists, as from a device holding nothing, so this device sends no
    // records of its own and reads back what the server returns for a first sync.
    Json request{{"last_sync_at", nullptr}};
    for (const char *each : {"workspaces", "groups", "items", "open_states"})
        request[each] = Json::array();
    const Json reply = client.syncData("full_sync", request);
    std::map<std::string, Json> byId;
    // A reply that is not an object, such as an error, gives an empty map, so a waiting caller
    // simply asks again.
    if (reply.is_object()) {
        for (const Json &record : reply.value(list, Json::array()))
            byId[record.at("sync_id").get<std::string>()] = record;
    }
    return byId;
}

// A column of the application's store, read beside the running application (WAL lets both in).
std::optional<std::string> storedText(const QString &file, const char *sql, const std::string &syncId)
{
    try {
        // Opened read-only on each call; a missing file or failed query throws and ends in
        // std::nullopt.
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
        // Waits up to two seconds on a lock held by the application before the query throws.
        db.setBusyTimeout(2000);
        SQLite::Statement query(db, sql);
        query.bind(1, syncId);
        // Only the first column of the first row is used; no matching row gives std::nullopt.
        if (query.executeStep())
            return query.getColumn(0).getString();
    } catch (const std::exception &) {
        // Not there yet, or busy: the caller asks again.
    }
    return std::nullopt;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void applicationSyncsWithTheServer()
    {
        const TestCertificate &certificate = testCertificate();
        // An error from the shared certificate stops the test before any process starts.
        QVERIFY2(certificate.error.isEmpty(), qPrintable(certificate.error));
        QTemporaryDir dir;
        const QString cert = dir.filePath(u"cert.pem"_s);
        const QString key = dir.filePath(u"key.pem"_s);
        // Both files must exist before the server starts, since it is given them by path.
        QVERIFY(writeFile(cert, certificate.certificatePem) && writeFile(key, certificate.keyPem));

        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the server choose; the port actually bound comes from waitForListeningPort,
        // which also fills serverLog for the failure message.
        server.start(QStringLiteral(SERVER_PROGRAM),
                     {u"--listen"_s, u"127.0.0.1"_s, u"--port"_s, u"0"_s, u"--cert"_s, cert, u"--key"_s, key,
                      u"--database"_s, dir.filePath(u"sync.db"_s)});
        QString serverLog;
        const quint16 port = waitForListeningPort(server, &serverLog);
        QVERIFY2(port != 0, qPrintable(serverLog));

        // The user signs up on another device first.
        ProtocolClient other;
        // The registering connection keeps its token, so its later syncData calls act for the
        // account.
        QVERIFY(other.open(port));
        const Json signUp =
            other.call("auth", "email", "register",
                       {{"email", "ann@example.org"}, {"password", "correct horse"}, {"full_name", "Ann"}});
        QVERIFY2(signUp.contains("data"), signUp.dump().c_str());
        other.token = signUp.at("data").at("token").get<std::string>();
        // A second connection signs in, giving the application a token of its own.
        ProtocolClient login;
        QVERIFY(login.open(port));
        const Json signIn = login.call("auth", "email", "login",
                                       {{"email", "ann@example.org"}, {"password", "correct horse"}});
        QVERIFY2(signIn.contains("data"), signIn.dump().c_str());

        // This device: signed in and holding data, as a session the application saved itself.
        TempHome home;
        std::string workspaceId, itemId;
        {
            // This scope ends the session and database objects before the application process
            // opens the same home.
            SessionManager session;
            runTask(session.load());
            runTask(session.saveSyncToken(
                QString::fromStdString(signIn.at("data").at("token").get<std::string>())));
            // With only the in-memory fallback, the saved token would not outlive this process, so
            // the application could not sign in.
            if (session.credentialStore().usingMemoryFallback())
                QSKIP("No credential store answers here: run through scripts/test, which starts one.");
            runTask(session.saveSyncUser(signIn.at("data").at("user")));
            DatabaseProvider database;
            const qint64 workspace = runTask(database.workspaceRepo->insert(u"Research"_s));
            const qint64 item =
                runTask(database.itemRepo->insert(u"Paper"_s, u"https://example.org/paper"_s, workspace));
            // The repositories assign sync ids on insert; value() throws if none was set, failing
            // the test.
            workspaceId = runTask(database.workspaceRepo->getById(workspace))->syncId.value().toStdString();
            itemId = runTask(database.itemRepo->getById(item))->syncId.value().toStdString();
        }

        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        // HOME points the application at the saved session and store, the endpoint and CA file at
        // the local server and its certificate, and the bridge gets a port found free just now.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"KELVRA_SYNC_ENDPOINT"_s, u"wss://127.0.0.1:%1/v1/socket"_s.arg(port));
        environment.insert(u"KELVRA_CA_FILE"_s, cert);
        environment.insert(u"KELVRA_BRIDGE_PORT"_s, QString::number(freePort()));
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(APP_PROGRAM));
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        // readAll drains the output, so each call shows only output since the last one, cut to its
        // last 4000 characters.
        const auto appLog = [&] { return QString::fromLocal8Bit(app.readAll()).right(4000); };

        // The application's data reaches the server: its first sync sends it to the empty account.
        QVERIFY2(QTest::qWaitFor([&] { return serverRecords(other, "items").contains(itemId); }, 30000),
                 qPrintable(appLog()));
        // Fetched again after the wait so the compared fields come from one reply that already
        // holds the item.
        const auto items = serverRecords(other, "items");
        QCOMPARE(items.at(itemId).at("title"), Json("Paper"));
        QCOMPARE(items.at(itemId).at("workspace_sync_id"), Json(workspaceId));
        QCOMPARE(serverRecords(other, "workspaces").at(workspaceId).at("name"), Json("Research"));

        // A change from the other device reaches the application's store through the update event.
        const std::string newItem = "6f1c3a52-0d4e-4b8f-9a7e-2c5d8e1f0a13";
        // Renames the workspace the application created and pushed.
        other.syncData("push_change", {{"entity_type", "workspace"},
                                       {"sync_id", workspaceId},
                                       {"action", "update"},
                                       {"data", {{"name", "Reading"}}}});
        // Creates an item in that workspace with no group, which the application has never seen.
        other.syncData("push_change", {{"entity_type", "item"},
                                       {"sync_id", newItem},
                                       {"action", "create"},
                                       {"data",
                                        {{"workspace_sync_id", workspaceId},
                                         {"group_sync_id", nullptr},
                                         {"title", "Review"},
                                         {"url", "https://example.org/review"},
                                         {"sort_order", 2000},
                                         {"is_pinned", false},
                                         {"is_title_custom", false}}}});
        const QString file = home.dataFolder() + u"/kelvra.db"_s;
        // Both changes must be in the store; each check reopens the file, so a busy or missing
        // database only delays success until the 30-second limit.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return storedText(file, "SELECT title FROM items WHERE sync_id = ?", newItem) ==
                                    std::optional<std::string>("Review") &&
                                storedText(file, "SELECT name FROM workspaces WHERE sync_id = ?",
                                           workspaceId) == std::optional<std::string>("Reading");
                     },
                     30000),
                 qPrintable(appLog()));
        QCOMPARE(storedText(file,
                            "SELECT w.sync_id FROM items i JOIN workspaces w ON w.id = i.workspace_id "
                            "WHERE i.sync_id = ?",
                            newItem)
                     .value_or("<none>"),
                 workspaceId);

        // The application stops before the server.
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
    }
};

QTEST_MAIN(EndToEndTest)
#include "endtoend_test.moc"
