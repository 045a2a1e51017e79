// Opening a heavy user's store and delivering the four lists the state holders watch, against a
// bare SQLite C API loop that reads the same rows in the same order into plain structs.
#include "common/detach.h"
#include "common/logging.h"
#include "store/appdatabase.h"
#include "support/largestore.h"
#include "support/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each loop below runs rounds + 1 times, here 12, and drops round 0 as a warm-up. Every median and
// fastest figure is therefore taken over 11 measured rounds, the count the report prints.
constexpr int rounds = 11;

// Both readers fill one of these per round. Each Timing is set as {wall, cpu} in milliseconds,
// from a QElapsedTimer and from cpuMilliseconds(), both started before the work.
struct StoreTimings {
    Timing open; // a cold AppDatabase to the last of the four first deliveries
    Timing edit; // one item's title changed to the items list delivered again
};

// The four watch queries of the list holders.
StoreTimings openAndWatchAll(const QString &folder, LargeStoreCounts &seen, int round)
{
    StoreTimings timings;
    // Both clocks start before the AppDatabase is constructed, so opening the store counts toward
    // the open figure. Destroying it when the function returns is not measured.
    double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    AppDatabase db(folder);
    QEventLoop loop;
    // pending counts the deliveries still awaited: each watch's callback calls arrived once per
    // delivery, and the fourth delivery quits the loop. arrived also stores the row count in the
    // matching field of seen, which main compares with the generated counts.
    int pending = 4;
    auto arrived = [&](qint64 &count, qsizetype size) {
        count = size;
        if (--pending == 0)
            loop.quit();
    };
    // The subscriptions live in locals until the function returns, so all four watches are still
    // subscribed during the edit below and can deliver its change.
    const WatchSubscription workspaces = db.workspaces.watchAll(
        [&](const QList<Workspace> &rows, const ListDelta &) { arrived(seen.workspaces, rows.size()); });
    const WatchSubscription groups = db.groups.watchAll(
        [&](const QList<Group> &rows, const ListDelta &) { arrived(seen.groups, rows.size()); });
    const WatchSubscription items = db.items.watchAll(
        [&](const QList<Item> &rows, const ListDelta &) { arrived(seen.items, rows.size()); });
    const WatchSubscription tabs = db.openStates.watchAll(
        [&](const QList<OpenState> &rows, const ListDelta &) { arrived(seen.openTabs, rows.size()); });
    // Returns once pending has gone from 4 to 0, after four deliveries; only then is the open
    // timing read.
    loop.exec();
    timings.open = {milliseconds(timer), cpuMilliseconds() - cpuStart};

    cpuStart = cpuMilliseconds();
    timer.restart();
    // One delivery is now enough: the next callback from any of the four still-subscribed watches
    // drops pending to 0 and quits the loop. The items watch re-reading after the update is the
    // one expected.
    pending = 1;
    // detach starts the update without awaiting it; the loop waits for the delivery instead. The
    // bare reader writes a different title to row 1 in between, so each round's update really
    // changes the row.
    detach(db.items.update({.title = QStringLiteral("Edited %1").arg(round)}, Where::id(1)), "bench edit",
           lcStore);
    loop.exec();
    timings.edit = {milliseconds(timer), cpuMilliseconds() - cpuStart};
    return timings;
}

using Text = std::string;
using OptionalText = std::optional<std::string>;

// Plain copies of each table's row. The field order fixes how the readers' braced initialisers map
// SELECT positions. For example, BareWorkspace takes columns 0, 4, 5 and 6 as id, sortOrder,
// createdAt and updatedAt, then 1, 2 and 3 as name, icon and syncId.
struct BareWorkspace {
    int64_t id, sortOrder, createdAt, updatedAt;
    Text name;
    OptionalText icon, syncId;
};
struct BareGroup {
    int64_t id, workspaceId, sortOrder, createdAt, updatedAt;
    std::optional<int64_t> parentGroupId;
    OptionalText syncId;
    Text name;
};
struct BareItem {
    int64_t id, workspaceId, sortOrder, createdAt, updatedAt;
    std::optional<int64_t> groupId;
    Text title, url, notes;
    OptionalText icon, syncId;
    bool isPinned, isTitleCustom;
};
struct BareTab {
    int64_t id, workspaceId, itemId, sortOrder, lastOpenedAt, createdAt, updatedAt;
    OptionalText syncId;
    Text mode;
};

