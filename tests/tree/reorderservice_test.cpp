/*
 * Tests ReorderService's drag-and-drop rules and moves against a real database in a temporary
 * home. Store fills the database with a fixed tree of three workspaces, their groups and items,
 * keeps every id by name, and rebuilds the sidebar tree with buildTreeRoots whenever a node or
 * outline is asked for. Tests state results as a compact outline string and check stored sort
 * orders. Data-driven tests cover canDrop, single moves, workspace reordering and moves of several
 * items. The remaining tests check failures inside a move, a dragged node captured before the tree
 * changed, a move that outlives its service, and a chain of 40 000 nested groups.
 */
#include "tree/reorderservice.h"

#include "store/appdatabase.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "tree/treebuilder.h"

#include <QHash>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

using namespace Qt::StringLiterals;

// Registers DropPosition with QMetaType so it can serve as a QTest data column.
Q_DECLARE_METATYPE(DropPosition)

namespace {

// A real store holding, in display order (names are unique):
//   W1{ G1( Sub(d) a b c ) G2(e) f }   W2{ G3() g }   W3{}
struct Store {
    // Declared first, so it is constructed before db and destroyed after it.
    TempHome home;
    AppDatabase db;
    // Each repository takes &db, which is valid because db is declared, and therefore constructed,
    // earlier.
    WorkspaceRepository workspaceRepo{&db};
    GroupRepository groupRepo{&db};
    ItemRepository itemRepo{&db};
    // Every order the service reports through its callback, in call order; empty means the
    // callback never ran.
    QList<QList<qint64>> reorderedWorkspaces;
    // Name to id for every workspace, group and item inserted through the helpers; names are
    // unique, so one map suffices.
    QHash<QString, qint64> ids;

    Store()
    {
        // Sort orders go in steps of 1000 within each parent, so display order follows insertion
        // order.
        const qint64 w1 = workspace(u"W1"_s, 1000);
        const qint64 w2 = workspace(u"W2"_s, 2000);
        workspace(u"W3"_s, 3000);
        const qint64 g1 = group(w1, {}, u"G1"_s, 1000);
        const qint64 g2 = group(w1, {}, u"G2"_s, 2000);
        // Sub and item a both have sort order 1000 inside G1; the outline shows Sub first.
        const qint64 sub = group(w1, g1, u"Sub"_s, 1000);
        const qint64 g3 = group(w2, {}, u"G3"_s, 1000);
        item(w1, g1, u"a"_s, 1000);
        item(w1, g1, u"b"_s, 2000);
        item(w1, g1, u"c"_s, 3000);
        item(w1, sub, u"d"_s, 1000);
        item(w1, g2, u"e"_s, 1000);
        item(w1, {}, u"f"_s, 1000);
        item(w2, {}, u"g"_s, 1000);
        // g3's id is still recorded in ids; the local is otherwise unused.
        Q_UNUSED(g3);
    }

    ReorderService service()
    {
        // Each call builds a new service whose callback appends the reported workspace order, so
        // tests can check both whether it was called and what it received.
        return ReorderService(workspaceRepo, groupRepo, itemRepo,
                              [this](QList<qint64> order) { reorderedWorkspaces.append(order); });
    }

    qint64 workspace(const QString &name, qint64 sortOrder)
    {
        // Stores the new id under the name and returns it in one step.
        return ids[name] = runTask(db.workspaces.insert({.name = name, .sortOrder = sortOrder}));
    }
    qint64 group(qint64 workspaceId, std::optional<qint64> parent, const QString &name, qint64 sortOrder)
    {
        return ids[name] = runTask(db.groups.insert({.workspaceId = workspaceId,
                                                     .parentGroupId = parent,
                                                     .name = name,
                                                     .sortOrder = sortOrder}));
    }
    qint64 item(qint64 workspaceId, std::optional<qint64> groupId, const QString &title, qint64 sortOrder)
    {
        return ids[title] = runTask(db.items.insert({.workspaceId = workspaceId,
                                                     .groupId = groupId,
                                                     .title = title,
                                                     .url = u"https://example.org/"_s + title,
                                                     .sortOrder = sortOrder}));
    }

