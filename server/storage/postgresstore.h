#pragma once

#include "server/storage/serverstore.h"

#include <QString>

// PostgreSQL, for more than one machine: any number of server copies may share one database. Every
// write to an account holds that account's row (SELECT ... FOR UPDATE), and each change is announced
// with NOTIFY so that the other copies can tell their connections.

namespace syncserver {

class PostgresBackend : public StoreBackend
{
public:
    static constexpr int schemaVersion = 1;
    // The NOTIFY channel; the payload is "<account id> <sync_timestamp> <server id>".
    static constexpr const char *channel = "kelvra_sync";

    // connection: a libpq connection string ("host=... dbname=..." or "postgresql://...").
    explicit PostgresBackend(QString connection, int sessions = 4);

    void migrate() override;
    [[nodiscard]] std::unique_ptr<StoreSession> openSession() override;
    [[nodiscard]] int maxSessions() const override { return m_sessions; }
    [[nodiscard]] std::unique_ptr<ChangeFeed> openChangeFeed() override;

    // True for what selects this backend on the command line.
    [[nodiscard]] static bool isConnectionString(const QString &text);

private:
    QString m_connection;
    int m_sessions;
    std::string m_serverId; // random: tells this copy's announcements from the others'
};

} // namespace syncserver
