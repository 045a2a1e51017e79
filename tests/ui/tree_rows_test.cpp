/*
 * Tests the tree rows model through a TreeFixture store: each test adds workspaces, groups and
 * items, starts the fixture, then checks the rows shown, their role values, and how expansion is
 * saved and restored through SessionManager. ModelLog records the signals the model sends after a
 * store write, so a change can be checked as one exact insert, removal, move or data change. The
 * last two tests call computeRows and diffRows directly on hand-built nodes and rows, with no
 * store.
 */
#include "treefixture.h"

#include "ui/tree/treerows.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

// Records what a model told its views between two points.
struct ModelLog {
    // Each connection uses the model as its context object and stores the signal's first and last
    // rows as an inclusive pair.
    explicit ModelLog(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex &, int first, int last) {
                             inserts.append({first, last});
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
                         [this](const QModelIndex &, int first, int last) {
                             removals.append({first, last});
                         });
        // Moves and resets are only counted, since every check on them expects zero or one.
        QObject::connect(model, &QAbstractItemModel::rowsMoved, model, [this] { ++moves; });
        QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { ++resets; });
        // Only the rows of the top-left and bottom-right indexes are kept; roles and columns are
        // ignored.
        QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                         [this](const QModelIndex &a, const QModelIndex &b) {
                             changed.append({a.row(), b.row()});
                         });
    }
    QList<std::pair<int, int>> inserts, removals, changed;
    int moves = 0;
    int resets = 0;
};

// The rows of the workspace tree: their values, expansion by key across rebuilds and restarts, and
// updates that touch only the rows that changed.
class TreeRowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsCarryTheTreeValues();
    void builtOnceTheFirstRowsAreIn_data();
    void builtOnceTheFirstRowsAreIn();
    void expansionIsSeededOnceAndSurvivesRestarts();
    void rebuildsKeepExpansionAndBuildOnlyForNewLists();
    void renamedItemIsOneDataChange();
    void itemMovedBetweenGroupsIsOneMove();
    void deletedWorkspaceIsOneRemoval();
    void scheduledExpansionOfRowsThatGainChildren();
    void differenceReplaysToTheNewRows_data();
    void differenceReplaysToTheNewRows();
};

