/*
 * Builds a fixed synthetic store in a fresh database file: old database files are removed, the
 * database is opened, and one transaction inserts workspaces, groups, items and open tabs in that
 * order. Every id, parent link, text and timestamp is computed from the row's number and the given
 * sizes, so parents exist before the rows that point at them and two runs with the same sizes
 * write the same rows. The returned counts are the rows actually inserted per table.
 */
#include "support/largestore.h"

#include "store/appdatabase.h"
#include "support/runtask.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <string>

namespace {

// A UUID-shaped text that depends only on n, so every run writes the same file.
std::string syncIdFor(char kind, qint64 n)
{
    // The second field is the kind masked to 12 bits; the last is n times a fixed multiplier,
    // masked to 48 bits.
    char text[64];
    std::snprintf(text, sizeof text, "%08llx-0000-4000-8%03x-%012llx",
                  static_cast<unsigned long long>(n) & 0xffffffffULL, static_cast<unsigned>(kind) & 0xfffU,
                  (static_cast<unsigned long long>(n) * 2654435761ULL) & 0xffffffffffffULL);
    // The same kind and n always give the same text, and different kinds keep the tables' ids
    // apart.
    return text;
}

// Shared by every fourth item, so notes take real space without varying between runs.
const std::string notes = "## Notes\n\nRead the *first* chapter again, then compare with the summary. "
                          "Links: [docs](https://example.org/docs) and [spec](https://example.org/spec).\n";

} // namespace

