// The kelvra-sync-server program itself: serving over TLS from PEM files, the super admin switch,
// and refusing a database from a newer build.
#include "serverfixture.h"
#include "support/syncserver/testcertificate.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// Runs the server program to its end with stdout and stderr merged, waiting at most 30 s. It
// returns -1 on a timeout or a crash, and otherwise the exit code. The output is read only after
// the process has finished, so *output holds everything it printed.
int runProgram(const QStringList &arguments, QString *output = nullptr)
{
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(SERVER_PROGRAM), arguments);
    if (!program.waitForFinished(30000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(program.readAll());
    // A crash maps to -1 so that it can never pass as the 0 or 1 the tests expect.
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

// Succeeds only when the file opens and every byte is written; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Starts the program on 127.0.0.1 with the test certificate and a database in dir; its port, 0 when
// it did not come up (log then says why).
quint16 startServing(QProcess &server, const QTemporaryDir &dir, QString *log)
{
    const TestCertificate &certificate = testCertificate();
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    // Checks the certificate's own error first, then writes both PEM files, so the program is
    // never started without them.
    if (!certificate.error.isEmpty() || !writeFile(cert, certificate.certificatePem) ||
        !writeFile(key, certificate.keyPem)) {
        *log = QStringLiteral("no certificate: ") + certificate.error;
        return 0;
    }
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 leaves the choice of port to the program; waitForListeningPort reports the one it
    // took. The database sits in dir and goes away with the temporary folder.
    server.start(QStringLiteral(SERVER_PROGRAM),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--cert"), cert, QStringLiteral("--key"), key,
                  QStringLiteral("--database"), dir.filePath(QStringLiteral("sync.db"))});
    return waitForListeningPort(server, log);
}

} // namespace

class ProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registers over TLS, checks that the new account holds no data, then asks the program to
    // stop.
    void servesOverTlsFromPemFiles()
    {
        QTemporaryDir dir;
        QProcess server;
        QString log;
        const quint16 port = startServing(server, dir, &log);
        QVERIFY2(port != 0, qPrintable(log));

        ProtocolClient client;
        QVERIFY(client.open(port));
        const Json answer =
            client.call("auth", "email", "register",
                        {{"email", "ann@example.org"}, {"password", "correct horse"}, {"full_name", "Ann"}});
        QVERIFY2(answer.contains("data"), answer.dump().c_str());
        client.token = answer.at("data").at("token").get<std::string>();
        QCOMPARE(client.syncData("check_status").at("has_data"), Json(false));

        // terminate() asks for a stop rather than killing the process, so a normal exit with code
        // 0 shows the program handles the request itself.
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        // The password sent at registration must not appear anywhere in the program's output.
        QVERIFY(!QString::fromLocal8Bit(server.readAll()).contains(QStringLiteral("correct horse")));
    }

    // Terminated while a large full sync is being read and stored: the program stops serving, lets the
    // store finish what it holds, and exits normally with the database intact.
    void stopsCleanlyWithARequestInFlight()
    {
        QTemporaryDir dir;
        QProcess server;
        QString log;
        const quint16 port = startServing(server, dir, &log);
        QVERIFY2(port != 0, qPrintable(log));
        ProtocolClient client;
        QVERIFY(client.open(port));
        const Json answer =
            client.call("auth", "email", "register",
                        {{"email", "ann@example.org"}, {"password", "correct horse"}, {"full_name", "Ann"}});
        QVERIFY2(answer.contains("data"), answer.dump().c_str());
        client.token = answer.at("data").at("token").get<std::string>();

        Json workspaces = Json::array();
        // 20 000 workspaces make one request large enough that the server is most likely still
        // reading or storing it when the stop request arrives.
        for (int n = 0; n < 20000; ++n)
            workspaces.push_back(Json{{"sync_id", "ws-" + std::to_string(n)},
                                      {"name", "Workspace " + std::to_string(n)},
                                      {"icon", nullptr},
                                      {"sort_order", n},
                                      {"updated_at", "2024-03-05T14:07:09.000"}});
        client.post("full_sync", Json{{"last_sync_at", nullptr},
                                      {"workspaces", std::move(workspaces)},
                                      {"groups", Json::array()},
                                      {"items", Json::array()},
                                      {"open_states", Json::array()}});
        // Only waits until the client's write buffer is empty, which does not mean the server has
        // read everything; the stop follows at once.
        QVERIFY(client.waitUntilSent());
        server.terminate();
        QVERIFY(server.waitForFinished(60000));
        // The server's output is appended to the log so that a failed check prints it.
        log += QString::fromLocal8Bit(server.readAll());
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QVERIFY2(server.exitCode() == 0, qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Stopping")), qPrintable(log));
        SQLite::Database db(dir.filePath(QStringLiteral("sync.db")).toStdString(), SQLite::OPEN_READONLY);
        // integrity_check answers with the single row "ok" only when the database file is
        // undamaged.
        QCOMPARE(db.execAndGet("PRAGMA integrity_check").getString(), std::string("ok"));
    }

    // Changes the flag by running the program a second time on the same database file while the
    // fixture's server keeps serving, then reads it back by logging in again.
    void grantsAndRevokesSuperAdmin()
    {
        ServerFixture fixture;
        QVERIFY(fixture.start().isEmpty());
        auto client = fixture.signedIn("ann@example.org");
        const QString database = fixture.databasePath();
        const auto superadmin = [&] {
            const Json answer = client->call("auth", "email", "login",
                                             {{"email", "ann@example.org"}, {"password", "correct horse"}});
            return answer.at("data").at("user").at("superadmin");
        };
        QCOMPARE(superadmin(), Json(false));
        // A mixed-case email still finds the account, since the login after it reports true.
        QCOMPARE(runProgram({QStringLiteral("--database"), database, QStringLiteral("--grant-superadmin"),
                             QStringLiteral("Ann@Example.org")}),
                 0);
        QCOMPARE(superadmin(), Json(true));
        QCOMPARE(runProgram({QStringLiteral("--database"), database, QStringLiteral("--revoke-superadmin"),
                             QStringLiteral("ann@example.org")}),
                 0);
        QCOMPARE(superadmin(), Json(false));
        QString output;
        // An unknown email makes the program exit with 1 and print "No account".
        QCOMPARE(runProgram({QStringLiteral("--database"), database, QStringLiteral("--grant-superadmin"),
                             QStringLiteral("nobody@example.org")},
                            &output),
                 1);
        QVERIFY2(output.contains(QStringLiteral("No account")), qPrintable(output));
    }

    // A database whose user_version is 99 is newer than the program's schema version, so the
    // program must refuse it without changing anything.
    void leavesANewerDatabaseUntouched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync.db"));
        {
            // The inner block closes the connection before the program opens the file.
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("PRAGMA user_version = 99");
        }
        QString output;
        QCOMPARE(runProgram({QStringLiteral("--database"), path, QStringLiteral("--grant-superadmin"),
                             QStringLiteral("ann@example.org")},
                            &output),
                 1);
        QVERIFY2(output.contains(QStringLiteral("newer than this server's 1")), qPrintable(output));
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(db.execAndGet("PRAGMA user_version").getInt(), 99);
        // No entries in sqlite_master means the program created no tables in the refused file.
        QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt(), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
