// A full sync reply written into a real store. The first byte chooses how the rest is read and the
// options of the apply:
//   bit 0   set: the reply is built from the bytes (deep records fast); clear: the bytes are a
//           MessagePack frame, decoded as the client decodes an answer, whose "data" is the reply
//   bit 1   replace the local data first, as a pull does
//   bit 2   a snapshot taken before the sync, aged by the second byte's bits (records created,
//           changed or deleted since)
//   bit 3   sync ids reported during the sync, chosen by the second byte's bits
// The store starts from the same small tree each run (every apply is rolled back), so matching,
// moves, deletions, parent links and cycles are all within a few bytes' reach. After each apply the
// store must still hold what the rest of the program relies on.
#include "store/schema.h"
#include "sync/localsnapshot.h"
#include "sync/msgpackmessageencoder.h"
#include "sync/serverstate.h"
#include "sync/syncerrors.h"
#include "sync/wsframes.h"

#include <QHash>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace {

// The reply being applied, shown with every failure.
const Json *applying = nullptr;

[[noreturn]] void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "fuzz_sync_apply: %s %s\nreply: %s\n", what, detail.c_str(),
                 applying ? applying->dump().c_str() : "none");
    std::abort();
}

// Local ids are fixed so the checks below can name the records that existed before the apply.
constexpr const char *seedSql = R"(
INSERT INTO workspaces (id, name, icon, sync_id, sort_order) VALUES
  (1, 'Home', 'star', 'w1', 1000), (2, 'Work', NULL, 'w2', 2000), (3, 'Local', NULL, NULL, 3000);
INSERT INTO "groups" (id, workspace_id, parent_group_id, sync_id, name, sort_order) VALUES
  (1, 1, NULL, 'g1', 'Reading', 1000), (2, 1, 1, 'g2', 'Later', 1000), (3, 1, 2, 'g3', 'Deep', 1000),
  (4, 2, NULL, 'g4', 'Projects', 1000), (5, 3, NULL, NULL, 'Mine', 1000);
INSERT INTO items (id, workspace_id, group_id, title, url, sync_id, sort_order, is_pinned) VALUES
  (1, 1, 1, 'Docs', 'docs.example', 'i1', 1000, 0), (2, 1, 3, 'News', 'news.example', 'i2', 2000, 1),
  (3, 2, 4, 'Mail', 'mail.example', 'i3', 1000, 0), (4, 2, NULL, 'Chat', 'chat.example', 'i4', 2000, 0),
  (5, 3, 5, 'Notes', 'notes.example', NULL, 1000, 0);
INSERT INTO open_states (id, workspace_id, item_id, sync_id, mode, sort_order) VALUES
  (1, 1, 1, 't1', 'permanent', 1000), (2, 1, 2, NULL, 'preview', 0), (3, 2, 3, 't3', 'pinned', 1000),
  (4, 3, 5, NULL, 'permanent', 1000);
)";
constexpr qint64 seedGroupCount = 5;

// The sync ids a record of each kind may carry: the stored ones, new ones, and one of another kind.
const std::array<std::array<const char *, 6>, 4> syncIds{{
    {"w1", "w2", "w8", "w9", "g1", ""},
    {"g1", "g2", "g3", "g4", "g9", "w1"},
    {"i1", "i2", "i3", "i4", "i9", "g1"},
    {"t1", "t3", "t8", "t9", "i1", ""},
}};
enum Kind { workspace, group, item, openTab };
const std::array<const char *, 4> listKeys{"workspaces", "groups", "items", "open_states"};

struct Store {
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    std::string seedText;
    RecordFingerprints seedFingerprints;

    Store()
    {
        db.exec("PRAGMA foreign_keys = ON");
        createTables(db);
        db.exec(seedSql);
        seedText = text();
        seedFingerprints = readLocalSnapshot(db).fingerprints;
    }