// Column readers by position: the bare loop knows its SELECT lists.
struct Columns {
    // The statement is borrowed, not owned: readAll prepares and finalizes it, and a reader reads
    // only the current row between sqlite3_step calls.
    sqlite3_stmt *s;
    int64_t integer(int c) const { return sqlite3_column_int64(s, c); }
    std::optional<int64_t> optionalInteger(int c) const
    {
        // The NULL test comes first because sqlite3_column_int64 turns NULL into 0, which would
        // look like a real zero.
        if (sqlite3_column_type(s, c) == SQLITE_NULL)
            return std::nullopt;
        return integer(c);
    }
    Text text(int c) const
    {
        // Copies exactly sqlite3_column_bytes bytes rather than stopping at a NUL. It is used for
        // columns read as never NULL; nullable columns go through optionalText.
        return Text(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                    size_t(sqlite3_column_bytes(s, c)));
    }
    OptionalText optionalText(int c) const
    {
        if (sqlite3_column_type(s, c) == SQLITE_NULL)
            return std::nullopt;
        return text(c);
    }
};

// Row cannot be deduced from the arguments, so callers name it. Every stepped row is converted by
// read and kept, so the bare path pays for building each struct, though only the count is
// returned.
template<typename Row, typename Read>
qint64 readAll(sqlite3 *db, const char *sql, Read read)
{
    sqlite3_stmt *statement = nullptr;
    // -1 lets SQLite read the SQL up to its terminating NUL; a failed prepare ends the process.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        qFatal("prepare failed: %s", sqlite3_errmsg(db));
    std::vector<Row> rows;
    const Columns columns{statement};
    // Stepping stops at the first result other than SQLITE_ROW, normally SQLITE_DONE. Any other
    // stop leaves a short count, which main's sameCounts check rejects.
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back(read(columns));
    sqlite3_finalize(statement);
    return qint64(rows.size());
}

// Shared by the open and the edit, so the bare edit figure includes re-reading the whole table in
// sort order, the counterpart of the watch's redelivery.
qint64 readItems(sqlite3 *db)
{
    return readAll<BareItem>(
        db,
        "SELECT id, workspace_id, group_id, title, url, icon, sync_id, sort_order, is_pinned, "
        "is_title_custom, notes, created_at, updated_at FROM items ORDER BY sort_order ASC",
        [](const Columns &c) {
            // Thirteen columns map here: id 0, workspaceId 1, sortOrder 7, createdAt 11, updatedAt
            // 12, groupId 2, title 3, url 4, notes 10, icon 5, syncId 6, and the two flags as
            // non-zero tests of 8 and 9.
            return BareItem{c.integer(0),     c.integer(1),         c.integer(7),      c.integer(11),
                            c.integer(12),    c.optionalInteger(2), c.text(3),         c.text(4),
                            c.text(10),       c.optionalText(5),    c.optionalText(6), c.integer(8) != 0,
                            c.integer(9) != 0};
        });
}

StoreTimings bareOpenAndReadAll(const QString &folder, LargeStoreCounts &seen, int round)
{
    double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    // Opened read-write without SQLITE_OPEN_CREATE, so a missing kelvra.db makes the open fail
    // instead of creating an empty file. The path matches the file whose size main reports.
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/kelvra.db"));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("open failed");
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    seen.workspaces = readAll<BareWorkspace>(
        db,
        "SELECT id, name, icon, sync_id, sort_order, created_at, updated_at "
        "FROM workspaces ORDER BY sort_order ASC",
        [](const Columns &c) {
            return BareWorkspace{c.integer(0), c.integer(4),      c.integer(5),     c.integer(6),
                                 c.text(1),    c.optionalText(2), c.optionalText(3)};
        });
    // groups is double-quoted because GROUPS is a keyword in SQLite's window-frame syntax.
    seen.groups = readAll<BareGroup>(
        db,
        "SELECT id, workspace_id, parent_group_id, sync_id, name, sort_order, "
        "created_at, updated_at FROM \"groups\" ORDER BY sort_order ASC",
        [](const Columns &c) {
            return BareGroup{c.integer(0), c.integer(1),         c.integer(5),      c.integer(6),
                             c.integer(7), c.optionalInteger(2), c.optionalText(3), c.text(4)};
        });
    seen.items = readItems(db);
    seen.openTabs = readAll<BareTab>(
        db,
        "SELECT id, workspace_id, item_id, sync_id, mode, sort_order, last_opened_at, "
        "created_at, updated_at FROM open_states ORDER BY sort_order ASC",
        [](const Columns &c) {
            return BareTab{c.integer(0), c.integer(1), c.integer(2),      c.integer(5), c.integer(6),
                           c.integer(7), c.integer(8), c.optionalText(3), c.text(4)};
        });
    StoreTimings timings;
    timings.open = {milliseconds(timer), cpuMilliseconds() - cpuStart};

    cpuStart = cpuMilliseconds();
    timer.restart();
    sqlite3_stmt *edit = nullptr;
    sqlite3_prepare_v2(db, "UPDATE items SET title = ? WHERE id = 1", -1, &edit, nullptr);
    const std::string title = "Bare edit " + std::to_string(round);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the title, so the string need not outlive
    // the bind.
    sqlite3_bind_text(edit, 1, title.data(), int(title.size()), SQLITE_TRANSIENT);
    // Only the step is checked; the prepare above is not, and a failed prepare leaves edit null,
    // which makes this step fail.
    if (sqlite3_step(edit) != SQLITE_DONE)
        qFatal("edit failed: %s", sqlite3_errmsg(db));
    sqlite3_finalize(edit);
    // Overwrites the items count from the open, so main's check also confirms that the table holds
    // every row after the update.
    seen.items = readItems(db);
    timings.edit = {milliseconds(timer), cpuMilliseconds() - cpuStart};
    sqlite3_close(db);
    return timings;
}