    // The tree as the sidebar would show it now.
    TreeNodeList roots()
    {
        // Equal sort orders fall back to ascending id, so ties show in insertion order.
        return buildTreeRoots(runTask(db.workspaces.select({}, "sort_order ASC, id ASC")),
                              runTask(db.groups.select({}, "sort_order ASC, id ASC")),
                              runTask(db.items.select({}, "sort_order ASC, id ASC")));
    }

    // A workspace, group or item node by name, or "zone:G1" for the drop zone of G1.
    TreeNodePtr node(const QString &name)
    {
        // The tree is rebuilt from the database on every call, so the node reflects the current
        // state. An unknown name ends the whole test run through qFatal.
        const TreeNodePtr found = find(roots(), name);
        if (!found)
            qFatal("no node %s in the tree", qPrintable(name));
        return found;
    }

    TreeNodePtr find(const TreeNodeList &nodes, const QString &name)
    {
        for (const TreeNodePtr &n : nodes) {
            const bool zone = name.startsWith(u"zone:"_s);
            // mid(5) drops the "zone:" prefix, for example "zone:G2" gives "G2". The drop zone
            // whose parentId is G2's id is the match.
            if (zone && n->type == TreeNodeType::dropZone && n->parentId == ids.value(name.mid(5)))
                return n;
            // Plain names match only real workspaces, groups and items, never placeholders or drop
            // zones.
            if (!zone && n->type != TreeNodeType::placeholder && n->type != TreeNodeType::dropZone &&
                n->name == name)
                return n;
            // The search is depth-first: children are searched before the node's later siblings,
            // and the first match wins.
            if (TreeNodePtr inner = find(n->children, name))
                return inner;
        }
        return nullptr;
    }

    // "W1{G1(Sub(d) a b c) G2(e) f} W2{G3() g} W3{}": workspaces, groups and items in display order.
    QString outline() { return outlineOf(roots()); }

    static QString outlineOf(const TreeNodeList &nodes)
    {
        QStringList parts;
        for (const TreeNodePtr &n : nodes) {
            switch (n->type) {
            case TreeNodeType::workspace:
                // Workspaces print their contents in braces and groups in parentheses, so an empty
                // group shows as "G3()" and an empty workspace as "W3{}".
                parts.append(n->name + u'{' + outlineOf(n->children) + u'}');
                break;
            case TreeNodeType::group:
                parts.append(n->name + u'(' + outlineOf(n->children) + u')');
                break;
            case TreeNodeType::item:
                parts.append(n->name);
                break;
            case TreeNodeType::placeholder:
            case TreeNodeType::dropZone:
                break;
            }
        }
        return parts.join(u' ');
    }

    // The stored sort orders of the named items: "a=1000 e=2000".
    QString itemSortOrders(const QStringList &names)
    {
        QStringList parts;
        for (const QString &name : names) {
            const std::optional<Item> record = runTask(db.items.selectOne(Where::id(ids.value(name))));
            // A missing record prints as -1 instead of failing, so the comparison shows which item
            // is gone.
            parts.append(u"%1=%2"_s.arg(name).arg(record ? record->sortOrder : -1));
        }
        return parts.join(u' ');
    }

    void move(const QString &dragged, const QString &target, DropPosition position)
    {
        // The dragged node, the target and the roots are all taken from the database as it is now.
        runTask(service().moveNode(node(dragged), node(target), position, roots()));
    }
};

// The Store constructor's tree written in outline form; rows that expect no change compare against
// it.
const QString initialOutline = u"W1{G1(Sub(d) a b c) G2(e) f} W2{G3() g} W3{}"_s;

// Expected sort orders for items renumbered in list order: {a, e, b} gives "a=1000 e=2000 b=3000".
QString sortOrdersInSteps(const QStringList &names)
{
    QStringList parts;
    for (qsizetype i = 0; i < names.size(); ++i)
        parts.append(u"%1=%2"_s.arg(names[i]).arg((i + 1) * 1000));
    return parts.join(u' ');
}

} // namespace

class ReorderServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void canDropRules_data();
    void canDropRules();
    void movesOneNode_data();
    void movesOneNode();
    void reordersWorkspacesAndTellsTheBrowser_data();
    void reordersWorkspacesAndTellsTheBrowser();
    void movesSelectedItemsAsOneBlock_data();
    void movesSelectedItemsAsOneBlock();
    void failedRenumberingKeepsTheMove();
    void failedWorkspaceReorderTellsNobody();
    void staleDraggedGroupStaysOutOfItsSubtree();
    void moveOutlivesTheService();
    void rulesHoldInADeepChain();
};

void ReorderServiceTest::canDropRules_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowed");

    // Items may land on anything but themselves. Groups may land on groups and workspaces, but not
    // on items, drop zones, themselves or their own subgroups. Workspaces may land only on other
    // workspaces, and drop zones cannot be dragged.
    QTest::addRow("item on itself") << u"a"_s << u"a"_s << false;
    QTest::addRow("item on item") << u"a"_s << u"g"_s << true;
    QTest::addRow("item on group") << u"a"_s << u"G3"_s << true;
    QTest::addRow("item on workspace") << u"a"_s << u"W3"_s << true;
    QTest::addRow("item on drop zone") << u"e"_s << u"zone:G1"_s << true;
    QTest::addRow("group on itself") << u"G1"_s << u"G1"_s << false;
    QTest::addRow("group on group") << u"G2"_s << u"G1"_s << true;
    QTest::addRow("group on its parent") << u"Sub"_s << u"G1"_s << true;
    QTest::addRow("group on workspace") << u"G1"_s << u"W2"_s << true;
    QTest::addRow("group on item") << u"G1"_s << u"g"_s << false;
    QTest::addRow("group on drop zone") << u"G2"_s << u"zone:G1"_s << false;
    QTest::addRow("group on own subgroup") << u"G1"_s << u"Sub"_s << false;
    QTest::addRow("workspace on workspace") << u"W1"_s << u"W2"_s << true;
    QTest::addRow("workspace on itself") << u"W1"_s << u"W1"_s << false;
    QTest::addRow("workspace on group") << u"W2"_s << u"G1"_s << false;
    QTest::addRow("workspace on item") << u"W2"_s << u"a"_s << false;
    QTest::addRow("drop zone on group") << u"zone:G1"_s << u"G2"_s << false;
}

void ReorderServiceTest::canDropRules()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(bool, allowed);

    Store store;
    // A new Store per row, so every row judges the untouched initial tree.
    QCOMPARE(ReorderService::canDrop(*store.node(dragged), *store.node(target)), allowed);
}

