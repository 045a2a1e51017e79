// Searching a heavy user's items, against the same LIKE query through the bare SQLite C API in the
// same run; and the cost of one item edit up to the moment the items watch list arrives again.
#include "common/detach.h"
#include "common/logging.h"
#include "store/appdatabase.h"
#include "store/repositories/itemrepository.h"
#include "support/largestore.h"
#include "support/runtask.h"
#include "support/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// The loops run rounds + 1 = 8 times and drop round 0, so each median is over 7 rounds.
constexpr int rounds = 7;

// Measures fn, which returns how many rows it saw.
template<typename Fn>
Timing timed(Fn fn, qint64 &rows)
{
    const double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    // The row count goes out through the reference rather than the return value, so both clocks
    // cover only the one call of fn.
    rows = fn();
    return {milliseconds(timer), cpuMilliseconds() - cpuStart};
}

using Text = std::string;
using OptionalText = std::optional<std::string>;

// The field order fixes the positional initialiser in read: columns 0, 1, 7, 11 and 12 for the
// five integers, 2 for groupId, 3, 4 and 10 for the texts, 5 and 6 for icon and syncId, and 8 and
// 9 for the flags.
struct BareItem {
    int64_t id, workspaceId, sortOrder, createdAt, updatedAt;
    std::optional<int64_t> groupId;
    Text title, url, notes;
    OptionalText icon, syncId;
    bool isPinned, isTitleCustom;
};

// The whole item row, read by position into plain structs.
class BareItems
{
public:
    // Opens kelvra.db read-write without create, on a connection of its own beside AppDatabase's;
    // a failed open ends the process.
    explicit BareItems(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/kelvra.db"));
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("open failed");
    }
    ~BareItems() { sqlite3_close(m_db); }
    // The destructor owns and closes the handle, so copying is deleted to keep it closed exactly
    // once.
    BareItems(const BareItems &) = delete;
    BareItems &operator=(const BareItems &) = delete;

    qint64 search(const std::string &query)
    {
        // Wrapped for a substring match: "777" becomes "%777%". SQLite's LIKE ignores ASCII case
        // by default, so "doc" also matches "Doc".
        const std::string pattern = '%' + query + '%';
        // ?1 appears three times but is one parameter, so a single bind serves title, url and
        // notes. Rows come back sorted by title, and only their count is returned.
        return read("SELECT id, workspace_id, group_id, title, url, icon, sync_id, sort_order, is_pinned, "
                    "is_title_custom, notes, created_at, updated_at FROM items "
                    "WHERE title LIKE ?1 OR url LIKE ?1 OR notes LIKE ?1 ORDER BY title ASC",
                    &pattern);
    }

