/*
 * Checks how AppDatabase creates, upgrades or refuses its SQLite file. New files get schema
 * version 6 with four tables in a fixed column order. Files that writeOldFile writes at versions 1
 * to 5 migrate to the same columns, with tab order rebuilt from last-opened times. Files that must
 * not be changed (a newer version, a non-database file, a failed migration step, an unusable data
 * folder) are left as they were, and every query reports the same error. Each test prepares the
 * file first and only then constructs AppDatabase.
 */
#include "oldfiles.h"
#include "storetesting.h"

#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// Columns of the current schema in the order a new file creates them.
const QStringList workspaceColumns{u"id"_s,         u"name"_s,       u"icon"_s,      u"sync_id"_s,
                                   u"sort_order"_s, u"created_at"_s, u"updated_at"_s};
const QStringList groupColumns{u"id"_s,   u"workspace_id"_s, u"parent_group_id"_s, u"sync_id"_s,
                               u"name"_s, u"sort_order"_s,   u"created_at"_s,      u"updated_at"_s};
const QStringList itemColumns{
    u"id"_s,    u"workspace_id"_s, u"group_id"_s,   u"title"_s,     u"url"_s,
    u"icon"_s,  u"sync_id"_s,      u"sort_order"_s, u"is_pinned"_s, u"is_title_custom"_s,
    u"notes"_s, u"created_at"_s,   u"updated_at"_s};
const QStringList openStateColumns{u"id"_s,        u"workspace_id"_s, u"item_id"_s,        u"sync_id"_s,
                                   u"mode"_s,      u"sort_order"_s,   u"last_opened_at"_s, u"created_at"_s,
                                   u"updated_at"_s};

// Migrated tables may hold their columns in another order, so those comparisons use sorted copies.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The schema version, which is kept in SQLite's user_version.
qint64 userVersion(AppDatabase &db)
{
    return runTask(db.queryValue("PRAGMA user_version")).toLongLong();
}

