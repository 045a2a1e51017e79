#include "store/schema.h"

#include "store/appdatabase.h"

#include "common/logging.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <mutex>

namespace {

// Whole Unix seconds at the moment of the insert.
#define KELVRA_NOW "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))"

constexpr const char *createWorkspaces = R"(CREATE TABLE workspaces (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  icon TEXT NULL,
  sync_id TEXT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(,
  updated_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(
))";

constexpr const char *createGroups = R"(CREATE TABLE "groups" (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE,
  parent_group_id INTEGER NULL,
  sync_id TEXT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(,
  updated_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(
))";

constexpr const char *createItems = R"(CREATE TABLE items (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE,
  group_id INTEGER NULL REFERENCES "groups" (id) ON DELETE SET NULL,
  title TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  icon TEXT NULL,
  sync_id TEXT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_pinned INTEGER NOT NULL DEFAULT 0 CHECK ("is_pinned" IN (0, 1)),
  is_title_custom INTEGER NOT NULL DEFAULT 0 CHECK ("is_title_custom" IN (0, 1)),
  notes TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(,
  updated_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(
))";

constexpr const char *createOpenStates = R"(CREATE TABLE open_states (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items (id) ON DELETE CASCADE,
  sync_id TEXT NULL,
  mode TEXT NOT NULL DEFAULT 'preview',
  sort_order INTEGER NOT NULL DEFAULT 0,
  last_opened_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(,
  created_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(,
  updated_at INTEGER NOT NULL DEFAULT )" KELVRA_NOW R"(
))";

#undef KELVRA_NOW

// Ranks each workspace's open tabs by last opening (oldest first, then id) into 1000, 2000, ...
constexpr const char *renumberOpenStates = "WITH ranked AS (\n"
                                           "  SELECT id,\n"
                                           "    ROW_NUMBER() OVER (\n"
                                           "      PARTITION BY workspace_id\n"
                                           "      ORDER BY last_opened_at ASC, id ASC\n"
                                           "    ) * 1000 AS new_order\n"
                                           "  FROM open_states\n"
                                           ")\n"
                                           "UPDATE open_states SET sort_order = (\n"
                                           "  SELECT new_order FROM ranked WHERE ranked.id = open_states.id\n"
                                           ")\n";

// sqlite3_temp_directory is one global for the whole process.
void pointTempFilesAt(const QString &folder)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const QByteArray path = QFile::encodeName(folder);
    char *previous = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", path.constData());
    sqlite3_free(previous);
}

int storedVersion(SQLite::Database &db)
{
    return db.execAndGet("PRAGMA user_version").getInt();
}

// Looks at an existing file without anything that can write: a newer build's file must stay exactly
// as it is, uncheckpointed WAL included (a read-write connection would checkpoint it on close), and
// so must a file that is not a database at all. Returns the stored version.
int checkExistingFile(const QString &path)
{
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.setBusyTimeout(5000);
    int version = 0;
    try {
        version = storedVersion(db);
    } catch (const SQLite::Exception &e) {
        const int code = e.getErrorCode() & 0xff;
        if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)
            throw;
        throw PermanentDatabaseFailure(QStringLiteral("Cannot open %1: %2; it was left untouched")
                                           .arg(path, QString::fromUtf8(e.what())));
    }
    // Stamping a newer file down would hide columns and rows from that build's later migrations.
    if (version > AppDatabase::schemaVersion)
        throw PermanentDatabaseFailure(QStringLiteral("%1 has schema version %2, newer than this build's %3; "
                                                      "it was left untouched")
                                           .arg(QLatin1String(AppDatabase::fileName))
                                           .arg(version)
                                           .arg(AppDatabase::schemaVersion));
    if (version < 0)
        throw PermanentDatabaseFailure(
            QStringLiteral("%1 has the unknown schema version %2; it was left untouched")
                .arg(QLatin1String(AppDatabase::fileName))
                .arg(version));
    return version;
}

} // namespace

void createTables(SQLite::Database &db)
{
    db.exec(createWorkspaces);
    db.exec(createGroups);
    db.exec(createItems);
    db.exec(createOpenStates);
}

void migrateFrom(SQLite::Database &db, int from)
{
    if (from < 2)
        db.exec(R"(ALTER TABLE items ADD COLUMN is_title_custom INTEGER NOT NULL DEFAULT 0 )"
                R"(CHECK ("is_title_custom" IN (0, 1)))");
    if (from < 3) {
        db.exec("ALTER TABLE workspaces ADD COLUMN sync_id TEXT NULL");
        db.exec(R"(ALTER TABLE "groups" ADD COLUMN sync_id TEXT NULL)");
        db.exec("ALTER TABLE items ADD COLUMN sync_id TEXT NULL");
    }
    if (from < 4)
        db.exec("ALTER TABLE open_states ADD COLUMN sync_id TEXT NULL");
    if (from < 5) {
        // Some version-4 files already carry this column; they only need the renumbering below.
        try {
            db.exec("ALTER TABLE open_states ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0");
        } catch (const SQLite::Exception &e) {
            qCDebug(lcStore) << "open_states.sort_order not added:" << e.what();
        }
    }
    if (from < 6)
        db.exec(renumberOpenStates);
}

std::unique_ptr<SQLite::Database> openAppDatabase(const QString &dataFolder)
{
    const QString folder = QFileInfo(dataFolder).absoluteFilePath();
    if (!QDir().mkpath(folder))
        throw PermanentDatabaseFailure(QStringLiteral("Cannot create the data folder %1").arg(folder));
    pointTempFilesAt(folder);

    const QString path = folder + QLatin1Char('/') + QLatin1String(AppDatabase::fileName);
    if (QFileInfo::exists(path))
        checkExistingFile(path);
    // Only the database worker ever touches the connection, so SQLite need not lock it per call.
    auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                     SQLite::OPEN_NOMUTEX);
    const int version = storedVersion(*db);
    if (version > AppDatabase::schemaVersion || version < 0) {
        // Another program wrote the file since the check above; leave it as it now is.
        sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        throw DatabaseException(QStringLiteral("%1 changed while it was being opened; it was left untouched")
                                    .arg(QLatin1String(AppDatabase::fileName)));
    }
    db->setBusyTimeout(5000);

    if (version != AppDatabase::schemaVersion) {
        // One transaction, so that a failed step leaves the file at its old version to be tried again
        // instead of half-migrated under a version that would repeat the steps that succeeded.
        SQLite::Transaction transaction(*db);
        try {
            if (version == 0)
                createTables(*db);
            else
                migrateFrom(*db, version);
        } catch (const SQLite::Exception &e) {
            throw DatabaseException(QStringLiteral("Cannot bring %1 from schema version %2 to %3: %4")
                                        .arg(QLatin1String(AppDatabase::fileName))
                                        .arg(version)
                                        .arg(AppDatabase::schemaVersion)
                                        .arg(QString::fromUtf8(e.what())));
        }
        db->exec("PRAGMA user_version = 6");
        transaction.commit();
    }
    static_assert(AppDatabase::schemaVersion == 6, "the PRAGMA above stores the schema version");

    db->exec("PRAGMA journal_mode = WAL");
    // Up to 32 MiB of pages in memory: the watch queries read whole tables after every write, and
    // sorting them by sort_order stays in memory instead of spilling to temporary files.
    db->exec("PRAGMA cache_size = -32768");
    // Creation and migrations ran with enforcement off; everything after runs with it on.
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}