// Home holds the group Docs, the item Manual inside Docs, and an unnamed item with no group; Work
// and Third are empty, so each shows only a placeholder row.
void TreeRowsTest::rowsCarryTheTreeValues()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 work = f.addWorkspace(u"Work"_s);
    const qint64 third = f.addWorkspace(u"Third"_s);
    const qint64 docs = f.addGroup(home, u"Docs"_s);
    const qint64 item = runTask(f.db.itemRepo->insert(u"Manual"_s, u"https://example.org/"_s, home, docs,
                                                      u"https://example.org/icon.png"_s));
    // The item has an empty name, so its row shows its address instead.
    runTask(
        f.db.itemRepo->insert(u""_s, u"file:///etc/passwd"_s, home, std::nullopt, u"file:///tmp/icon.png"_s));
    f.start();
    // First start: every workspace expanded, groups collapsed.
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >\n  file:///etc/passwd\nWork v\n  No groups yet\nThird v\n"
                            u"  No groups yet"_s);
    // Keys are the node type and id joined by an underscore. Expanding Docs adds Manual and a
    // blank line, which is the drop zone at the end of the group.
    f.rows()->toggle(u"group_%1"_s.arg(docs));
    QCOMPARE(f.shown(), u"Home v\n  Docs v\n    Manual\n    \n  file:///etc/passwd\nWork v\n  No groups yet\n"
                        u"Third v\n  No groups yet"_s);

    struct Expected {
        const char *kind;
        int depth;
        int height;
        QVariant colour;
    };
    // Rows in order: Home, Docs, Manual, drop zone, unnamed item, Work, placeholder, Third,
    // placeholder. Only workspace rows have a colour.
    const QList<Expected> expected{{"workspace", 0, 52, QColor(0xFF4285F4)},
                                   {"group", 1, 32, {}},
                                   {"item", 2, 32, {}},
                                   {"dropZone", 2, 10, {}},
                                   {"item", 1, 32, {}},
                                   {"workspace", 0, 52, QColor(0xFF34A853)},
                                   {"placeholder", 1, 28, {}},
                                   {"workspace", 0, 52, QColor(0xFFFBBC04)},
                                   {"placeholder", 1, 28, {}}};
    QCOMPARE(f.rows()->rowCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QModelIndex index = f.rows()->index(i);
        QCOMPARE(index.data(TreeRowsModel::KindRole).toString(), QString::fromLatin1(expected[i].kind));
        QCOMPARE(index.data(TreeRowsModel::DepthRole).toInt(), expected[i].depth);
        QCOMPARE(index.data(TreeRowsModel::RowHeightRole).toInt(), expected[i].height);
        QCOMPARE(index.data(TreeRowsModel::HasWorkspaceColorRole).toBool(), expected[i].colour.isValid());
        if (expected[i].colour.isValid())
            QCOMPARE(index.data(TreeRowsModel::WorkspaceColorRole).value<QColor>(),
                     expected[i].colour.value<QColor>());
    }
    // Web icons load; a local file named by stored data does not.
    QCOMPARE(f.rows()->index(2).data(TreeRowsModel::IconSourceRole).toUrl(),
             QUrl(u"https://example.org/icon.png"_s));
    // Row 4 is the unnamed item, whose icon is a local file address.
    QVERIFY(f.rows()->index(4).data(TreeRowsModel::IconSourceRole).toUrl().isEmpty());

    // Selection and multi-selection follow the selection holder.
    SelectionNotifier *selection = f.providers.selectionNotifier();
    // Row 1 is Docs and row 0 is Home.
    selection->selectNode(f.rows()->findNode(u"group_%1"_s.arg(docs)));
    QVERIFY(f.rows()->index(1).data(TreeRowsModel::IsSelectedRole).toBool());
    QVERIFY(!f.rows()->index(0).data(TreeRowsModel::IsSelectedRole).toBool());
    // Row 2 is Manual, the only multi-selected row; row 4 stays out of the set.
    selection->toggleMultiSelect(f.rows()->findNode(u"item_%1"_s.arg(item)));
    QVERIFY(f.rows()->index(2).data(TreeRowsModel::IsMultiSelectedRole).toBool());
    QVERIFY(!f.rows()->index(4).data(TreeRowsModel::IsMultiSelectedRole).toBool());

    // A workspace's colour follows its position.
    runTask(f.db.workspaceRepo->reorder({third, home, work}));
    // After the reorder, Third is row 0 with its placeholder at row 1, and Home is row 2. Third
    // now has the colour Home had at position 0, and Home has the colour Work had at position 1.
    QTRY_COMPARE(f.rows()->index(0).data(TreeRowsModel::KeyRole).toString(), u"workspace_%1"_s.arg(third));
    QCOMPARE(f.rows()->index(0).data(TreeRowsModel::WorkspaceColorRole).value<QColor>(), QColor(0xFF4285F4));
    QCOMPARE(f.rows()->index(2).data(TreeRowsModel::WorkspaceColorRole).value<QColor>(), QColor(0xFF34A853));
}

// With no workspaces the first build has 0 rows. With two, each workspace is expanded and shows a
// placeholder, giving 4 rows.
void TreeRowsTest::builtOnceTheFirstRowsAreIn_data()
{
    QTest::addColumn<int>("workspaces");
    QTest::addColumn<int>("rows");
    QTest::addRow("empty store") << 0 << 0;
    QTest::addRow("two workspaces") << 2 << 4; // each with its placeholder
}

