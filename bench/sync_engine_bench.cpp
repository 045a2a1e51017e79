// A full sync of a heavy user's store (100 workspaces, 10 000 groups, 100 000 items, 5 000 open tabs):
// the reply matches every record of a store of the same size, and is applied once more into an empty
// store. Measures the whole fullSync against the TLS fake server (on its own thread, so its work does not
// count against the UI loop), the encoding of the request, the apply alone, a bare SQLite loop doing the
// same upserts in one transaction, the peak memory of each phase, and the longest stretch the UI loop
// did not turn, in wall time (with the part the UI thread only waited for a CPU that other threads and
// processes had) and in CPU time of the UI thread.
#include "common/environment.h"
#include "settings/sessionmanager.h"
#include "store/appdatabase.h"
#include "support/largestore.h"
#include "support/memory.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/temphome.h"
#include "support/timing.h"
#include "sync/localsnapshot.h"
#include "sync/msgpackmessageencoder.h"
#include "sync/replyfields.h"
#include "sync/serverstate.h"
#include "sync/syncservice.h"
#include "sync/wsclient.h"
#include "sync/wsframes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <cstdio>
#include <malloc.h>
#include <string>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 3;
// A long stretch on a loaded machine comes now and then, so each case runs a few times.
constexpr int syncRounds = 4;

void print(const char *figure, double value, const char *unit)
{
    std::printf("%s: %.1f %s\n", figure, value, unit);
    std::fflush(stdout);
}