    // An edit as updateItem writes it, then the whole list as the watch reads it.
    qint64 editAndReadAll(int round)
    {
        sqlite3_stmt *edit = nullptr;
        sqlite3_prepare_v2(m_db, "UPDATE items SET title = ?, updated_at = ? WHERE id = 1", -1, &edit,
                           nullptr);
        const std::string title = "Bare edit " + std::to_string(round);
        sqlite3_bind_text(edit, 1, title.data(), int(title.size()), SQLITE_TRANSIENT);
        // updated_at takes the current time in whole seconds since the epoch.
        sqlite3_bind_int64(edit, 2, QDateTime::currentSecsSinceEpoch());
        if (sqlite3_step(edit) != SQLITE_DONE)
            qFatal("edit failed: %s", sqlite3_errmsg(m_db));
        sqlite3_finalize(edit);
        // nullptr means this unfiltered read has no parameter to bind.
        return read("SELECT id, workspace_id, group_id, title, url, icon, sync_id, sort_order, is_pinned, "
                    "is_title_custom, notes, created_at, updated_at FROM items ORDER BY sort_order ASC",
                    nullptr);
    }

private:
    qint64 read(const char *sql, const std::string *pattern)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
            qFatal("prepare failed: %s", sqlite3_errmsg(m_db));
        // Only parameter 1 is ever bound; SQLite leaves any other parameter NULL.
        if (pattern)
            sqlite3_bind_text(s, 1, pattern->data(), int(pattern->size()), SQLITE_TRANSIENT);
        const auto integer = [s](int c) { return int64_t(sqlite3_column_int64(s, c)); };
        const auto text = [s](int c) {
            return Text(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                        size_t(sqlite3_column_bytes(s, c)));
        };
        // NULL is tested before reading because sqlite3_column_int64 and sqlite3_column_text turn
        // NULL into 0 and a null pointer.
        const auto isNull = [s](int c) { return sqlite3_column_type(s, c) == SQLITE_NULL; };
        std::vector<BareItem> rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            rows.push_back(BareItem{integer(0), integer(1), integer(7), integer(11), integer(12),
                                    isNull(2) ? std::nullopt : std::optional(integer(2)), text(3), text(4),
                                    text(10), isNull(5) ? std::nullopt : OptionalText(text(5)),
                                    isNull(6) ? std::nullopt : OptionalText(text(6)), integer(8) != 0,
                                    integer(9) != 0});
        }
        sqlite3_finalize(s);
        // The structs are built to pay the per-row copy cost, then dropped; only the count leaves.
        return qint64(rows.size());
    }

    sqlite3 *m_db = nullptr;
};