// The panel shows "No workspaces yet" only once `built` is true: it must not be true before the rows
// of the first build are in, and must come when that build has none.
void TreeRowsTest::builtOnceTheFirstRowsAreIn()
{
    QFETCH(int, workspaces);
    QFETCH(int, rows);
    TreeFixture f;
    for (int i = 0; i < workspaces; ++i)
        f.addWorkspace(u"W%1"_s.arg(i));
    f.start();
    QVERIFY(!f.rows()->isBuilt());
    // Records the row count each time builtChanged fires. It is connected while isBuilt is still
    // false, so the first emission cannot be missed.
    QList<int> rowsWhenBuilt;
    connect(f.rows(), &TreeRowsModel::builtChanged, f.rows(),
            [&f, &rowsWhenBuilt] { rowsWhenBuilt.append(f.rows()->rowCount()); });
    QTRY_VERIFY(f.rows()->isBuilt());
    // Exactly one emission, and it came after the rows were in, not while the model was still
    // empty.
    QCOMPARE(rowsWhenBuilt, QList<int>{rows});
    QCOMPARE(f.rows()->isEmpty(), rows == 0);

    // Later builds leave it as it is.
    QSignalSpy updated(f.rows(), &TreeRowsModel::updated);
    f.addWorkspace(u"Later"_s);
    QVERIFY(updated.wait());
    QVERIFY(f.rows()->isBuilt());
    // The later rebuild did not emit builtChanged again.
    QCOMPARE(rowsWhenBuilt.size(), 1);
}

void TreeRowsTest::expansionIsSeededOnceAndSurvivesRestarts()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 work = f.addWorkspace(u"Work"_s);
    const qint64 docs = f.addGroup(home, u"Docs"_s);
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >\nWork v\n  No groups yet"_s);
    // On first start, every workspace key is saved in tree order and no group key is saved.
    const QStringList seeded{u"workspace_%1"_s.arg(home), u"workspace_%1"_s.arg(work)};
    QCOMPARE(f.settings.expandedKeys(), seeded);

    // Everything collapsed is an empty saved set, which counts as never seeded.
    f.rows()->toggle(u"workspace_%1"_s.arg(home));
    f.rows()->toggle(u"workspace_%1"_s.arg(work));
    QCOMPARE(f.shown(), u"Home >\nWork >"_s);
    QCOMPARE(f.settings.expandedKeys(), QStringList());
    // Saves are written in the order asked: this one ends after the tree's own.
    runTask(f.settings.saveExpandedKeys(f.settings.expandedKeys()));
    SessionManager restarted;
    runTask(restarted.load());
    QCOMPARE(restarted.expandedKeys(), QStringList());
    {
        // A new model over the same notifiers but the reloaded session. The empty saved set counts
        // as never seeded, so both workspaces start expanded again.
        TreeRowsModel again(f.providers.workspacesNotifier(), f.providers.groupsNotifier(),
                            f.providers.itemsNotifier(), nullptr, &restarted);
        QSignalSpy updated(&again, &TreeRowsModel::updated);
        QVERIFY(updated.wait());
        QVERIFY(again.isExpanded(u"workspace_%1"_s.arg(home)));
        QVERIFY(again.isExpanded(u"workspace_%1"_s.arg(work)));
        // An expanded group is remembered too.
        again.toggle(u"group_%1"_s.arg(docs));
        // Saved inside the scope, before the model is destroyed.
        runTask(restarted.saveExpandedKeys(restarted.expandedKeys()));
    }
    SessionManager third;
    runTask(third.load());
    // The group key is added after the two seeded workspace keys.
    QCOMPARE(third.expandedKeys(), seeded + QStringList{u"group_%1"_s.arg(docs)});
    TreeRowsModel last(f.providers.workspacesNotifier(), f.providers.groupsNotifier(),
                       f.providers.itemsNotifier(), nullptr, &third);
    QSignalSpy updated(&last, &TreeRowsModel::updated);
    QVERIFY(updated.wait());
    QVERIFY(last.isExpanded(u"group_%1"_s.arg(docs)));
    QCOMPARE(last.rowCount(), 5); // Home, Docs, No items yet, Work, No groups yet
}

