#pragma once

#include "store/databaseerrors.h"

#include <QString>

#include <memory>

namespace SQLite {
class Database;
}

// An opening failure that trying again cannot mend: the AppDatabase raises it to every later query.
class PermanentDatabaseFailure : public DatabaseException
{
public:
    using DatabaseException::DatabaseException;
};

// Opens (or creates) kelvra.db in dataFolder and brings it to the current schema version.
std::unique_ptr<SQLite::Database> openAppDatabase(const QString &dataFolder);

// The current tables, for a new file.
void createTables(SQLite::Database &db);
// The migration steps from `from` (1 to 5) up to the current version.
void migrateFrom(SQLite::Database &db, int from);