// Peak resident memory from here on: freed memory goes back to the system, then the kernel's high-water
// mark is reset to the present size.
void resetPeakMemory()
{
    malloc_trim(0);
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// A store folder with the schema and nothing in it.
QString emptyStore(const QString &folder)
{
    QDir().mkpath(folder);
    AppDatabase db(folder);
    runTask(db.queryValue(SqlText("SELECT COUNT(*) FROM workspaces")));
    return folder;
}

// The same upserts as the apply, through the bare C API in one transaction: sync ids looked up in maps
// read first, links resolved through them, one UPDATE by id or INSERT per record, parents in a second
// pass. No checks, no defaults, no skipping.
class BareApply
{
public:
    explicit BareApply(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder + u"/kelvra.db"_s);
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("open failed");
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA foreign_keys = ON");
    }
    ~BareApply() { sqlite3_close(m_db); }
    BareApply(const BareApply &) = delete;
    BareApply &operator=(const BareApply &) = delete;

    void apply(const Json &reply)
    {
        exec("BEGIN");
        Ids workspaces = ids("SELECT id, sync_id FROM workspaces WHERE sync_id IS NOT NULL");
        Ids groups = ids("SELECT id, sync_id FROM \"groups\" WHERE sync_id IS NOT NULL");
        Ids items = ids("SELECT id, sync_id FROM items WHERE sync_id IS NOT NULL");
        Ids tabs = ids("SELECT id, sync_id FROM open_states WHERE sync_id IS NOT NULL");
        const qint64 now = QDateTime::currentSecsSinceEpoch();

        upsert(reply["workspaces"], workspaces,
               "UPDATE workspaces SET name = ?1, icon = ?2, sort_order = ?3, updated_at = ?5 WHERE id = ?6",
               "INSERT INTO workspaces (name, icon, sort_order, sync_id) VALUES (?1, ?2, ?3, ?4)",
               [&](sqlite3_stmt *s, const Json &r) {
                   text(s, 1, r["name"]);
                   text(s, 2, r["icon"]);
                   sqlite3_bind_int64(s, 3, r["sort_order"].get<int64_t>());
                   sqlite3_bind_int64(s, 5, now);
               });
        upsert(reply["groups"], groups,
               "UPDATE \"groups\" SET workspace_id = ?1, name = ?2, sort_order = ?3, updated_at = ?5 "
               "WHERE id = ?6",
               "INSERT INTO \"groups\" (workspace_id, name, sort_order, sync_id) VALUES (?1, ?2, ?3, ?4)",
               [&](sqlite3_stmt *s, const Json &r) {
                   link(s, 1, workspaces, r["workspace_sync_id"]);
                   text(s, 2, r["name"]);
                   sqlite3_bind_int64(s, 3, r["sort_order"].get<int64_t>());
                   sqlite3_bind_int64(s, 5, now);
               });
        upsert(reply["groups"], groups,
               "UPDATE \"groups\" SET parent_group_id = ?1, updated_at = ?5 WHERE id = ?6", nullptr,
               [&](sqlite3_stmt *s, const Json &r) {
                   link(s, 1, groups, r["parent_group_sync_id"]);
                   sqlite3_bind_int64(s, 5, now);
               });
        upsert(reply["items"], items,
               "UPDATE items SET workspace_id = ?1, group_id = ?2, title = ?3, url = ?7, icon = ?8, "
               "sort_order = ?9, is_pinned = ?10, is_title_custom = ?11, notes = ?12, updated_at = ?5 "
               "WHERE id = ?6",
               "INSERT INTO items (workspace_id, group_id, title, url, icon, sync_id, sort_order, is_pinned, "
               "is_title_custom, notes) VALUES (?1, ?2, ?3, ?7, ?8, ?4, ?9, ?10, ?11, ?12)",
               [&](sqlite3_stmt *s, const Json &r) {
                   link(s, 1, workspaces, r["workspace_sync_id"]);
                   link(s, 2, groups, r["group_sync_id"]);
                   text(s, 3, r["title"]);
                   sqlite3_bind_int64(s, 5, now);
                   text(s, 7, r["url"]);
                   text(s, 8, r["icon"]);
                   sqlite3_bind_int64(s, 9, r["sort_order"].get<int64_t>());
                   sqlite3_bind_int(s, 10, r["is_pinned"].get<bool>() ? 1 : 0);
                   sqlite3_bind_int(s, 11, r["is_title_custom"].get<bool>() ? 1 : 0);
                   text(s, 12, r["notes"]);
               });
        upsert(reply["open_states"], tabs,
               "UPDATE open_states SET workspace_id = ?1, item_id = ?2, mode = ?3, sort_order = ?7, "
               "last_opened_at = ?8, updated_at = ?5 WHERE id = ?6",
               "INSERT INTO open_states (workspace_id, item_id, mode, sort_order, last_opened_at, sync_id) "
               "VALUES (?1, ?2, ?3, ?7, ?8, ?4)",
               [&](sqlite3_stmt *s, const Json &r) {
                   link(s, 1, workspaces, r["workspace_sync_id"]);
                   link(s, 2, items, r["item_sync_id"]);
                   text(s, 3, r["mode"]);
                   sqlite3_bind_int64(s, 5, now);
                   sqlite3_bind_int64(s, 7, r["sort_order"].get<int64_t>());
                   const Json &opened = r["last_opened_at"];
                   sqlite3_bind_int64(
                       s, 8,
                       opened.is_string()
                           ? parseSyncDateTime(opened.get_ref<const std::string &>()).value_or(0)
                           : 0);
               });
        exec("COMMIT");
    }

private:
    using Ids = std::unordered_map<std::string, int64_t>;

    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("%s: %s", sql, sqlite3_errmsg(m_db));
    }
    Ids ids(const char *sql)
    {
        Ids found;
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            found.emplace(reinterpret_cast<const char *>(sqlite3_column_text(s, 1)),
                          sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        return found;
    }
    static void text(sqlite3_stmt *s, int index, const Json &value)
    {
        if (value.is_string()) {
            const std::string &t = value.get_ref<const std::string &>();
            sqlite3_bind_text(s, index, t.data(), int(t.size()), SQLITE_STATIC);
        } else {
            sqlite3_bind_null(s, index);
        }
    }
    static void link(sqlite3_stmt *s, int index, const Ids &ids, const Json &syncId)
    {
        const auto found = syncId.is_string() ? ids.find(syncId.get<std::string>()) : ids.end();
        if (found == ids.end())
            sqlite3_bind_null(s, index);
        else
            sqlite3_bind_int64(s, index, found->second);
    }
    // bind fills every parameter but ?4 (the sync id, for inserts) and ?6 (the id, for updates).
    template<typename Bind>
    void upsert(const Json &list, Ids &ids, const char *updateSql, const char *insertSql, Bind bind)
    {
        sqlite3_stmt *update = nullptr, *insert = nullptr;
        sqlite3_prepare_v2(m_db, updateSql, -1, &update, nullptr);
        if (insertSql)
            sqlite3_prepare_v2(m_db, insertSql, -1, &insert, nullptr);
        for (const Json &record : list) {
            const std::string &syncId = record["sync_id"].get_ref<const std::string &>();
            const auto found = ids.find(syncId);
            sqlite3_stmt *s = found != ids.end() ? update : insert;
            if (!s)
                continue;
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            bind(s, record);
            if (s == update) {
                sqlite3_bind_int64(s, 6, found->second);
            } else {
                sqlite3_bind_text(s, 4, syncId.data(), int(syncId.size()), SQLITE_STATIC);
            }
            if (sqlite3_step(s) != SQLITE_DONE)
                qFatal("upsert failed: %s", sqlite3_errmsg(m_db));
            if (s == insert)
                ids.emplace(syncId, sqlite3_last_insert_rowid(m_db));
        }
        sqlite3_finalize(update);
        sqlite3_finalize(insert);
    }

    sqlite3 *m_db = nullptr;
};