    // Every row of every table, for telling whether anything changed.
    std::string text()
    {
        std::string all;
        for (const char *table : {"workspaces", "\"groups\"", "items", "open_states"}) {
            SQLite::Statement rows(db, std::string("SELECT * FROM ") + table + " ORDER BY id");
            while (rows.executeStep()) {
                for (int c = 0; c < rows.getColumnCount(); ++c) {
                    all += rows.getColumn(c).isNull() ? std::string("NULL") : rows.getColumn(c).getString();
                    all += '|';
                }
                all += '\n';
            }
        }
        return all;
    }

    // Rows of a query that finds something wrong; empty when all is well.
    std::string found(const char *sql)
    {
        SQLite::Statement rows(db, sql);
        std::string text;
        while (rows.executeStep()) {
            for (int c = 0; c < rows.getColumnCount(); ++c)
                text += rows.getColumn(c).getString() + ' ';
            text += ';';
        }
        return text;
    }

    void check(const char *what, const std::string &sql)
    {
        const std::string rows = found(sql.c_str());
        if (!rows.empty())
            fail(what, rows);
    }

    void checkInvariants()
    {
        // A parent is a group of the same workspace, or a group the reply deleted (the schema keeps no
        // link from a child to its parent, and the child keeps the id).
        check("group whose parent is elsewhere:",
              "SELECT c.id, c.parent_group_id FROM \"groups\" c LEFT JOIN \"groups\" p ON p.id = "
              "c.parent_group_id "
              "WHERE c.parent_group_id IS NOT NULL AND (p.id IS NULL AND c.parent_group_id > " +
                  std::to_string(seedGroupCount) +
                  " OR p.id IS NOT NULL AND p.workspace_id <> c.workspace_id)");
        checkNoCycle();
        check("workspace with two previews:", "SELECT workspace_id FROM open_states WHERE mode = 'preview' "
                                              "GROUP BY workspace_id HAVING COUNT(*) > 1");
        check(
            "tab without its item or workspace:",
            "SELECT t.id FROM open_states t WHERE NOT EXISTS (SELECT 1 FROM items i WHERE i.id = t.item_id) "
            "OR NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = t.workspace_id)");
        check("item with two tabs:", "SELECT item_id FROM open_states GROUP BY item_id HAVING COUNT(*) > 1");
        check(
            "item without its workspace or group:",
            "SELECT i.id FROM items i WHERE NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = "
            "i.workspace_id) "
            "OR i.group_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM \"groups\" g WHERE g.id = i.group_id)");
        check("group without its workspace:", "SELECT g.id FROM \"groups\" g WHERE NOT EXISTS "
                                              "(SELECT 1 FROM workspaces w WHERE w.id = g.workspace_id)");
        // Matching by sync id needs each to name one record.
        for (const char *sql : {"SELECT sync_id FROM workspaces WHERE sync_id IS NOT NULL GROUP BY sync_id "
                                "HAVING COUNT(*) > 1",
                                "SELECT sync_id FROM \"groups\" WHERE sync_id IS NOT NULL GROUP BY sync_id "
                                "HAVING COUNT(*) > 1",
                                "SELECT sync_id FROM items WHERE sync_id IS NOT NULL GROUP BY sync_id "
                                "HAVING COUNT(*) > 1",
                                "SELECT sync_id FROM open_states WHERE sync_id IS NOT NULL GROUP BY sync_id "
                                "HAVING COUNT(*) > 1"})
            check("sync id held twice:", sql);
    }

    void checkNoCycle()
    {
        QHash<qint64, qint64> parents;
        SQLite::Statement rows(
            db, "SELECT id, parent_group_id FROM \"groups\" WHERE parent_group_id IS NOT NULL");
        while (rows.executeStep())
            parents.insert(rows.getColumn(0).getInt64(), rows.getColumn(1).getInt64());
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            qint64 node = it.key();
            for (qsizetype steps = 0; parents.contains(node); ++steps) {
                if (steps > parents.size())
                    fail("parent links close a cycle at group", std::to_string(it.key()));
                node = parents.value(node);
            }
        }
    }
};

