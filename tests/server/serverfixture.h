#pragma once

#include "gatedstore.h"
#include "protocolclient.h"
#include "server/serverconfig.h"
#include "server/storage/storage.h"
#include "server/syncserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A real server in this process: a fresh SQLite file (or, with KELVRA_SERVER_TEST_BACKEND=postgres,
// a fresh database in a throw-away PostgreSQL cluster), the test certificate, 127.0.0.1 on a free
// port, the cheapest password hashing, and a clock the test moves by hand.
class ServerFixture
{
public:
    explicit ServerFixture(const std::function<void(syncserver::ServerConfig &)> &adjust = {});
    ~ServerFixture();

    // Empty when the server runs, else why not.
    [[nodiscard]] QString start();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString databasePath() const { return m_dir.filePath(QStringLiteral("sync.db")); }
    [[nodiscard]] syncserver::SyncServer &server() { return *m_server; }
    // A second server process's worth (store, server, change feed) on the same database; its port.
    [[nodiscard]] quint16 startCopy();

    // Takes the server down as its process does at exit, the change feed and server first; the store
    // then finishes the work it holds.
    void stopServer();
    void closeStore();

    std::unique_ptr<ProtocolClient> connect();
    // A connected client with the token of a newly registered account (or of a sign-in when the
    // address is registered already).
    std::unique_ptr<ProtocolClient> signedIn(const std::string &email,
                                             const std::string &password = "correct horse");

    qint64 now = 1700000000000; // what the server's clock says
    StoreGate *gate = nullptr;  // when set before start, every store call passes it

private:
    struct Copy {
        std::unique_ptr<syncserver::Storage> storage;
        std::unique_ptr<syncserver::SyncServer> server;
        std::unique_ptr<syncserver::ChangeFeed> feed;
    };
    QString startOne(Copy &copy);

    QTemporaryDir m_dir;
    QString m_postgres; // connection string when on PostgreSQL
    syncserver::ServerConfig m_config;
    Copy m_main;
    Copy m_copy;
    syncserver::SyncServer *m_server = nullptr;
};

// Starts the fixture's server or fails the test with the reason.
#define START_SERVER(fixture)                                                                                \
    do {                                                                                                     \
        const QString startError = (fixture).start();                                                        \
        QVERIFY2(startError.isEmpty(), qPrintable(startError));                                              \
    } while (false)

// Waits for a kelvra-sync-server process to say which port it listens on; 0 when it does not.
quint16 waitForListeningPort(QProcess &server, QString *log = nullptr);
