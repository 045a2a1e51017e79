/*
 * Writes SQLite files shaped like earlier schema versions for the migration tests. writeOldFile
 * creates the four tables with the columns each version had. It then fills in one workspace, one
 * group, three items in that group and the three tabs from oldTabs, and writes the version into
 * user_version last.
 */
#include "oldfiles.h"

#include <QList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

// SQLiteCpp takes file names and SQL text as std::string.
std::string text(const QString &s)
{
    return s.toStdString();
}

} // namespace

// Ids are out of step with the times and two tabs share 09:00, so a migrated order can only come
// from last-opened time with the id breaking the tie.
QList<OldTab> oldTabs()
{
    const QDate day(2024, 3, 5);
    return {{7, 1, QDateTime(day, QTime(10, 0))},
            {9, 2, QDateTime(day, QTime(9, 0))},
            {8, 3, QDateTime(day, QTime(9, 0))}};
}

void writeOldFile(const QString &path, const OldFile &file)
{
    const int v = file.version;
    // sync_id on workspaces, groups and items starts at version 3, is_title_custom at version 2,
    // and open_states.sync_id at version 4.
    const bool syncIds = v >= 3;
    // open_states.sort_order exists from version 5 on, or at version 4 when the flag asks for it.
    const bool tabSortOrder = v >= 5 || file.withOpenStateSortOrder;
    // OPEN_CREATE makes a new file at path if there is none; the tables are then created one by
    // one.
    SQLite::Database db(text(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);

    std::string workspaces = "CREATE TABLE workspaces (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                             "name TEXT NOT NULL, icon TEXT NULL, ";
    if (syncIds)
        workspaces += "sync_id TEXT NULL, ";
    workspaces +=
        "sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
    db.exec(workspaces);

    std::string groups = "CREATE TABLE \"groups\" (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                         "workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE, "
                         "parent_group_id INTEGER NULL, ";
    if (syncIds)
        groups += "sync_id TEXT NULL, ";
    groups += "name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, "
              "updated_at INTEGER NOT NULL)";
    db.exec(groups);

    std::string items = "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                        "workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE, "
                        "group_id INTEGER NULL REFERENCES \"groups\" (id) ON DELETE SET NULL, "
                        "title TEXT NOT NULL DEFAULT '', url TEXT NOT NULL DEFAULT '', icon TEXT NULL, ";
    if (syncIds)
        items += "sync_id TEXT NULL, ";
    items += "sort_order INTEGER NOT NULL DEFAULT 0, "
             "is_pinned INTEGER NOT NULL DEFAULT 0 CHECK (\"is_pinned\" IN (0, 1)), ";
    if (v >= 2)
        items += "is_title_custom INTEGER NOT NULL DEFAULT 0 CHECK (\"is_title_custom\" IN (0, 1)), ";
    items += "notes TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
    db.exec(items);

    std::string tabs = "CREATE TABLE open_states (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                       "workspace_id INTEGER NOT NULL REFERENCES workspaces (id) ON DELETE CASCADE, "
                       "item_id INTEGER NOT NULL REFERENCES items (id) ON DELETE CASCADE, ";
    if (v >= 4)
        tabs += "sync_id TEXT NULL, ";
    tabs += "mode TEXT NOT NULL DEFAULT 'preview', ";
    if (tabSortOrder)
        tabs += "sort_order INTEGER NOT NULL DEFAULT 0, ";
    tabs += "last_opened_at INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
    db.exec(tabs);

    // Local 08:00 on 2 January 2024 in seconds since the epoch, the value oldFilesMigrate expects
    // to read back as the workspace's createdAt.
    const qint64 created = QDateTime(QDate(2024, 1, 2), QTime(8, 0)).toSecsSinceEpoch();
    SQLite::Statement workspace(db, "INSERT INTO workspaces (id, name, sort_order, created_at, updated_at) "
                                    "VALUES (1, 'Home', 1000, ?, ?)");
    workspace.bind(1, static_cast<int64_t>(created));
    workspace.bind(2, static_cast<int64_t>(created));
    workspace.exec();
    db.exec("INSERT INTO \"groups\" (id, workspace_id, name, created_at, updated_at) VALUES (1, 1, 'Docs', "
            "0, 0)");
    // Items 1 to 3, titled Page 1 to Page 3, all in group 1.
    for (int id = 1; id <= 3; ++id) {
        SQLite::Statement item(db, "INSERT INTO items (id, workspace_id, group_id, title, url, created_at, "
                                   "updated_at) VALUES (?, 1, 1, ?, 'https://example.org/', 0, 0)");
        item.bind(1, id);
        item.bind(2, "Page " + std::to_string(id));
        item.exec();
    }
    for (const OldTab &tab : oldTabs()) {
        // Stored sort orders (where the column exists) are deliberately out of line with the times.
        SQLite::Statement insert(db, tabSortOrder
                                         ? "INSERT INTO open_states (id, workspace_id, item_id, mode, "
                                           "last_opened_at, created_at, updated_at, sort_order) "
                                           "VALUES (?, 1, ?, 'permanent', ?, 0, 0, 5)"
                                         : "INSERT INTO open_states (id, workspace_id, item_id, mode, "
                                           "last_opened_at, created_at, updated_at) "
                                           "VALUES (?, 1, ?, 'permanent', ?, 0, 0)");
        // Ids and times are bound as 64-bit integers, with the time as seconds since the epoch.
        insert.bind(1, static_cast<int64_t>(tab.id));
        insert.bind(2, static_cast<int64_t>(tab.itemId));
        insert.bind(3, static_cast<int64_t>(tab.lastOpenedAt.toSecsSinceEpoch()));
        insert.exec();
    }
    // Set last, after every table and row exists.
    db.exec("PRAGMA user_version = " + std::to_string(v));
}