bool sameCounts(const LargeStoreCounts &a, const LargeStoreCounts &b)
{
    return a.workspaces == b.workspaces && a.groups == b.groups && a.items == b.items &&
           a.openTabs == b.openTabs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/data");

    QElapsedTimer timer;
    timer.start();
    const LargeStoreCounts written = generateLargeStore(folder);
    out << QStringLiteral(
               "open_store generate: %1 ms for %2 workspaces, %3 groups, %4 items, %5 tabs (%6 MB)\n")
               .arg(milliseconds(timer), 0, 'f', 0)
               .arg(written.workspaces)
               .arg(written.groups)
               .arg(written.items)
               .arg(written.openTabs)
               .arg(double(QFileInfo(folder + QStringLiteral("/kelvra.db")).size()) / 1e6, 0, 'f', 1);
    out.flush();

    std::vector<double> oursOpenWall, oursOpenCpu, bareOpenWall, bareOpenCpu, oursEdit, bareEdit;
    // In each round ours runs before bare on the same folder. Counts are checked in round 0 too,
    // before that round is dropped.
    for (int round = 0; round <= rounds; ++round) {
        LargeStoreCounts seenOurs;
        LargeStoreCounts seenBare;
        const StoreTimings a = openAndWatchAll(folder, seenOurs, round);
        const StoreTimings b = bareOpenAndReadAll(folder, seenBare, round);
        if (!sameCounts(seenOurs, written) || !sameCounts(seenBare, written))
            qFatal("the readers did not see every row");
        if (round == 0)
            continue; // warms the page cache for both
        oursOpenWall.push_back(a.open.wall);
        oursOpenCpu.push_back(a.open.cpu);
        bareOpenWall.push_back(b.open.wall);
        bareOpenCpu.push_back(b.open.cpu);
        // Only CPU is kept for the edit figures; their wall times are measured but not reported.
        oursEdit.push_back(a.edit.cpu);
        bareEdit.push_back(b.edit.cpu);
    }
    // Medians, and the fastest rounds, which other work on a busy machine disturbs least.
    const auto line = [&](const char *what, const std::vector<double> &ours,
                          const std::vector<double> &bare) {
        // Each ratio is ours over bare, from medians and from fastest rounds alike. For example,
        // medians of 36.0 and 30.0 ms print 1.20, which just meets the cpu line's goal.
        out << QStringLiteral("open_store %1: kelvra %2 ms, bare sqlite %3 ms, ratio %4; fastest %5 / %6 ms, "
                              "ratio %7 (%8 rounds)\n")
                   .arg(QLatin1String(what))
                   .arg(median(ours), 0, 'f', 1)
                   .arg(median(bare), 0, 'f', 1)
                   .arg(median(ours) / median(bare), 0, 'f', 2)
                   .arg(fastest(ours), 0, 'f', 1)
                   .arg(fastest(bare), 0, 'f', 1)
                   .arg(fastest(ours) / fastest(bare), 0, 'f', 2)
                   .arg(rounds);
    };
    out << QStringLiteral("open_store time zone: %1\n")
               .arg(qEnvironmentVariableIsSet("TZ") ? QStringLiteral("TZ=") + qEnvironmentVariable("TZ")
                                                    : QStringLiteral("TZ unset"));
    line("open + 4 lists, wall", oursOpenWall, bareOpenWall);
    line("open + 4 lists, cpu (goal <= 1.2)", oursOpenCpu, bareOpenCpu);
    line("edit one item + items list again (bare: the whole list read again), cpu", oursEdit, bareEdit);
    return 0;
}
