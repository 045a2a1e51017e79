#pragma once

#include "server/storage/serverstore.h"

#include <QString>

namespace syncserver {

// The default store: one SQLite file in WAL mode. One session writes at a time, so the whole file is
// the account lock; several server processes may not share a file (use PostgreSQL for that).
class SqliteBackend : public StoreBackend
{
public:
    // Schema version this build writes; older files are migrated step by step.
    static constexpr int schemaVersion = 1;

    explicit SqliteBackend(QString path);

    void migrate() override;
    [[nodiscard]] std::unique_ptr<StoreSession> openSession() override;
    [[nodiscard]] int maxSessions() const override { return 1; }

private:
    QString m_path;
};

} // namespace syncserver