// Returns empty when the file cannot be opened, so a missing file compares like an empty one.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class MigrationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newFileGetsTheCurrentSchema()
    {
        TempHome home;
        AppDatabase db;
        QVERIFY2(!QDir(home.dataFolder()).exists(), "creating the database object must not touch the disk");

        // The first query creates the file and applies the schema, leaving version 6.
        QCOMPARE(userVersion(db), 6);
        QVERIFY(QFile::exists(home.dataFolder() + u"/kelvra.db"_s));
        const QStringList tables = runTask(db.run([](SQLite::Database &c) {
            QStringList names;
            // sqlite_master ordered by rowid lists objects in creation order; SQLite's internal
            // sqlite_ tables are skipped.
            SQLite::Statement query(c, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                       "ORDER BY rowid");
            while (query.executeStep())
                names.append(QString::fromStdString(query.getColumn(0).getString() + " " +
                                                    query.getColumn(1).getString()));
            return names;
        }));
        QCOMPARE(tables, QStringList({u"table workspaces"_s, u"table groups"_s, u"table items"_s,
                                      u"table open_states"_s}));
        QCOMPARE(columnsOf(db, u"workspaces"_s), workspaceColumns);
        QCOMPARE(columnsOf(db, u"groups"_s), groupColumns);
        QCOMPARE(columnsOf(db, u"items"_s), itemColumns);
        QCOMPARE(columnsOf(db, u"open_states"_s), openStateColumns);

        // The connection runs with foreign keys on, in WAL mode, and with SQLite's temporary files
        // placed in the data folder.
        QCOMPARE(runTask(db.queryValue("PRAGMA foreign_keys")).toInt(), 1);
        QCOMPARE(runTask(db.queryValue("PRAGMA journal_mode")).toString(), u"wal"_s);
        QCOMPARE(QString::fromUtf8(sqlite3_temp_directory), QDir(home.dataFolder()).absolutePath());
    }

    void oldFilesMigrate_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withOpenStateSortOrder");
        QTest::addRow("version 1") << 1 << false;
        QTest::addRow("version 2") << 2 << false;
        QTest::addRow("version 3") << 3 << false;
        QTest::addRow("version 4") << 4 << false;
        // A version 4 file that already has open_states.sort_order, a column that otherwise first
        // appears at version 5.
        QTest::addRow("version 4 with open_states.sort_order") << 4 << true;
        QTest::addRow("version 5") << 5 << false;
    }

    void oldFilesMigrate()
    {
        QFETCH(int, version);
        QFETCH(bool, withOpenStateSortOrder);
        TempHome home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        // The old file must exist before AppDatabase is constructed.
        writeOldFile(home.dataFolder() + u"/kelvra.db"_s, {version, withOpenStateSortOrder});

        AppDatabase db;
        // Reading the tabs is the first query, so it runs the migration.
        const QList<OpenState> tabs = runTask(db.openStates.select({}, "id ASC"));
        QCOMPARE(userVersion(db), 6);
        QCOMPARE(sorted(columnsOf(db, u"workspaces"_s)), sorted(workspaceColumns));
        QCOMPARE(sorted(columnsOf(db, u"groups"_s)), sorted(groupColumns));
        QCOMPARE(sorted(columnsOf(db, u"items"_s)), sorted(itemColumns));
        QCOMPARE(sorted(columnsOf(db, u"open_states"_s)), sorted(openStateColumns));

        // Opened 10:00 (id 7), 09:00 (id 9), 09:00 (id 8): equal times go by id.
        QCOMPARE(tabs.size(), 3);
        // Tabs get sort orders 1000, 2000 and 3000 by last-opened time, regardless of the 5 stored
        // where that column existed. Tabs 8 and 9 both opened at 09:00, so they take 1000 and 2000
        // by id, and tab 7 at 10:00 takes 3000.
        QCOMPARE(tabs[0].id, 7);
        QCOMPARE(tabs[0].sortOrder, 3000);
        QCOMPARE(tabs[1].id, 8);
        QCOMPARE(tabs[1].sortOrder, 1000);
        QCOMPARE(tabs[2].id, 9);
        QCOMPARE(tabs[2].sortOrder, 2000);
        QCOMPARE(tabs[0].lastOpenedAt, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));

        const QList<Item> items = runTask(db.items.select({}, "id ASC"));
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].title, u"Page 1"_s);
        QCOMPARE(items[0].groupId, std::optional<qint64>(1));
        // is_title_custom, absent before version 2, defaults to false; sync_id, absent before
        // version 3, is null.
        QCOMPARE(items[0].isTitleCustom, false);
        QCOMPARE(items[0].syncId, std::nullopt);
        const std::optional<Workspace> workspace = runTask(db.workspaces.selectOne(Where::id(1)));
        QVERIFY(workspace);
        QCOMPARE(workspace->name, u"Home"_s);
        // A time stored as seconds since the epoch reads back as the same local time.
        QCOMPARE(workspace->createdAt, QDateTime(QDate(2024, 1, 2), QTime(8, 0)));

        // The migrated file enforces foreign keys like a new one.
        QVERIFY(!errorOf(db.openStates.insert({.workspaceId = 1, .itemId = 99})).isEmpty());
    }

    void newerFileIsLeftUntouched_data()
    {
        QTest::addColumn<bool>("inWal");
        QTest::addRow("version 7 in the file") << false;
        // A newer build crashed (or still runs) with its last writes, its version among them, only in the
        // WAL: the check must see that version, and closing must not checkpoint the WAL.
        QTest::addRow("version 7 in a WAL not yet checkpointed") << true;
    }

    void newerFileIsLeftUntouched()
    {
        QFETCH(bool, inWal);
        TempHome home;
        const QString path = home.dataFolder() + u"/kelvra.db"_s;
        const QString wal = path + u"-wal"_s;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        // A version 5 file, raised to 7 by hand together with a row that only version 7 wrote.
        writeOldFile(path, {5, false});
        {
            SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
            if (inWal) {
                raw.exec("PRAGMA journal_mode = WAL");
                // With checkpoint-on-close turned off, closing raw leaves the version bump and the
                // insert in the -wal file rather than in the main file.
                sqlite3_db_config(raw.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
            raw.exec("PRAGMA user_version = 7");
            raw.exec("INSERT INTO workspaces (name, created_at, updated_at) VALUES ('By version 7', 0, 0)");
        }
        // Confirms the setup: the WAL holds data only in the WAL case.
        QCOMPARE(QFileInfo(wal).size() > 0, inWal);
        const QByteArray before = contentsOf(path);
        const QByteArray walBefore = contentsOf(wal);

        {
            AppDatabase db;
            QSignalSpy failed(&db, &AppDatabase::openFailed);
            const QString expected =
                u"kelvra.db has schema version 7, newer than this build's 6; it was left untouched"_s;
            // Reads and writes both get the same message.
            QCOMPARE(errorOf(db.workspaces.select()), expected);
            QCOMPARE(errorOf(db.workspaces.insert({.name = u"New"_s})), expected);
            // QTRY_COMPARE waits for openFailed, which is expected exactly once even though two
            // queries failed.
            QTRY_COMPARE(failed.size(), 1);
            QCOMPARE(db.openFailure(), expected);
        }
        // After db is destroyed, the main file and the WAL are byte-for-byte unchanged, so neither
        // a migration nor a checkpoint ran.
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(contentsOf(wal), walBefore);
        QCOMPARE(QFile::exists(wal), inWal);
    }

    void fileThatIsNotADatabaseIsLeftUntouched()
    {
        TempHome home;
        const QString path = home.dataFolder() + u"/kelvra.db"_s;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QByteArray garbage;
        // 200 copies of a 43-byte sentence give 8,600 bytes of plain text with no SQLite header.
        for (int i = 0; i < 200; ++i)
            garbage += "This is a plain text file, not a database. ";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }

        AppDatabase db;
        QSignalSpy failed(&db, &AppDatabase::openFailed);
        // The message names the file by its absolute path.
        const QString expected = u"Cannot open %1: file is not a database; it was left untouched"_s.arg(
            QFileInfo(path).absoluteFilePath());
        QCOMPARE(errorOf(db.workspaces.select()), expected);
        QCOMPARE(errorOf(db.workspaces.insert({.name = u"New"_s})), expected);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), expected);
        QCOMPARE(db.openFailure(), expected);
        QCOMPARE(contentsOf(path), garbage);
        // No WAL file was created beside it.
        QVERIFY(!QFile::exists(path + u"-wal"_s));
    }

    void failedMigrationKeepsTheOldVersion()
    {
        TempHome home;
        const QString path = home.dataFolder() + u"/kelvra.db"_s;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        // A version 2 file, so opening it has to run the version 3 step.
        writeOldFile(path, {2, false});
        {
            // The version-3 step adds this column again and fails.
            SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
            raw.exec("ALTER TABLE \"groups\" ADD COLUMN sync_id TEXT NULL");
        }
        {
            AppDatabase db;
            const QString error = errorOf(db.workspaces.select());
            // SQLite's error text is part of the message.
            QVERIFY2(error.contains(u"duplicate column name: sync_id"_s), qPrintable(error));
        }
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READONLY);
        // Read after db is gone, through a plain read-only connection: the file still says version
        // 2.
        QCOMPARE(raw.execAndGet("PRAGMA user_version").getInt(), 2);
        // The steps before the failure were rolled back with it.
        QCOMPARE(raw.execAndGet("SELECT COUNT(*) FROM pragma_table_info('workspaces') WHERE name = 'sync_id'")
                     .getInt(),
                 0);
    }

    void withoutHomeTheFileIsUnderTheCurrentFolder_data()
    {
        QTest::addColumn<bool>("emptyHome");
        QTest::addRow("HOME unset") << false;
        // Not the filesystem root's /.config.
        QTest::addRow("HOME empty") << true;
    }

    void withoutHomeTheFileIsUnderTheCurrentFolder()
    {
        QFETCH(bool, emptyHome);
        TempHome home;
        QTemporaryDir work;
        const QString previous = QDir::currentPath();
        // Switches to a fresh current folder; the previous one is restored before the file check.
        QVERIFY(QDir::setCurrent(work.path()));
        if (emptyHome)
            qputenv("HOME", "");
        else
            qunsetenv("HOME");
        {
            AppDatabase db;
            QCOMPARE(userVersion(db), 6);
        }
        QDir::setCurrent(previous);
        // With HOME unset or empty, the file goes to .config/kelvra-workspaces/kelvra.db under the
        // current folder.
        QVERIFY(QFile::exists(work.path() + u"/.config/kelvra-workspaces/kelvra.db"_s));
    }

    void folderFailureIsRaisedToEveryQuery()
    {
        TempHome home;
        // A plain file where the .config folder should be.
        QFile blocker(home.path() + u"/.config"_s);
        // An empty file named .config makes creating the data folder beneath it fail.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        AppDatabase db;
        const QString first = errorOf(db.workspaces.select());
        QVERIFY2(first.startsWith(u"Cannot create the data folder"_s), qPrintable(first));
        QVERIFY(blocker.remove());
        // Removing the blocker does not help: the second query returns the same error and the
        // folder is never made, so the failure is kept rather than retried.
        QCOMPARE(errorOf(db.workspaces.select()), first);
        QVERIFY(!QFile::exists(home.dataFolder()));
    }
};

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(MigrationsTest)
#include "migrations_test.moc"
