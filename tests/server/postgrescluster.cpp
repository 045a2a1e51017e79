/*
 * Provides the PostgreSQL server for tests when KELVRA_SERVER_TEST_BACKEND is "postgres".
 * instance() creates one process-wide cluster on first use. Its constructor finds an installed
 * initdb, creates a data directory inside a temporary directory and starts a server that listens
 * only on a Unix socket in that directory; the destructor stops it again. createDatabase adds a
 * new numbered database for each call and returns its connection string. Setup or creation
 * failures leave a message in m_error, and a failed setup leaves m_started false.
 */
#include "postgrescluster.h"

#include <QDir>
#include <QProcess>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

bool testOnPostgres()
{
    return qEnvironmentVariable("KELVRA_SERVER_TEST_BACKEND") == QLatin1String("postgres");
}

PostgresCluster &PostgresCluster::instance()
{
    // A function-local static is built once, on the first call, and destroyed at program exit,
    // which is when the destructor stops the server.
    static PostgresCluster cluster;
    return cluster;
}

PostgresCluster::PostgresCluster()
    : m_dir(QDir::tempPath() + QStringLiteral("/kelvra-pg-XXXXXX"))
{
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The entries are sorted by name, and the last one that has initdb wins. For example, with
    // "15" and "16" both installed, "16" is used.
    for (const QString &version : versions) {
        if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(version)))
            m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(version);
    }
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server installed (Debian package postgresql)");
        return;
    }
    // The PostgreSQL server programs refuse to run as root. A root process therefore hands the
    // directory to the postgres user, and run starts each program through runuser as that user.
    if (::getuid() == 0) {
        const passwd *user = ::getpwnam("postgres");
        if (user == nullptr ||
            ::chown(m_dir.path().toLocal8Bit().constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error = QStringLiteral("running as root, and no postgres user to own the cluster");
            return;
        }
        m_asPostgresUser = true;
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Trust authentication lets connections in without a password, and --no-sync skips flushing
    // the new files to disk.
    if (!run(m_bin + QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
              QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--no-sync")}))
        return;
    // Sockets in our folder only, no TCP; durability is not what these tests look at.
    const QString options = QStringLiteral("-k %1 -c listen_addresses='' -c fsync=off").arg(m_dir.path());
    // -w makes pg_ctl wait until the server accepts connections, and -l writes the server's log
    // into the temporary directory.
    if (!run(m_bin + QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-w"),
              QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")), QStringLiteral("start")}))
        return;
    m_started = true;
}

PostgresCluster::~PostgresCluster()
{
    // Only a started cluster is stopped. Immediate mode ends the server without a clean shutdown.
    if (m_started)
        run(m_bin + QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("stop")});
}

bool PostgresCluster::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // As root the command becomes "runuser -u postgres -- program arguments".
    if (m_asPostgresUser)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), program} +
                                                     arguments);
    else
        process.start(program, arguments);
    // A timeout after two minutes, a crash or a non-zero exit code all count as failure, and the
    // program's merged output goes into m_error.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

QString PostgresCluster::connectionString(const QString &database) const
{
    // A host value that is a directory path makes libpq connect through the Unix socket in that
    // directory.
    return QStringLiteral("host=%1 user=postgres dbname=%2").arg(m_dir.path(), database);
}

QString PostgresCluster::createDatabase()
{
    // The counter is incremented before use, so names run test_1, test_2 and so on.
    const QString name = QStringLiteral("test_%1").arg(++m_databases);
    PGconn *conn = PQconnectdb(connectionString(QStringLiteral("postgres")).toUtf8().constData());
    PGresult *result = PQexec(conn, QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // On failure m_error takes the connection's error message, and an empty string is returned.
    if (!ok)
        m_error = QString::fromUtf8(PQerrorMessage(conn));
    PQclear(result);
    PQfinish(conn);
    return ok ? connectionString(name) : QString();
}
