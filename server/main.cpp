// kelvra-sync-server: serves the sync protocol, or changes an account's super admin flag and exits.
#include "common/detach.h"
#include "server/credentials.h"
#include "server/serverlog.h"
#include "server/storage/postgresstore.h"
#include "server/storage/sqlitestore.h"
#include "server/storage/storage.h"
#include "server/syncserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QSocketNotifier>
#include <QSslKey>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace syncserver;

namespace {

// The handler writes to end 1, and the event loop watches end 0. Both stay -1 when socketpair
// fails, and in that case no handler is installed.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only a one-byte write happens in signal context; stop itself runs later from the event loop
    // through the notifier.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM call stop on the event loop.
void onSignals(QCoreApplication &app, std::function<void()> stop)
{
    // On failure, no handlers are installed, so SIGINT and SIGTERM keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // Parented to app, so it lives as long as the application.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, std::move(stop));
    // Installed after the notifier exists, so any signal that arrives already has a watcher.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

// The server goes first, while the event loop still runs: it stops listening and closes every
// connection, and requests waiting for the store or a worker drop out as their results come in. The
// loop ends once those are all in, so the store closes cleanly with nothing left to resume.
QCoro::Task<> stopServing(std::unique_ptr<SyncServer> server, std::unique_ptr<ChangeFeed> feed,
                          Storage &storage)
{
    qCInfo(lcServer) << "Stopping";
    // The feed goes before the server, because its onChange callback holds a raw pointer to the
    // server.
    feed.reset();
    server.reset();
    // A private pool for the blocking wait, so the wait neither blocks the event loop nor runs on
    // a thread of the global pool it waits for.
    QThreadPool waiter;
    // storage is captured by reference. main resets it only after exec returns, and exec returns
    // only after the quit posted below.
    QFuture<void> idle = QtConcurrent::run(&waiter, [&storage] {
        storage.waitForDone();
        QThreadPool::globalInstance()->waitForDone();
    });
    // Awaiting the future keeps the event loop running, so results that arrive meanwhile still
    // resume their requests.
    co_await idle;
    // Posted, so that the requests resumed by the last results unwind first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Every call in this file happens before exec, so ending the process here leaves no request
// behind.
[[noreturn]] void fail(const QString &message)
{
    qCCritical(lcServer).noquote() << message;
    std::exit(1);
}

QByteArray readFile(const QString &path, const char *what)
{
    QFile file(path);
    // An empty path, meaning the option was not given, fails like an unreadable file, so --cert
    // and --key are required in effect.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read the %1 file \"%2\"").arg(QString::fromLatin1(what), path));
    return file.readAll();
}

QSslConfiguration tlsFrom(const QString &certPath, const QString &keyPath)
{
    // Every PEM block in the file becomes part of the chain, in file order.
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(readFile(certPath, "certificate"), QSsl::Pem);
    if (chain.isEmpty())
        fail(QStringLiteral("No PEM certificate in \"%1\"").arg(certPath));
    const QByteArray keyBytes = readFile(keyPath, "key");
    // The key type cannot be known in advance, so RSA is tried first and EC second. No passphrase
    // is given, so an encrypted key fails both tries.
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        fail(QStringLiteral("No unencrypted PEM RSA or EC private key in \"%1\"").arg(keyPath));
    // Starting from the default configuration keeps Qt's defaults for everything not set here.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients sign in with tokens, not certificates
    return tls;
}

qint64 positive(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    // "0", "-5", "abc" and an empty value all end the program; "--max-records 10" gives 10.
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value <= 0)
        fail(QStringLiteral("--%1 needs a positive whole number").arg(name));
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-sync-server"));
    // Checked first, so a failure ends the program before the database is touched.
    if (!initCrypto())
        fail(QStringLiteral("libsodium could not be started"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kelvra Workspaces sync server"));
    parser.addHelpOption();
    // Supplies only the defaults shown in the help. Dividing maxMessageBytes by 1024 × 1024 gives
    // the MiB the option takes, rounded down.
    const ServerConfig defaults;
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default: all)."),
         QStringLiteral("address")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one (default: 8443)."),
         QStringLiteral("port"), QStringLiteral("8443")},
        {QStringLiteral("cert"), QStringLiteral("PEM certificate, followed by its chain."),
         QStringLiteral("file")},
        {QStringLiteral("key"), QStringLiteral("PEM private key of the certificate."),
         QStringLiteral("file")},
        {QStringLiteral("database"),
         QStringLiteral("SQLite database file, or a PostgreSQL connection string (postgresql://... or "
                        "\"host=... dbname=...\") (default: kelvra-sync.db)."),
         QStringLiteral("path"), QStringLiteral("kelvra-sync.db")},
        {QStringLiteral("grant-superadmin"), QStringLiteral("Make the account a super admin, then exit."),
         QStringLiteral("email")},
        {QStringLiteral("revoke-superadmin"),
         QStringLiteral("Take super admin away from the account, then exit."), QStringLiteral("email")},
        {QStringLiteral("max-message-mib"), QStringLiteral("Largest request in MiB (default: 128)."),
         QStringLiteral("n"), QString::number(defaults.limits.maxMessageBytes / (1024 * 1024))},
        {QStringLiteral("max-records"), QStringLiteral("Most records in one full sync (default: 250000)."),
         QStringLiteral("n"), QString::number(defaults.limits.maxRecordsPerRequest)},
        {QStringLiteral("max-connections-per-address"),
         QStringLiteral("Most connections from one address (default: 32)."), QStringLiteral("n"),
         QString::number(defaults.limits.maxConnectionsPerAddress)},
        {QStringLiteral("token-days"),
         QStringLiteral("Days a sign-in token lasts after its last use (default: 30)."), QStringLiteral("n"),
         QStringLiteral("30")},
    });
    parser.process(app);