// buildCount counts full tree builds. Toggling rows and changing the selection must not add to it,
// but a store write must.
void TreeRowsTest::rebuildsKeepExpansionAndBuildOnlyForNewLists()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 docs = f.addGroup(home, u"Docs"_s);
    f.addItem(home, u"A"_s, docs);
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >"_s);
    f.rows()->toggle(u"group_%1"_s.arg(docs));
    // Home is collapsed while Docs inside it stays expanded, so only Home shows.
    f.rows()->toggle(u"workspace_%1"_s.arg(home)); // collapsed, with Docs expanded inside it
    QCOMPARE(f.shown(), u"Home >"_s);
    const int builds = f.rows()->buildCount();

    f.addItem(home, u"B"_s, docs);
    // The new item causes a rebuild even though Home is collapsed.
    QTRY_VERIFY(f.rows()->buildCount() > builds);
    f.rows()->toggle(u"workspace_%1"_s.arg(home));
    // Expanding Home shows Docs still expanded, with both items and the blank drop-zone line.
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs v\n    A\n    B\n    "_s);
    // A write may reach the rows in more than one delivery on a busy machine; count from when all have.
    QTest::qWait(200);
    const int afterInsert = f.rows()->buildCount();

    // A selection change redraws rows but builds no tree.
    f.providers.selectionNotifier()->selectNode(f.rows()->findNode(u"group_%1"_s.arg(docs)));
    QTest::qWait(50);
    QCOMPARE(f.rows()->buildCount(), afterInsert);
}

// Twenty items plus the target under one expanded workspace give 22 rows; the target is the last
// item, at row 21.
void TreeRowsTest::renamedItemIsOneDataChange()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    for (int i = 0; i < 20; ++i)
        f.addItem(home, u"Item %1"_s.arg(i));
    const qint64 target = f.addItem(home, u"Old"_s);
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rows()->rowCount(), 22, 10000);
    ModelLog log(f.rows());
    runTask(f.db.itemRepo->updateItem(target, u"New"_s));
    QTRY_COMPARE(f.rows()->index(21).data(TreeRowsModel::NameRole).toString(), u"New"_s);
    // One dataChanged for row 21 alone, not a rebuild of all the rows.
    QCOMPARE(log.changed, (QList<std::pair<int, int>>{{21, 21}}));
    QCOMPARE(log.inserts.size() + log.removals.size() + log.moves + log.resets, 0);
}

void TreeRowsTest::itemMovedBetweenGroupsIsOneMove()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 from = f.addGroup(home, u"From"_s);
    const qint64 to = f.addGroup(home, u"To"_s);
    const qint64 moved = f.addItem(home, u"Moved"_s, from);
    f.addItem(home, u"Stays"_s, from);
    f.addItem(home, u"There"_s, to);
    // Saving these keys before start makes both groups open from the first build.
    runTask(f.settings.saveExpandedKeys(
        {u"workspace_%1"_s.arg(home), u"group_%1"_s.arg(from), u"group_%1"_s.arg(to)}));
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  From v\n    Moved\n    Stays\n    \n  To v\n    There\n    "_s);
    ModelLog log(f.rows());
    runTask(f.db.itemRepo->moveTo(moved, home, to));
    QTRY_COMPARE(f.shown(), u"Home v\n  From v\n    Stays\n    \n  To v\n    There\n    Moved\n    "_s);
    // The row is moved with one rowsMoved, not removed and inserted again.
    QCOMPARE(log.moves, 1);
    QCOMPARE(log.inserts.size() + log.removals.size() + log.resets, 0);
    QVERIFY(log.changed.size() <= 1); // the moved row's group
}