Store &store()
{
    static Store instance;
    return instance;
}

// Reads the fuzz bytes one at a time; past the end every byte reads as 0.
class Bytes
{
public:
    Bytes(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {}
    [[nodiscard]] bool empty() const { return m_at >= m_size; }
    uint8_t next() { return empty() ? 0 : m_data[m_at++]; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A value for a key: absent (nothing set), null, a value of the wrong type, or one of the given ones.
template<size_t N>
void field(Json &record, const char *key, Bytes &bytes, const std::array<Json, N> &values)
{
    const uint8_t choice = bytes.next() % (N + 3);
    if (choice == 0)
        return;
    if (choice == 1)
        record[key] = nullptr;
    else if (choice == 2)
        record[key] = values[0].is_string() ? Json(7) : Json("7");
    else
        record[key] = values[choice - 3];
}

Json syncIdOf(Kind kind, Bytes &bytes)
{
    const auto &pool = syncIds[kind];
    return pool[bytes.next() % pool.size()];
}

void linkField(Json &record, const char *key, Kind kind, Bytes &bytes)
{
    const auto &pool = syncIds[kind];
    field(record, key, bytes, std::array<Json, 6>{pool[0], pool[1], pool[2], pool[3], pool[4], pool[5]});
}

Json buildRecord(Kind kind, Bytes &bytes)
{
    const uint8_t shape = bytes.next();
    if (shape % 16 == 15)
        return shape & 16 ? Json("record") : Json::array({1, 2});
    Json record = Json::object();
    if (shape % 16 == 14)
        record["sync_id"] = 7;
    else if (shape % 16 != 13)
        record["sync_id"] = syncIdOf(kind, bytes);
    field(record, "is_deleted", bytes, std::array<Json, 2>{true, false});
    const std::array<Json, 4> names{"Name", "", std::string(256, 'x'),
                                    "\xc3\x9c"
                                    "bung"};
    const std::array<Json, 5> orders{0, 1000, -1, std::numeric_limits<qint64>::max(),
                                     std::numeric_limits<uint64_t>::max()};
    switch (kind) {
    case workspace:
        field(record, "name", bytes, names);
        field(record, "icon", bytes, std::array<Json, 2>{"star", ""});
        field(record, "sort_order", bytes, orders);
        break;
    case group:
        linkField(record, "workspace_sync_id", workspace, bytes);
        linkField(record, "parent_group_sync_id", group, bytes);
        field(record, "name", bytes, names);
        field(record, "sort_order", bytes, orders);
        break;
    case item:
        linkField(record, "workspace_sync_id", workspace, bytes);
        linkField(record, "group_sync_id", group, bytes);
        field(record, "title", bytes, names);
        field(record, "url", bytes, std::array<Json, 2>{"https://a.example/", ""});
        field(record, "icon", bytes, std::array<Json, 1>{"icon.png"});
        field(record, "sort_order", bytes, orders);
        field(record, "is_pinned", bytes, std::array<Json, 2>{true, false});
        field(record, "is_title_custom", bytes, std::array<Json, 2>{true, false});
        field(record, "notes", bytes, std::array<Json, 1>{"# notes"});
        break;
    case openTab:
        linkField(record, "item_sync_id", item, bytes);
        linkField(record, "workspace_sync_id", workspace, bytes);
        field(record, "mode", bytes, std::array<Json, 4>{"preview", "permanent", "pinned", ""});
        field(record, "sort_order", bytes, orders);
        field(record, "last_opened_at", bytes,
              std::array<Json, 4>{"2024-03-05T14:07:09.000", "2024-03-05T14:07:09+02:00", "yesterday",
                                  "-271821-04-20T00:00:00Z"});
        break;
    }
    return record;
}

Json buildReply(Bytes &bytes)
{
    const uint8_t shape = bytes.next();
    if (shape % 32 == 31)
        return shape & 32 ? Json::array({Json::object()}) : Json("reply");
    Json reply = Json::object();
    if (shape % 32 == 30)
        reply[listKeys[(shape >> 6) % 4]] = Json::object();
    if (shape & 32)
        reply["sync_timestamp"] = "2024-03-05T14:07:09Z";
    while (!bytes.empty()) {
        const auto kind = static_cast<Kind>(bytes.next() % 4);
        Json &list = reply[listKeys[kind]];
        if (list.is_null())
            list = Json::array();
        if (!list.is_array())
            continue;
        list.push_back(buildRecord(kind, bytes));
    }
    return reply;
}

// What the client hands the apply: the "data" of a decoded answer frame, or an empty map.
std::optional<Json> decodedReply(const QByteArray &bytes)
{
    try {
        Json frame = MsgpackMessageEncoder::decode(bytes);
        wsframes::checkData(frame);
        const auto data = frame.find("data");
        return data != frame.end() ? std::move(*data) : Json::object();
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

bool isMapOfLists(const Json &reply)
{
    if (!reply.is_object())
        return false;
    for (const char *key : listKeys) {
        const auto list = reply.find(key);
        if (list != reply.end() && !list->is_array())
            return false;
    }
    return true;
}

ApplyOptions optionsFrom(uint8_t flags, uint8_t choice, const RecordFingerprints &seen)
{
    // The sync ids the second byte's bits pick, one per bit.
    static const std::array<std::pair<Kind, const char *>, 8> picks{{{workspace, "w1"},
                                                                     {group, "g1"},
                                                                     {group, "g2"},
                                                                     {item, "i1"},
                                                                     {item, "i3"},
                                                                     {openTab, "t1"},
                                                                     {workspace, "w2"},
                                                                     {group, "g4"}}};
    ApplyOptions options;
    options.replaceLocalData = flags & 2;
    if (flags & 4) {
        auto aged = std::make_shared<RecordFingerprints>(seen);
        for (size_t bit = 0; bit < picks.size(); ++bit) {
            if (!(choice & (1u << bit)))
                continue;
            const auto [kind, syncId] = picks[bit];
            QHash<QString, size_t> &table = kind == workspace ? aged->workspaces
                                            : kind == group   ? aged->groups
                                            : kind == item    ? aged->items
                                                              : aged->openStates;
            const QString id = QString::fromLatin1(syncId);
            if (bit % 2)
                table[id] += 1; // changed since
            else
                table.remove(id); // created since
        }
        if (choice & 0x80)
            aged->items.insert(QStringLiteral("i9"), 1); // deleted since
        options.snapshot = std::move(aged);
    }
    if (flags & 8) {
        for (size_t bit = 0; bit < picks.size(); ++bit) {
            if (choice & (1u << ((bit + 3) % 8)))
                options.reported.insert(QString::fromLatin1(picks[bit].second));
        }
    }
    return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Store &s = store();
    const uint8_t flags = data[0];
    const ApplyOptions options = optionsFrom(flags, data[1], s.seedFingerprints);
    Json reply;
    if (flags & 1) {
        Bytes bytes(data + 2, size - 2);
        reply = buildReply(bytes);
    } else {
        std::optional<Json> decoded =
            decodedReply(QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2)));
        if (!decoded)
            return 0; // dropped before it reaches the apply
        reply = std::move(*decoded);
    }

    applying = &reply;
    s.db.exec("BEGIN");
    try {
        (void)applyServerState(s.db, reply, options);
        if (!isMapOfLists(reply))
            fail("a reply that is not a map of lists was applied");
        s.checkInvariants();
    } catch (const FormatException &) {
        if (isMapOfLists(reply))
            fail("a map of lists was refused");
        if (s.text() != s.seedText)
            fail("a refused reply changed the store");
    } catch (const std::exception &e) {
        fail("exception escaped the apply:", e.what());
    } catch (...) {
        fail("unknown exception escaped the apply");
    }
    s.db.exec("ROLLBACK");
    return 0;
}