// The fake sync server on a thread of its own, answering every request with the given data.
class ServerThread
{
public:
    explicit ServerThread(const Json &answer)
    {
        m_thread.start();
        m_server = new FakeSyncServer;
        m_server->answerEveryRequestWith(answer);
        m_server->setAnswerPings(true);
        m_server->moveToThread(&m_thread);
        bool started = false;
        QMetaObject::invokeMethod(
            m_server, [&] { started = m_server->start(); }, Qt::BlockingQueuedConnection);
        if (!started)
            qFatal("The fake sync server did not start: %s", qPrintable(m_server->errorString()));
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    [[nodiscard]] const FakeSyncServer &server() const { return *m_server; }
    // The requests recorded so far are freed on the server's thread; each holds the whole store.
    void forgetFrames()
    {
        QMetaObject::invokeMethod(
            m_server, [this] { m_server->forgetFrames(); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    FakeSyncServer *m_server = nullptr;
};

struct Measured {
    double wall = 0;
    double cpu = 0; // all threads
    double longestUiWall = 0;
    double longestUiQueued = 0;
    double longestUiCpu = 0;
    double longestUiAt = 0;
    double peakMiB = 0;
};

// Runs the task on the UI loop with the loop watched and the peak memory reset first.
template<typename MakeTask>
Measured measured(MakeTask makeTask)
{
    LoopWatch watch;
    resetPeakMemory();
    watch.start();
    const double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    runTask(makeTask());
    Measured m;
    m.wall = milliseconds(timer);
    m.cpu = cpuMilliseconds() - cpuStart;
    const LoopWatch::Gaps gaps = watch.stop();
    m.longestUiWall = gaps.wallMs;
    m.longestUiQueued = gaps.queuedMs;
    m.longestUiCpu = gaps.cpuMs;
    m.longestUiAt = gaps.startSeconds;
    m.peakMiB = statusMiB(0, "VmHWM:");
    return m;
}

void report(const char *what, const Measured &m)
{
    std::printf(
        "%s: %.0f ms wall, %.0f ms CPU (all threads); longest UI stretch %.1f ms wall (at least %.1f ms "
        "of it waiting for a CPU; from %.3f s monotonic) / %.1f ms CPU; peak memory %.0f MiB\n",
        what, m.wall, m.cpu, m.longestUiWall, m.longestUiQueued, m.longestUiAt, m.longestUiCpu, m.peakMiB);
    std::fflush(stdout);
}

Measured applyOnce(AppDatabase &db, const Json &reply)
{
    return measured([&] {
        return db.transaction([&reply](SQLite::Database &c) { return applyServerState(c, reply, {}); },
                              allTables);
    });
}

void bareOnce(const char *what, BareApply &bare, const Json &reply)
{
    const double cpuStart = cpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    bare.apply(reply);
    std::printf("%s: %.0f ms wall, %.0f ms CPU\n", what, milliseconds(timer), cpuMilliseconds() - cpuStart);
    std::fflush(stdout);
}

Measured fullSyncOnce(AppDatabase &db, SessionManager &settings, WsClient &client)
{
    runTask(settings.saveLastSyncAt(std::nullopt));
    SyncService service(&db, &settings, &client);
    return measured([&] { return service.fullSync(); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Environment::initialize(Flavor::dev);
    TempHome home;
    SessionManager settings;
    runTask(settings.load());

    const QString full = home.path() + u"/full"_s;
    const LargeStoreCounts written = generateLargeStore(full);
    std::printf("store: %lld workspaces, %lld groups, %lld items, %lld open tabs\n",
                static_cast<long long>(written.workspaces), static_cast<long long>(written.groups),
                static_cast<long long>(written.items), static_cast<long long>(written.openTabs));

    // The reply holds the store's own records, so each one matches.
    AppDatabase db(full);
    LocalSnapshot snapshot = runTask(db.run([](SQLite::Database &c) { return readLocalSnapshot(c); }));
    Json reply = Json::object();
    reply["workspaces"] = std::move(snapshot.workspaces);
    reply["groups"] = std::move(snapshot.groups);
    reply["items"] = std::move(snapshot.items);
    reply["open_states"] = std::move(snapshot.openStates);
    reply["sync_timestamp"] = "2026-01-01T00:00:00.000";
    std::printf("reply: %zu workspaces, %zu groups, %zu items, %zu open tabs\n", reply["workspaces"].size(),
                reply["groups"].size(), reply["items"].size(), reply["open_states"].size());

    // The request frame as the client builds it for this store.
    {
        Json frame = Json::object();
        frame["msg_id"] = 1;
        frame["service"] = "sync";
        frame["auth_token"] = "token";
        frame["data"] = Json{{"action", "full_sync"}, {"data", reply}};
        std::vector<double> times;
        qsizetype bytes = 0;
        for (int n = 0; n < rounds; ++n) {
            QElapsedTimer timer;
            timer.start();
            bytes = MsgpackMessageEncoder::encode(frame).size();
            times.push_back(milliseconds(timer));
        }
        print("request encoding, median", median(times), "ms");
        print("request size", double(bytes) / (1024.0 * 1024.0), "MiB");
        // The debug line the client writes for the request, on the socket's thread.
        times.clear();
        for (int n = 0; n < rounds; ++n) {
            QElapsedTimer timer;
            timer.start();
            (void)wsframes::shown(frame["data"]);
            times.push_back(milliseconds(timer));
        }
        print("log text of the request, median", median(times), "ms");
        const QByteArray encoded = FakeSyncServer::encode(Json{{"msg_id", 1}, {"data", reply}});
        times.clear();
        for (int n = 0; n < rounds; ++n) {
            QElapsedTimer timer;
            timer.start();
            (void)MsgpackMessageEncoder::decode(encoded);
            times.push_back(milliseconds(timer));
        }
        print("reply decoding, median", median(times), "ms");
    }

    // The apply alone, into the matching store and into empty ones; the bare loop on copies of each.
    for (int n = 0; n < rounds; ++n)
        report("apply, every record matched", applyOnce(db, reply));
    for (int n = 0; n < rounds; ++n) {
        AppDatabase empty(emptyStore(home.path() + u"/empty-apply-%1"_s.arg(n)));
        report("apply, empty store", applyOnce(empty, reply));
    }
    {
        const QString bareFull = home.path() + u"/bare-full"_s;
        generateLargeStore(bareFull);
        BareApply bare(bareFull);
        for (int n = 0; n < rounds; ++n)
            bareOnce("bare SQLite upserts, every record matched", bare, reply);
    }
    for (int n = 0; n < rounds; ++n) {
        BareApply bare(emptyStore(home.path() + u"/bare-empty-%1"_s.arg(n)));
        bareOnce("bare SQLite upserts, empty store", bare, reply);
    }

    // The whole full sync over TLS: flush, sync ids, read, encode, send, the server's answer, apply.
    {
        ServerThread server(reply);
        WsClientOptions options;
        options.endpoint = server.server().endpoint();
        options.extraCaCertificates = {server.server().certificate()};
        options.requestTimeout = std::chrono::minutes(5);
        const std::unique_ptr<WsClient> client = WsClient::msgpack([] { return u"token"_s; }, options);
        runTask(client->connect());
        if (client->state() != WsConnectionState::connected)
            qFatal("not connected");
        for (int n = 0; n < syncRounds; ++n) {
            server.forgetFrames();
            report("fullSync, every record matched", fullSyncOnce(db, settings, *client));
        }
        for (int n = 0; n < syncRounds; ++n) {
            server.forgetFrames();
            AppDatabase empty(emptyStore(home.path() + u"/empty-sync-%1"_s.arg(n)));
            report("fullSync, empty store", fullSyncOnce(empty, settings, *client));
        }
        client->disconnect();
    }
    return 0;
}