void ReorderServiceTest::movesOneNode_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<DropPosition>("position");
    QTest::addColumn<QString>("expected");
    // Items whose sort orders must now be 1000, 2000, ... in this order (empty: not checked).
    QTest::addColumn<QStringList>("renumbered");

    // e leaves G2 for G1 and lands before b. All of G1's items, e among them, are then numbered
    // 1000 to 4000 in display order.
    QTest::addRow("item before item of another group")
        << u"e"_s << u"b"_s << DropPosition::before << u"W1{G1(Sub(d) a e b c) G2() f} W2{G3() g} W3{}"_s
        << QStringList{u"a"_s, u"e"_s, u"b"_s, u"c"_s};
    QTest::addRow("item after item of another workspace")
        << u"a"_s << u"g"_s << DropPosition::after << u"W1{G1(Sub(d) b c) G2(e) f} W2{G3() g a} W3{}"_s
        << QStringList{u"g"_s, u"a"_s};
    QTest::addRow("item before first of own group")
        << u"c"_s << u"a"_s << DropPosition::before << u"W1{G1(Sub(d) c a b) G2(e) f} W2{G3() g} W3{}"_s
        << QStringList{u"c"_s, u"a"_s, u"b"_s};
    QTest::addRow("item after last of own group")
        << u"a"_s << u"c"_s << DropPosition::after << u"W1{G1(Sub(d) b c a) G2(e) f} W2{G3() g} W3{}"_s
        << QStringList{u"b"_s, u"c"_s, u"a"_s};
    // Even "before" on a group puts the item inside it, after the items already there.
    QTest::addRow("item on top edge of group lands last in it")
        << u"f"_s << u"G1"_s << DropPosition::before << u"W1{G1(Sub(d) a b c f) G2(e)} W2{G3() g} W3{}"_s
        << QStringList{};
    QTest::addRow("item on empty group") << u"a"_s << u"G3"_s << DropPosition::inside
                                         << u"W1{G1(Sub(d) b c) G2(e) f} W2{G3(a) g} W3{}"_s << QStringList{};
    QTest::addRow("item on workspace lands last at top level")
        << u"a"_s << u"W2"_s << DropPosition::after << u"W1{G1(Sub(d) b c) G2(e) f} W2{G3() g a} W3{}"_s
        << QStringList{};
    QTest::addRow("item on drop zone lands last in its group")
        << u"f"_s << u"zone:G2"_s << DropPosition::inside << u"W1{G1(Sub(d) a b c) G2(e f)} W2{G3() g} W3{}"_s
        << QStringList{};
    // Dropping inside an item is not a move, so the tree stays as it was.
    QTest::addRow("item inside item does nothing")
        << u"a"_s << u"g"_s << DropPosition::inside << initialOutline << QStringList{};
    // A group dropped inside another group becomes its next sibling, not its child.
    QTest::addRow("group in middle of group row goes after it")
        << u"G3"_s << u"G1"_s << DropPosition::inside << u"W1{G1(Sub(d) a b c) G3() G2(e) f} W2{g} W3{}"_s
        << QStringList{};
    QTest::addRow("group before group") << u"G2"_s << u"G1"_s << DropPosition::before
                                        << u"W1{G2(e) G1(Sub(d) a b c) f} W2{G3() g} W3{}"_s << QStringList{};
    QTest::addRow("group beside nested group joins its level")
        << u"G3"_s << u"Sub"_s << DropPosition::after << u"W1{G1(Sub(d) G3() a b c) G2(e) f} W2{g} W3{}"_s
        << QStringList{};
    QTest::addRow("nested group out to the top level")
        << u"Sub"_s << u"G2"_s << DropPosition::after << u"W1{G1(a b c) G2(e) Sub(d) f} W2{G3() g} W3{}"_s
        << QStringList{};
    // The group's subgroup and items go with it into the new workspace.
    QTest::addRow("group inside workspace carries its items")
        << u"G1"_s << u"W3"_s << DropPosition::inside << u"W1{G2(e) f} W2{G3() g} W3{G1(Sub(d) a b c)}"_s
        << QStringList{};
    // The edges of a workspace row refuse a group, just as canDrop refuses a group on an item.
    QTest::addRow("group on top quarter of workspace stays")
        << u"G1"_s << u"W2"_s << DropPosition::before << initialOutline << QStringList{};
    QTest::addRow("group on bottom quarter of workspace stays")
        << u"G1"_s << u"W2"_s << DropPosition::after << initialOutline << QStringList{};
    QTest::addRow("group beside own subgroup stays")
        << u"G1"_s << u"Sub"_s << DropPosition::after << initialOutline << QStringList{};
    QTest::addRow("group on itself stays")
        << u"G1"_s << u"G1"_s << DropPosition::inside << initialOutline << QStringList{};
    // A workspace cannot land on a group, whatever the position.
    QTest::addRow("workspace on group stays")
        << u"W3"_s << u"G1"_s << DropPosition::before << initialOutline << QStringList{};
}

