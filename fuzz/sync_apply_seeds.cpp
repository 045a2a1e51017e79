// Writes the hand-made starting inputs of fuzz_sync_apply into the given folder: answer frames encoded
// with the client's own codec, each behind the two option bytes the target reads first.
//   cmake --build build --target sync_apply_seeds && build/fuzz/sync_apply_seeds fuzz/corpus/sync_apply
#include "sync/msgpackmessageencoder.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool write(const QDir &folder, const char *name, QByteArray bytes)
{
    QFile file(folder.filePath(QLatin1String("seed-") + QLatin1String(name)));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

QByteArray frame(char flags, char choice, const char *data)
{
    Json answer = Json::object();
    answer["msg_id"] = 1;
    answer["data"] = Json::parse(data);
    return QByteArray{} + flags + choice + MsgpackMessageEncoder::encode(answer);
}

// New records of every kind, a child listed before its parent, and a tab for a new item.
const char *newRecords = R"({
  "workspaces": [{"sync_id": "w9", "name": "Trip", "icon": "flight", "sort_order": 3000}],
  "groups": [{"sync_id": "g9", "workspace_sync_id": "w9", "parent_group_sync_id": "g8", "name": "Hotels"},
             {"sync_id": "g8", "workspace_sync_id": "w9", "name": "Booking", "sort_order": 1000}],
  "items": [{"sync_id": "i9", "workspace_sync_id": "w9", "group_sync_id": "g9", "title": "Inn",
             "url": "https://inn.example/", "is_pinned": true, "notes": "late check-in"}],
  "open_states": [{"sync_id": "t9", "item_sync_id": "i9", "workspace_sync_id": "w9", "mode": "preview",
                   "sort_order": 1000, "last_opened_at": "2024-03-05T14:07:09.000"}],
  "sync_timestamp": "2024-03-05T14:07:10Z"})";

const char *deletions = R"({
  "workspaces": [{"sync_id": "w2", "is_deleted": true}, {"sync_id": "w7", "is_deleted": true}],
  "groups": [{"sync_id": "g2", "is_deleted": true}],
  "items": [{"sync_id": "i1", "is_deleted": true}],
  "open_states": [{"sync_id": "t3", "is_deleted": true}]})";

// Moves across workspaces: a parent leaves its children behind, an item and a tab follow.
const char *moves = R"({
  "groups": [{"sync_id": "g1", "workspace_sync_id": "w2"}],
  "items": [{"sync_id": "i1", "workspace_sync_id": "w2", "group_sync_id": "g4"},
            {"sync_id": "i4", "workspace_sync_id": "w1", "group_sync_id": "g4"}],
  "open_states": [{"sync_id": "t3", "item_sync_id": "i1", "workspace_sync_id": "w2", "mode": "preview"},
                  {"sync_id": "t1", "item_sync_id": "i4", "workspace_sync_id": "w1"}]})";

// Parent links that close cycles, with stored groups and new ones.
const char *cycles = R"({
  "groups": [{"sync_id": "g1", "workspace_sync_id": "w1", "parent_group_sync_id": "g3"},
             {"sync_id": "ga", "workspace_sync_id": "w1", "parent_group_sync_id": "gb", "name": "A"},
             {"sync_id": "gb", "workspace_sync_id": "w1", "parent_group_sync_id": "ga", "name": "B"},
             {"sync_id": "gc", "workspace_sync_id": "w1", "parent_group_sync_id": "gc", "name": "C"}]})";

// Records the store cannot hold beside ones it can.
const char *badRecords = R"({
  "workspaces": [5, {"name": "no id"}, {"sync_id": "w8", "name": ""}, {"sync_id": "w1", "sort_order": "x"}],
  "groups": [{"sync_id": "g7", "workspace_sync_id": "w1", "name": ["G"]}],
  "items": [{"sync_id": "i7", "workspace_sync_id": "w1", "is_pinned": 1},
            {"sync_id": "i8", "workspace_sync_id": "w1", "sort_order": 18446744073709551615}],
  "open_states": [{"sync_id": "t7", "item_sync_id": "i2", "workspace_sync_id": "w1", "last_opened_at": 5},
                  {"sync_id": "t8", "item_sync_id": "i2", "workspace_sync_id": "w1", "mode": "preview"}]})";

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    const bool written =
        write(folder, "empty", frame(0, 0, "{}")) && write(folder, "new-records", frame(0, 0, newRecords)) &&
        write(folder, "replace", frame(2, 0, newRecords)) &&
        write(folder, "deletions", frame(0, 0, deletions)) && write(folder, "moves", frame(0, 0, moves)) &&
        write(folder, "cycles", frame(0, 0, cycles)) &&
        write(folder, "bad-records", frame(0, 0, badRecords)) &&
        write(folder, "changed-during-sync", frame(4 | 8, char(0xff), newRecords)) &&
        write(folder, "not-a-list", frame(0, 0, R"({"workspaces": [], "items": {"sync_id": "i1"}})")) &&
        // Built from the bytes: a reply shape, then kind and field choices.
        write(folder, "built",
              QByteArray("\x01\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x01\x03\x04\x05\x06"
                         "\x07\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x03\x03\x04\x05\x06",
                         34));
    return written ? 0 : 1;
}
