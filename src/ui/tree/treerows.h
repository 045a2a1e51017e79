#pragma once

#include "common/json.h"
#include "store/records.h"
#include "tree/treenode.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

// The visible rows of the sidebar tree, computed away from the UI thread: the tree is built from the
// three lists, each row keeps its expanded flag by key across rebuilds, the expanded tree is flattened
// into display order, and the difference to the rows on screen is worked out as a short list of row
// removals, moves, inserts and data changes.

// A row's identity. Placeholders of a workspace and of a group may share an id, so a group's
// placeholder gets a kind of its own here.
struct RowKey {
    quint8 kind = 0; // TreeNodeType, or groupPlaceholderKind
    qint64 id = 0;

    static constexpr quint8 groupPlaceholderKind = 5;

    bool operator==(const RowKey &) const = default;
};
size_t qHash(RowKey key, size_t seed = 0) noexcept;

// "item_7" -> the key of that node; nothing for text that names no node.
std::optional<RowKey> rowKeyFromUniqueKey(const QString &key);

struct TreeRow {
    TreeNodePtr node;
    RowKey key;
    int depth = 0;
    bool expanded = false;
    // The workspace palette position (mod 8) of a workspace row; -1 for every other row and for the
    // "Unknown" root.
    qint8 colorIndex = -1;
};

using TreeRows = std::vector<TreeRow>;
using TreeRowsPtr = std::shared_ptr<const TreeRows>;

// What the rows remember about a node between rebuilds: whether it is expanded, and whether it had
// children (a row that gains children and is remembered as expanded gets expanded after the frame).
struct RowState {
    bool expanded = false;
    bool hadChildren = false;
};
using RowStates = QHash<RowKey, RowState>;

// One structural step; steps are applied in order, each on the result of the previous one.
// Remove and Insert name rows first..last; Insert takes them from the new rows at the same indices.
// Move takes first..last to just before row `destination` (always an earlier row).
struct RowChange {
    enum Kind { Remove, Insert, Move };
    Kind kind = Remove;
    int first = 0;
    int last = 0;
    int destination = 0;
};

// Beyond this many structural steps a change is not an ordinary one (a full sync replacing most of
// the store), and the model is reset instead of replaying them.
inline constexpr int kMaxRowChanges = 400;

struct RowsInput {
    QList<Workspace> workspaces;
    QList<Group> groups;
    QList<Item> items;
    // Roots already built from these lists; built again when absent.
    std::optional<TreeNodeList> roots;
    TreeRowsPtr oldRows;
    RowStates oldStates;
    QStringList expandedKeys;
    bool expandedKeysLoaded = false;
    // The saved keys as stored, on the first build: parsed here into expandedKeys, and "loaded" when
    // there are any.
    std::optional<Json> savedExpandedKeys;
};

struct RowsUpdate {
    TreeNodeList roots;
    std::shared_ptr<TreeRows> rows;
    RowStates states;
    QList<RowChange> changes;
    // Ranges of rows (new indices, inclusive) whose shown values changed.
    QList<std::pair<int, int>> changedRanges;
    bool tooManyChanges = false;
    // Rows that gained children while remembered as expanded: expanded after the frame.
    QList<RowKey> scheduledExpansions;
    // The saved keys, when this build read them.
    std::optional<QStringList> readExpandedKeys;
    // Set when this build seeded the expanded keys (first start, or an empty saved set).
    std::optional<QStringList> seededExpandedKeys;
};

// Pure; safe to run on any thread, since every input is an immutable value.
RowsUpdate computeRows(RowsInput input);

// The visible rows under `node` (expanded per `states`), in display order, at depth parentDepth + 1.
void appendVisibleChildren(const TreeNode &node, int parentDepth, const RowStates &states, TreeRows &out);

// The node's own shown values (children only as "has some"), depth, expansion and colour.
bool sameRowData(const TreeRow &a, const TreeRow &b);

// The structural steps from old to new, and the changed ranges; false when there would be more than
// kMaxRowChanges steps.
bool diffRows(const TreeRows &oldRows, const TreeRows &newRows, QList<RowChange> &changes,
              QList<std::pair<int, int>> &changedRanges);