void ReorderServiceTest::movesOneNode()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(DropPosition, position);
    QFETCH(QString, expected);
    QFETCH(QStringList, renumbered);

    Store store;
    QCOMPARE(store.outline(), initialOutline);
    store.move(dragged, target, position);
    QCOMPARE(store.outline(), expected);
    if (!renumbered.isEmpty())
        QCOMPARE(store.itemSortOrders(renumbered), sortOrdersInSteps(renumbered));
    // Moving groups or items must never report a workspace order.
    QVERIFY(store.reorderedWorkspaces.isEmpty());
}

void ReorderServiceTest::reordersWorkspacesAndTellsTheBrowser_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<DropPosition>("position");
    QTest::addColumn<QStringList>("order");

    // A workspace dropped inside another one goes right after it.
    QTest::addRow("middle of row: after it")
        << u"W3"_s << u"W1"_s << DropPosition::inside << QStringList{u"W1"_s, u"W3"_s, u"W2"_s};
    QTest::addRow("before first") << u"W3"_s << u"W1"_s << DropPosition::before
                                  << QStringList{u"W3"_s, u"W1"_s, u"W2"_s};
    QTest::addRow("after last") << u"W1"_s << u"W3"_s << DropPosition::after
                                << QStringList{u"W2"_s, u"W3"_s, u"W1"_s};
}

void ReorderServiceTest::reordersWorkspacesAndTellsTheBrowser()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(DropPosition, position);
    QFETCH(QStringList, order);

    Store store;
    store.move(dragged, target, position);

    QList<qint64> expectedIds;
    QStringList shown;
    for (const QString &name : order)
        expectedIds.append(store.ids.value(name));
    for (const TreeNodePtr &root : store.roots())
        shown.append(root->name);
    QCOMPARE(shown, order);
    // The callback ran exactly once, with the workspace ids in their new display order.
    QCOMPARE(store.reorderedWorkspaces, QList<QList<qint64>>{expectedIds});
    const QList<Workspace> stored = runTask(store.workspaceRepo.getAll());
    // Whatever order getAll returns must read 1000, 2000, 3000, so every workspace was renumbered
    // in steps.
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored[i].sortOrder, (i + 1) * 1000);
}

void ReorderServiceTest::movesSelectedItemsAsOneBlock_data()
{
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<DropPosition>("position");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("renumbered");

    // Items from three parents land together after b, in drag order; G2 and W2's top level are
    // left without them.
    QTest::addRow("three after an item")
        << QStringList{u"a"_s, u"e"_s, u"g"_s} << u"b"_s << DropPosition::after
        << u"W1{G1(Sub(d) b a e g c) G2() f} W2{G3()} W3{}"_s
        << QStringList{u"b"_s, u"a"_s, u"e"_s, u"g"_s, u"c"_s};
    QTest::addRow("three before an item")
        << QStringList{u"d"_s, u"c"_s, u"f"_s} << u"g"_s << DropPosition::before
        << u"W1{G1(Sub() a b) G2(e)} W2{G3() d c f g} W3{}"_s << QStringList{u"d"_s, u"c"_s, u"f"_s, u"g"_s};
    // On a group, the whole block goes after the group's existing items, in drag order.
    QTest::addRow("onto a group, last in drag order")
        << QStringList{u"a"_s, u"e"_s, u"g"_s} << u"G1"_s << DropPosition::before
        << u"W1{G1(Sub(d) b c a e g) G2() f} W2{G3()} W3{}"_s << QStringList{};
    QTest::addRow("onto a workspace") << QStringList{u"d"_s, u"e"_s} << u"W3"_s << DropPosition::inside
                                      << u"W1{G1(Sub() a b c) G2() f} W2{G3() g} W3{d e}"_s << QStringList{};
    QTest::addRow("onto a drop zone") << QStringList{u"a"_s, u"f"_s} << u"zone:G2"_s << DropPosition::inside
                                      << u"W1{G1(Sub(d) b c) G2(e a f)} W2{G3() g} W3{}"_s << QStringList{};
    // Inside an item there is no move, for a block as for a single node.
    QTest::addRow("inside an item does nothing")
        << QStringList{u"a"_s, u"e"_s} << u"g"_s << DropPosition::inside << initialOutline << QStringList{};
    // An empty selection leaves the tree untouched.
    QTest::addRow("nothing selected")
        << QStringList{} << u"g"_s << DropPosition::after << initialOutline << QStringList{};
}

