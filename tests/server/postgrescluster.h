#pragma once

#include <QString>
#include <QTemporaryDir>

// A throw-away PostgreSQL cluster made from Debian's packages for this test process: initdb into a
// temporary folder, a server that listens on a socket in that folder only, stopped at exit. initdb
// refuses to run as root, so under root the cluster belongs to the "postgres" user.
class PostgresCluster
{
public:
    // The cluster of this process, started on first use.
    static PostgresCluster &instance();
    ~PostgresCluster();

    // Empty when it runs, else why not.
    [[nodiscard]] const QString &error() const { return m_error; }
    // A new, empty database; its connection string.
    [[nodiscard]] QString createDatabase();

private:
    PostgresCluster();
    bool run(const QString &program, const QStringList &arguments);
    [[nodiscard]] QString connectionString(const QString &database) const;

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_error;
    bool m_asPostgresUser = false;
    bool m_started = false;
    int m_databases = 0;
};

// True when the server tests should run on PostgreSQL (KELVRA_SERVER_TEST_BACKEND=postgres).
bool testOnPostgres();