LargeStoreCounts generateLargeStore(const QString &dataFolder, const LargeStoreSize &size)
{
    QDir().mkpath(dataFolder);
    // Removing the WAL and shared-memory side files too keeps the new store from picking up pages
    // of an old one.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(dataFolder + QStringLiteral("/kelvra.db") + QLatin1String(suffix));

    AppDatabase db(dataFolder);
    // runTask waits for the whole transaction and hands back the counts the lambda returns.
    return runTask(db.transaction(
        [size](SQLite::Database &c) {
            // A fixed base keeps timestamps deterministic; each row's times are the base plus its
            // own number.
            const qint64 base = QDateTime(QDate(2024, 3, 5), QTime(9, 0)).toSecsSinceEpoch();
            LargeStoreCounts counts;
            SQLite::Statement workspace(c, "INSERT INTO workspaces (id, name, icon, sync_id, sort_order, "
                                           "created_at, updated_at) VALUES (?, ?, NULL, ?, ?, ?, ?)");
            // Ids are given explicitly, starting at 1, so the later loops can compute the foreign
            // keys.
            for (int w = 1; w <= size.workspaces; ++w) {
                workspace.bind(1, w);
                workspace.bind(2, "Workspace " + std::to_string(w));
                workspace.bind(3, syncIdFor('w', w));
                workspace.bind(4, w * 1000);
                workspace.bind(5, static_cast<int64_t>(base + w));
                workspace.bind(6, static_cast<int64_t>(base + w));
                workspace.exec();
                // Resetting lets the one prepared statement be reused for the next row; every
                // parameter is bound again each time.
                workspace.reset();
                ++counts.workspaces;
            }

            SQLite::Statement group(
                c, "INSERT INTO \"groups\" (id, workspace_id, parent_group_id, sync_id, name, "
                   "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            // With the defaults, 10000 / 100 gives 100 groups per workspace.
            const int groupsPerWorkspace = size.groups / size.workspaces;
            for (int g = 1; g <= size.groups; ++g) {
                // g = 101 gives (100 / 100) + 1 = workspace 2.
                const int w = (g - 1) / groupsPerWorkspace + 1;
                // A nested group is never the first in its workspace, so its parent g - 1 lies in
                // the same workspace; for example g = 105 nests in 104.
                const bool nested = g % 5 == 0 && (g - 1) % groupsPerWorkspace != 0;
                group.bind(1, g);
                group.bind(2, w);
                if (nested)
                    group.bind(3, g - 1);
                else
                    group.bind(3);
                group.bind(4, syncIdFor('g', g));
                group.bind(5, "Group " + std::to_string(g) + " of workspace " + std::to_string(w));
                // The sort order restarts in each workspace, in steps of 1000: g = 105 gets 5000.
                group.bind(6, ((g - 1) % groupsPerWorkspace + 1) * 1000);
                group.bind(7, static_cast<int64_t>(base + g));
                // Even groups look edited an hour and a bit after creation.
                group.bind(8, static_cast<int64_t>(base + g + (g % 2 == 0 ? 3600 + g : 0)));
                group.exec();
                group.reset();
                ++counts.groups;
            }

            SQLite::Statement item(
                c, "INSERT INTO items (id, workspace_id, group_id, title, url, icon, sync_id, "
                   "sort_order, is_pinned, is_title_custom, notes, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // With the defaults, 10 items per group; i = 25 falls in group 3 of workspace 1.
            const int itemsPerGroup = size.items / size.groups;
            for (int i = 1; i <= size.items; ++i) {
                const int g = (i - 1) / itemsPerGroup + 1;
                const int w = (g - 1) / groupsPerWorkspace + 1;
                item.bind(1, i);
                item.bind(2, w);
                // Every tenth item binds NULL and so sits directly in its workspace.
                if (i % 10 == 0)
                    item.bind(3);
                else
                    item.bind(3, g);
                item.bind(4, "How to keep page " + std::to_string(i) + " in order - Example Docs");
                item.bind(5, "https://docs.example.org/guides/section-" + std::to_string(g) + "/page-" +
                                 std::to_string(i) + "?ref=kelvra");
                item.bind(6, "https://docs.example.org/favicon.ico");
                item.bind(7, syncIdFor('i', i));
                item.bind(8, ((i - 1) % itemsPerGroup + 1) * 1000);
                item.bind(9, i % 50 == 0 ? 1 : 0);
                item.bind(10, i % 7 == 0 ? 1 : 0);
                item.bind(11, i % 4 == 0 ? notes : std::string());
                item.bind(12, static_cast<int64_t>(base + i));
                // A third of the items were edited after they were saved.
                item.bind(13, static_cast<int64_t>(base + i + (i % 3 == 0 ? 86400 + i : 0)));
                item.exec();
                item.reset();
                ++counts.items;
            }

            SQLite::Statement tab(
                c, "INSERT INTO open_states (id, workspace_id, item_id, sync_id, mode, sort_order, "
                   "last_opened_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            const int tabsPerWorkspace = size.openTabs / size.workspaces;
            // With the defaults, 50 tabs and 1000 items per workspace.
            const int itemsPerWorkspace = size.items / size.workspaces;
            for (int t = 1; t <= size.openTabs; ++t) {
                const int w = (t - 1) / tabsPerWorkspace + 1;
                const int k = (t - 1) % tabsPerWorkspace;
                tab.bind(1, t);
                tab.bind(2, w);
                // Spreads a workspace's tabs evenly over its own items: t = 52 gives w = 2, k = 1,
                // item 1000 + 20 + 1 = 1021, which lies in group 103 of workspace 2.
                tab.bind(3, (w - 1) * itemsPerWorkspace + k * (itemsPerWorkspace / tabsPerWorkspace) + 1);
                // The first tab of each workspace is the preview tab, without a sync id and at
                // sort order 0; k = 1, 11, 21 and so on are pinned.
                if (k == 0)
                    tab.bind(4);
                else
                    tab.bind(4, syncIdFor('t', t));
                tab.bind(5, k == 0 ? "preview" : (k % 10 == 1 ? "pinned" : "permanent"));
                tab.bind(6, k == 0 ? 0 : k * 1000);
                // Last opened a day after the base, later than any tab's creation time with the
                // default sizes.
                tab.bind(7, static_cast<int64_t>(base + 86400 + t));
                tab.bind(8, static_cast<int64_t>(base + t));
                tab.bind(9, static_cast<int64_t>(base + t));
                tab.exec();
                tab.reset();
                ++counts.openTabs;
            }
            return counts;
        },
        allTables));
}