void ReorderServiceTest::movesSelectedItemsAsOneBlock()
{
    QFETCH(QStringList, dragged);
    QFETCH(QString, target);
    QFETCH(DropPosition, position);
    QFETCH(QString, expected);
    QFETCH(QStringList, renumbered);

    Store store;
    TreeNodeList nodes;
    for (const QString &name : dragged)
        nodes.append(store.node(name));
    // The dragged nodes and the roots are all taken before the move begins.
    runTask(store.service().moveMultipleItems(nodes, store.node(target), position, store.roots()));

    QCOMPARE(store.outline(), expected);
    if (!renumbered.isEmpty())
        QCOMPARE(store.itemSortOrders(renumbered), sortOrdersInSteps(renumbered));
}

void ReorderServiceTest::failedRenumberingKeepsTheMove()
{
    Store store;
    // Renumbering lowers e's sort order (4000 after the move, 1000 wanted); moving never does.
    runTask(
        store.db.execute("CREATE TRIGGER no_lowering BEFORE UPDATE OF sort_order ON items "
                         "WHEN NEW.sort_order < OLD.sort_order BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // The move is stored before renumbering starts, so the refused update surfaces as an exception
    // after e has changed groups.
    QVERIFY_THROWS_EXCEPTION(std::exception, store.move(u"e"_s, u"a"_s, DropPosition::before));
    // e stays in G1 but after c, where the move put it, instead of before a.
    QCOMPARE(store.outline(), u"W1{G1(Sub(d) a b c e) G2() f} W2{G3() g} W3{}"_s);
    // None of the renumbering remains: a, b and c keep their values and e keeps the one from the
    // move.
    QCOMPARE(store.itemSortOrders({u"a"_s, u"b"_s, u"c"_s, u"e"_s}), u"a=1000 b=2000 c=3000 e=4000"_s);
}

void ReorderServiceTest::failedWorkspaceReorderTellsNobody()
{
    Store store;
    // The trigger refuses every update of a workspace sort order.
    runTask(store.db.execute("CREATE TRIGGER no_reorder BEFORE UPDATE OF sort_order ON workspaces "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    QVERIFY_THROWS_EXCEPTION(std::exception, store.move(u"W3"_s, u"W1"_s, DropPosition::before));
    // When storing fails, the callback is never called, and the displayed order is unchanged.
    QVERIFY(store.reorderedWorkspaces.isEmpty());
    QCOMPARE(store.outline(), initialOutline);
}

void ReorderServiceTest::staleDraggedGroupStaysOutOfItsSubtree()
{
    // The payload is made when the drag starts; a subgroup that arrived since (say, from sync) is only
    // in the tree as shown at the drop.
    Store store;
    // Taken before New exists, so this node's children do not include New.
    const TreeNodePtr dragged = store.node(u"G2"_s);
    // New is inserted as a child of G2, making it part of G2's subtree in the tree shown at the
    // drop.
    store.group(store.ids.value(u"W1"_s), store.ids.value(u"G2"_s), u"New"_s, 1000);
    const QString before = store.outline();
    QCOMPARE(before, u"W1{G1(Sub(d) a b c) G2(New() e) f} W2{G3() g} W3{}"_s);

    // The target comes from the current tree while the dragged node is the old snapshot. The
    // service must still notice that New sits inside G2.
    runTask(store.service().moveNode(dragged, store.node(u"New"_s), DropPosition::after, store.roots()));
    QCOMPARE(store.outline(), before);
}

void ReorderServiceTest::moveOutlivesTheService()
{
    // The tree makes a service per drop and does not wait for the move.
    Store store;
    const TreeNodeList roots = store.roots();
    // The service is on the heap so the test can destroy it before the task has run to its end.
    auto service = std::make_unique<ReorderService>(store.service());
    QCoro::Task<> task =
        service->moveNode(store.node(u"W1"_s), store.node(u"W3"_s), DropPosition::after, roots);
    // The service is gone before runTask drives the move to completion.
    service.reset();
    runTask(std::move(task));

    // W1 moved after W3, and the callback still ran once, with no service left.
    QCOMPARE(store.outline(), u"W2{G3() g} W3{} W1{G1(Sub(d) a b c) G2(e) f}"_s);
    QCOMPARE(store.reorderedWorkspaces.size(), 1);
}

// 40 000 groups nested in one another under G2 (stored data may be that deep): the subtree and sibling
// searches walk the whole depth without recursing.
void ReorderServiceTest::rulesHoldInADeepChain()
{
    constexpr int depth = 40'000;
    Store store;
    const qint64 w1 = store.ids.value(u"W1"_s);
    // All 40 000 rows are inserted in one transaction with one prepared statement, which keeps the
    // setup fast.
    const qint64 deepest = runTask(store.db.transaction(
        [&](SQLite::Database &db) {
            SQLite::Statement insert(db,
                                     R"(INSERT INTO "groups" (workspace_id, parent_group_id, name, sort_order)
                                            VALUES (?, ?, ?, 1000))");
            qint64 parent = store.ids.value(u"G2"_s);
            for (int level = 1; level <= depth; ++level) {
                insert.bind(1, int64_t(w1));
                insert.bind(2, int64_t(parent));
                insert.bind(3, "Level " + std::to_string(level));
                insert.exec();
                // reset() lets the same statement run again with new bindings.
                insert.reset();
                // Each new group becomes the parent of the next, so the last id is the deepest
                // group, Level 40000.
                parent = db.getLastInsertRowid();
            }
            return parent;
        },
        Table::groups));
    // The only item at the bottom of the chain, and the sibling the later move must find.
    const qint64 deepItem = store.item(w1, deepest, u"deep"_s, 1000);

    const TreeNodeList roots = store.roots();
    const auto named = [&](const QString &name) {
        // findInTree returns a pointer into roots; the node is copied into a shared_ptr because
        // moveNode and canDrop take TreeNode values, not pointers into the list.
        const TreeNode *found = findInTree(roots, [&](const TreeNode &n) { return n.name == name; });
        if (!found)
            qFatal("no node %s", qPrintable(name));
        return std::make_shared<TreeNode>(*found);
    };
    const TreeNodePtr g2 = named(u"G2"_s);
    const TreeNodePtr bottom = named(u"Level %1"_s.arg(depth));
    // G2 may not go onto its deepest descendant, while the deepest group may go onto G2.
    QVERIFY(!ReorderService::canDrop(*g2, *bottom));
    QVERIFY(ReorderService::canDrop(*bottom, *g2));

    // G2 beside a group deep inside it changes nothing.
    runTask(store.service().moveNode(g2, bottom, DropPosition::after, roots));
    // G2's sort order is still 2000, so the move was refused without any write.
    QCOMPARE(runTask(store.db.groups.selectOne(Where::id(store.ids.value(u"G2"_s))))->sortOrder, 2000);

    // An item dropped beside the deepest item joins it down there, renumbered with its one sibling.
    runTask(store.service().moveNode(named(u"f"_s), named(u"deep"_s), DropPosition::before, roots));
    const std::optional<Item> f = runTask(store.db.items.selectOne(Where::id(store.ids.value(u"f"_s))));
    QVERIFY(f);
    QCOMPARE(f->groupId, std::optional<qint64>(deepest));
    // The deepest group now holds f and deep, renumbered 1000 and 2000 in display order.
    QCOMPARE(f->sortOrder, 1000);
    QCOMPARE(runTask(store.db.items.selectOne(Where::id(deepItem)))->sortOrder, 2000);
}

QTEST_GUILESS_MAIN(ReorderServiceTest)
#include "reorderservice_test.moc"