// One updateItem, until the items watch has delivered the list that holds it.
Timing editUntilDelivered(ItemRepository &repo, QList<Item> &latest, QEventLoop &loop, int round)
{
    // The title carries the round number, so each round writes a new value and the check after the
    // wait can tell this edit's list from an earlier one.
    const QString title = QStringLiteral("Edited %1").arg(round);
    // A frame's rest first: deliveries of one watch come at most once per frame.
    QTimer::singleShot(40, &loop, &QEventLoop::quit);
    // 40 ms is well over a 16 ms frame, so the per-frame limit on deliveries should not hold back
    // the delivery measured next.
    loop.exec();
    const double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    // detach starts the write without waiting for it; the loop below waits for the delivery the
    // write triggers.
    detach(repo.updateItem(1, title), "bench edit", lcStore);
    loop.exec(); // the watch callback quits once the edit shows
    const Timing timing{milliseconds(timer), cpuMilliseconds() - cpuStart};
    // A delivery alone does not prove the edit: row 1 must be in latest and carry this round's
    // title, or the process stops.
    const auto edited =
        std::find_if(latest.cbegin(), latest.cend(), [](const Item &item) { return item.id == 1; });
    if (edited == latest.cend() || edited->title != title)
        qFatal("the watch did not deliver the edit");
    return timing;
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
    out << QStringLiteral("search generate: %1 ms for %2 items\n")
               .arg(milliseconds(timer), 0, 'f', 0)
               .arg(written.items);
    out << QStringLiteral("search time zone: %1\n")
               .arg(qEnvironmentVariableIsSet("TZ") ? QStringLiteral("TZ=") + qEnvironmentVariable("TZ")
                                                    : QStringLiteral("TZ unset"));
    out.flush();

    AppDatabase db(folder);
    ItemRepository repo(&db);
    BareItems bare(folder);

    const auto line = [&](const QString &what, double ours, double theirs) {
        out << QStringLiteral("search %1: kelvra %2 ms, bare sqlite %3 ms, ratio %4 (medians of %5)\n")
                   .arg(what)
                   .arg(ours, 0, 'f', 1)
                   .arg(theirs, 0, 'f', 1)
                   .arg(ours / theirs, 0, 'f', 2)
                   .arg(rounds);
        out.flush();
    };

    // "doc" is in every title; "777" in a few hundred titles and URLs.
    for (const char *query : {"doc", "777"}) {
        std::vector<double> oursWall, oursCpu, bareWall, bareCpu;
        qint64 found = 0;
        for (int round = 0; round <= rounds; ++round) {
            qint64 oursRows = 0;
            qint64 bareRows = 0;
            // Both searches run in the same round, ours first, and must return equal counts,
            // warm-up round 0 included.
            const Timing a = timed(
                [&] { return qint64(runTask(repo.search(QString::fromLatin1(query))).size()); }, oursRows);
            const Timing b = timed([&] { return bare.search(query); }, bareRows);
            if (oursRows != bareRows)
                qFatal("the searches disagree: %lld against %lld rows", oursRows, bareRows);
            // found keeps the last round's count, which the check above makes the same for both
            // searches.
            found = oursRows;
            if (round == 0)
                continue; // warms the page cache for both
            oursWall.push_back(a.wall);
            oursCpu.push_back(a.cpu);
            bareWall.push_back(b.wall);
            bareCpu.push_back(b.cpu);
        }
        const QString what =
            QStringLiteral("\"%1\" (%2 of %3 items)").arg(QLatin1String(query)).arg(found).arg(written.items);
        line(what + QStringLiteral(", wall"), median(oursWall), median(bareWall));
        line(what + QStringLiteral(", cpu (goal <= 1.2)"), median(oursCpu), median(bareCpu));
    }

    // The write alone, with nothing watching.
    std::vector<double> writeCpu;
    // Runs before any watch is subscribed. runTask waits for each round's update, and only CPU is
    // kept, from rounds 1 to 7.
    for (int round = 0; round <= rounds; ++round) {
        qint64 unused = 0;
        const Timing a = timed(
            [&] {
                runTask(repo.updateItem(1, QStringLiteral("Written %1").arg(round)));
                return qint64(1);
            },
            unused);
        if (round > 0)
            writeCpu.push_back(a.cpu);
    }
    out << QStringLiteral("search updateItem alone, no watch, cpu: kelvra %1 ms (median of %2)\n")
               .arg(median(writeCpu), 0, 'f', 2)
               .arg(rounds);

    QList<Item> latest;
    QEventLoop loop;
    int deliveries = 0;
    // Every delivery replaces latest, counts itself and quits whichever exec of loop is running,
    // whether the 40 ms wait or the wait for an edit.
    const WatchSubscription watch = repo.watchAll([&](const QList<Item> &items) {
        latest = items;
        ++deliveries;
        loop.quit();
    });
    loop.exec(); // the first delivery
    // Not interleaved: a write on the other connection would drop this one's page cache every round.
    std::vector<double> editWall, editCpu, bareEditWall, bareEditCpu;
    for (int round = 0; round <= rounds; ++round) {
        const Timing a = editUntilDelivered(repo, latest, loop, round);
        // Each delivered list must still hold every generated item, not only the edited one.
        if (latest.size() != written.items)
            qFatal("the items list is incomplete");
        if (round == 0)
            continue;
        editWall.push_back(a.wall);
        editCpu.push_back(a.cpu);
    }
    // Runs after all watched edits; bare rounds are held to the same full row count.
    for (int round = 0; round <= rounds; ++round) {
        qint64 bareRows = 0;
        const Timing b = timed([&] { return bare.editAndReadAll(round); }, bareRows);
        if (bareRows != written.items)
            qFatal("the bare items list is incomplete");
        if (round == 0)
            continue;
        bareEditWall.push_back(b.wall);
        bareEditCpu.push_back(b.cpu);
    }
    line(QStringLiteral("updateItem + items watch list again (%1 items), wall").arg(written.items),
         median(editWall), median(bareEditWall));
    line(QStringLiteral("updateItem + items watch list again, cpu"), median(editCpu), median(bareEditCpu));
    // With one delivery for the first list and one for each of the 8 edits, this prints 9. A
    // larger number means extra deliveries reached the callback.
    out << QStringLiteral("search watch deliveries: %1\n").arg(deliveries);
    return 0;
}