// Rows before the delete: Home 0, C 1, Work 2, Docs 3 (collapsed), B 4.
void TreeRowsTest::deletedWorkspaceIsOneRemoval()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 work = f.addWorkspace(u"Work"_s);
    const qint64 docs = f.addGroup(work, u"Docs"_s);
    f.addItem(work, u"A"_s, docs);
    f.addItem(work, u"B"_s);
    f.addItem(home, u"C"_s);
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  C\nWork v\n  Docs >\n  B"_s);
    ModelLog log(f.rows());
    runTask(f.db.workspaceRepo->remove(work));
    QTRY_COMPARE(f.shown(), u"Home v\n  C"_s);
    // Work and its two visible children go in one removal of rows 2 to 4.
    QCOMPARE(log.removals, (QList<std::pair<int, int>>{{2, 4}}));
    QCOMPARE(log.inserts.size() + log.moves + log.resets, 0);
    QVERIFY(log.changed.isEmpty());
}

// Calls computeRows directly on hand-built nodes, with no store or model.
void TreeRowsTest::scheduledExpansionOfRowsThatGainChildren()
{
    // A remembered row that had no children and gains some is expanded after the frame; one that has
    // children all along keeps the flag the user left it with.
    auto node = [](TreeNodeType type, qint64 id, TreeNodeList children = {}) {
        auto n = std::make_shared<TreeNode>();
        n->type = type;
        n->id = id;
        n->name = u"n%1"_s.arg(id);
        n->workspaceId = type == TreeNodeType::workspace ? std::nullopt : std::optional<qint64>(1);
        n->children = std::move(children);
        return TreeNodePtr(n);
    };
    RowsInput first;
    first.roots = TreeNodeList{node(TreeNodeType::workspace, 1, {node(TreeNodeType::group, 2)}),
                               node(TreeNodeType::workspace, 3, {node(TreeNodeType::item, 4)})};
    first.expandedKeys = {u"workspace_1"_s, u"group_2"_s};
    first.expandedKeysLoaded = true;
    RowsUpdate before = computeRows(first);
    QVERIFY(before.scheduledExpansions.isEmpty());
    // group_2 is remembered as expanded, but it has no children yet, so its state is not expanded
    // and nothing is scheduled.
    QVERIFY(!before.states.value({quint8(TreeNodeType::group), 2}).expanded);

    // The copy keeps the expanded keys and the loaded flag; the earlier rows and states become the
    // old ones.
    RowsInput second = first;
    second.roots = TreeNodeList{
        node(TreeNodeType::workspace, 1, {node(TreeNodeType::group, 2, {node(TreeNodeType::item, 5)})}),
        node(TreeNodeType::workspace, 3, {node(TreeNodeType::item, 4)})};
    second.oldRows = before.rows;
    second.oldStates = before.states;
    RowsUpdate after = computeRows(second);
    // group_2 gained item 5, so it is scheduled for expansion after the frame, not expanded in
    // this pass.
    QCOMPARE(after.scheduledExpansions, (QList<RowKey>{{quint8(TreeNodeType::group), 2}}));
    // workspace_3 is not remembered as expanded: it stays collapsed, and nothing is seeded.
    QVERIFY(!after.states.value({quint8(TreeNodeType::workspace), 3}).expanded);
    QVERIFY(!after.seededExpandedKeys);
}

// 40 seeds: multiples of 4 use 2000 rows, the rest 30. seed % 3 chooses the kind of edit, so seed
// 12 moves a block in 2000 rows.
void TreeRowsTest::differenceReplaysToTheNewRows_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("size");
    for (int seed = 1; seed <= 40; ++seed)
        QTest::addRow("seed %d", seed) << seed << (seed % 4 == 0 ? 2000 : 30);
}