    const QString database = parser.value(QStringLiteral("database"));
    std::unique_ptr<StoreBackend> backend;
    // A connection string selects PostgreSQL; anything else is taken as a SQLite file path.
    if (PostgresBackend::isConnectionString(database))
        backend = std::make_unique<PostgresBackend>(database);
    else
        backend = std::make_unique<SqliteBackend>(database);
    auto storage = std::make_unique<Storage>(std::move(backend));
    try {
        // Migration runs before both modes, so the super admin commands also work on the current
        // schema.
        storage->backend().migrate();
    } catch (const std::exception &e) {
        fail(QStringLiteral("The database cannot be used: %1").arg(QString::fromUtf8(e.what())));
    }

    // Grant is checked before revoke, and the first option that is set is done before the program
    // returns, so giving both only grants.
    for (const bool grant : {true, false}) {
        const QString option =
            grant ? QStringLiteral("grant-superadmin") : QStringLiteral("revoke-superadmin");
        if (!parser.isSet(option))
            continue;
        const QString email = parser.value(option);
        // The session from openSession is a temporary, dropped at the end of this statement;
        // setSuperadmin returns false when no account has the key.
        const bool found =
            storage->backend().openSession()->setSuperadmin(AccountService::emailKey(email), grant);
        if (!found)
            fail(QStringLiteral("No account with the email address %1").arg(email));
        qCInfo(lcServer).noquote() << (grant ? "Granted super admin to" : "Revoked super admin from")
                                   << email;
        return 0;
    }

    ServerConfig config;
    if (parser.isSet(QStringLiteral("listen")) &&
        !config.address.setAddress(parser.value(QStringLiteral("listen"))))
        fail(QStringLiteral("--listen needs an IP address"));
    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // toUInt rejects negative numbers and text. The range check stops wrapping in the quint16
    // cast, where 70000 would become 4464.
    if (!portOk || port > 65535)
        fail(QStringLiteral("--port needs a number from 0 (any free port) to 65535"));
    config.port = quint16(port);
    config.tls = tlsFrom(parser.value(QStringLiteral("cert")), parser.value(QStringLiteral("key")));
    config.limits.maxMessageBytes = positive(parser, QStringLiteral("max-message-mib")) * 1024 * 1024;
    // 128 MiB gives 134217728 bytes, and the frame limit gets the same value.
    config.limits.maxFrameBytes = config.limits.maxMessageBytes;
    config.limits.maxRecordsPerRequest = positive(parser, QStringLiteral("max-records"));
    config.limits.maxConnectionsPerAddress =
        int(positive(parser, QStringLiteral("max-connections-per-address")));
    // Days become milliseconds: 30 gives 2592000000.
    config.accounts.tokenLifetimeMs = positive(parser, QStringLiteral("token-days")) * 24 * 3600 * 1000;

    // The server holds a reference to storage, so storage has to outlive it; the resets at the end
    // keep that order.
    auto server = std::make_unique<SyncServer>(config, *storage);
    // Other server copies sharing a PostgreSQL database announce their changes.
    std::unique_ptr<ChangeFeed> feed = storage->backend().openChangeFeed();
    if (feed) {
        // target is a raw pointer. The feed is reset before the server on both shutdown paths, so
        // this callback never runs on a destroyed server.
        feed->onChange = [target = server.get()](qint64 accountId, const std::string &marker) {
            target->notifyAccount(accountId, nullptr, marker);
        };
    }
    if (!server->listen())
        fail(QStringLiteral("Cannot listen on port %1: %2").arg(config.port).arg(server->errorString()));
    // The lambda captures main's locals by reference. The check on server makes repeated signals
    // do nothing after the first, which moves server and feed into stopServing.
    onSignals(app, [&] {
        if (server)
            detach(stopServing(std::move(server), std::move(feed), *storage), "Stopping", lcServer);
    });
    // After a signal, exec returns once stopServing posts quit, and by then server and feed are
    // already empty.
    const int status = QCoreApplication::exec();
    // Each object is reset before the one it uses: the feed before the server, and the server
    // before the storage.
    feed.reset();
    server.reset();
    storage.reset();
    return status;
}