// Replaying the steps on the old rows gives the new rows, and every row whose values differ is
// reported; a single moved block is a single move.
void TreeRowsTest::differenceReplaysToTheNewRows()
{
    QFETCH(int, seed);
    QFETCH(int, size);
    QRandomGenerator random{quint32(seed)};
    // Each row is an item at the given depth whose key uses the same id as its node.
    auto rowFor = [](qint64 id, int depth) {
        auto n = std::make_shared<TreeNode>();
        n->id = id;
        n->name = u"r%1"_s.arg(id);
        return TreeRow{n, {quint8(TreeNodeType::item), id}, depth, false, -1};
    };
    TreeRows oldRows;
    for (int i = 0; i < size; ++i)
        oldRows.push_back(rowFor(i, 0));

    TreeRows newRows;
    const int kind = seed % 3;
    if (kind == 0) {
        // One block moved elsewhere.
        newRows = oldRows;
        // first < size - 5 and length is at most 5, so the block always fits. For example, size 30
        // gives first ≤ 24 and first + length ≤ 29.
        const int first = int(random.bounded(size - 5));
        const int length = 1 + int(random.bounded(5));
        TreeRows block(newRows.begin() + first, newRows.begin() + first + length);
        newRows.erase(newRows.begin() + first, newRows.begin() + first + length);
        const int to = int(random.bounded(int(newRows.size()) + 1));
        newRows.insert(newRows.begin() + to, block.begin(), block.end());
    } else {
        // Removals, insertions, a few swaps and renamed rows.
        for (const TreeRow &row : oldRows) {
            // Each old row is kept with chance 9 in 10. One kept row in 15 moves to depth 1, so
            // its data changes while its key stays the same.
            if (random.bounded(10) != 0)
                newRows.push_back(rowFor(row.key.id, random.bounded(15) == 0 ? 1 : 0));
            // New ids start at 10000 and rise with the list size, so they never clash with each
            // other or with old ids below 2000.
            if (random.bounded(12) == 0)
                newRows.push_back(rowFor(10000 + qint64(newRows.size()), 0));
        }
        // Kind 1 makes at most 2 swaps and kind 2 at most 39.
        for (int swaps = int(random.bounded(kind == 1 ? 3 : 40)); swaps > 0; --swaps)
            std::swap(newRows[random.bounded(quint32(newRows.size()))],
                      newRows[random.bounded(quint32(newRows.size()))]);
    }

    QList<RowChange> changes;
    QList<std::pair<int, int>> ranges;
    // diffRows gives up when the steps would exceed kMaxRowChanges; that result is accepted only
    // if the list it filled really is that long.
    if (!diffRows(oldRows, newRows, changes, ranges)) {
        QVERIFY(changes.size() > kMaxRowChanges);
        return;
    }
    // The steps are replayed in order. An insert copies rows from newRows at the same indexes, so
    // each step's indexes hold for the list as the earlier steps left it.
    TreeRows replay = oldRows;
    for (const RowChange &change : changes) {
        QVERIFY(change.first <= change.last);
        switch (change.kind) {
        case RowChange::Remove:
            replay.erase(replay.begin() + change.first, replay.begin() + change.last + 1);
            break;
        case RowChange::Insert:
            replay.insert(replay.begin() + change.first, newRows.begin() + change.first,
                          newRows.begin() + change.last + 1);
            break;
        case RowChange::Move:
            // A move takes rows first..last up to destination, which lies above first; rotate
            // carries out exactly that.
            QVERIFY(change.destination < change.first);
            std::rotate(replay.begin() + change.destination, replay.begin() + change.first,
                        replay.begin() + change.last + 1);
            break;
        }
    }
    QCOMPARE(replay.size(), newRows.size());
    for (size_t i = 0; i < newRows.size(); ++i) {
        QCOMPARE(replay[i].key, newRows[i].key);
        // Each reported range is an inclusive pair of new-row indexes.
        const bool reported = std::any_of(ranges.cbegin(), ranges.cend(), [i](const std::pair<int, int> &r) {
            return r.first <= int(i) && int(i) <= r.second;
        });
        if (!sameRowData(replay[i], newRows[i]))
            QVERIFY2(reported, qPrintable(u"row %1 changed unreported"_s.arg(i)));
    }
    // A single moved block is at most one move, and no change at all if it went back to its own
    // place.
    if (kind == 0)
        QVERIFY(changes.size() <= 1);
}

QTEST_MAIN(TreeRowsTest)
#include "tree_rows_test.moc"
