/*
 * Exercises TreeDragDrop, reached through the tree state: the static positionFor mapping of a
 * pointer height within a row to a drop position, and the startDrag, dragMove, drop, endDrag
 * sequence on row keys. startDrag returns the drag label. dragMove returns the indicator text for
 * the hovered row, or an empty string when that row refuses the drag. drop and endDrag apply the
 * move and clear the drag marks and the multi-selection. Results are read through the row model's
 * roles, the shown tree text and the messages sent to the browser.
 */
#include "treefixture.h"

#include "ui/tree/treedragdrop.h"

using namespace Qt::StringLiterals;

// Dragging rows of the workspace tree: the bands of a row, what a drag carries, which rows refuse
// it, and what a drop changes in the store.
class TreeDragDropTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bands_data();
    void bands();
    void threeSelectedItemsMoveTogether();
    void itemOutsideTheSelectionMovesAlone();
    void dropZonesTakeOnlyItems();
    void dropWithoutMoveLandsAfter();
    void workspacesReorderAndTellTheBrowser();

private:
    // Ids created by fill, so each test can build row keys from them.
    struct Store {
        qint64 home, groupG, groupH, a, b, c, d, t;
    };
    // Builds Home with group G holding A, B, C, D and group H holding T, saves all three as
    // expanded, and starts the fixture; callers still wait for the rows to appear.
    static Store fill(TreeFixture &f)
    {
        Store s{};
        s.home = f.addWorkspace(u"Home"_s);
        s.groupG = f.addGroup(s.home, u"G"_s);
        s.groupH = f.addGroup(s.home, u"H"_s);
        s.a = f.addItem(s.home, u"A"_s, s.groupG);
        s.b = f.addItem(s.home, u"B"_s, s.groupG);
        s.c = f.addItem(s.home, u"C"_s, s.groupG);
        s.d = f.addItem(s.home, u"D"_s, s.groupG);
        s.t = f.addItem(s.home, u"T"_s, s.groupH);
        runTask(f.settings.saveExpandedKeys(
            {u"workspace_%1"_s.arg(s.home), u"group_%1"_s.arg(s.groupG), u"group_%1"_s.arg(s.groupH)}));
        f.start();
        return s;
    }
    // Builds a row key such as key("item", 5) giving "item_5"; a negative id gives "dropZone_-7".
    static QString key(const char *kind, qint64 id) { return u"%1_%2"_s.arg(QLatin1String(kind)).arg(id); }
};

void TreeDragDropTest::bands_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qreal>("y");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<int>("expected");
    const int group = int(TreeNodeType::group);
    const int workspace = int(TreeNodeType::workspace);
    const int item = int(TreeNodeType::item);
    const int before = int(DropPosition::before), after = int(DropPosition::after),
              inside = int(DropPosition::inside);
    // On a 32-high group the rows pin the edges of the quarters: 8.0 is still before, 8.5 and 23.5
    // are inside, and 24.0 is after.
    QTest::newRow("group, top quarter") << group << 8.0 << 32.0 << before;
    QTest::newRow("group, just inside") << group << 8.5 << 32.0 << inside;
    QTest::newRow("group, lower middle") << group << 23.5 << 32.0 << inside;
    QTest::newRow("group, bottom quarter") << group << 24.0 << 32.0 << after;
    // On a 52-high workspace, 26 is inside and 39, three quarters down, is already after.
    QTest::newRow("workspace, middle") << workspace << 26.0 << 52.0 << inside;
    QTest::newRow("workspace, bottom edge") << workspace << 39.0 << 52.0 << after;
    // An item row splits at half its height: 15.9 of 32 is before and 16.0 is after.
    QTest::newRow("item, upper half") << item << 15.9 << 32.0 << before;
    QTest::newRow("item, middle is after") << item << 16.0 << 32.0 << after;
    // A negative y, with the drag image above the row, still counts as before.
    QTest::newRow("image above the row") << item << -6.0 << 32.0 << before;
}

void TreeDragDropTest::bands()
{
    QFETCH(int, type);
    QFETCH(qreal, y);
    QFETCH(qreal, height);
    QFETCH(int, expected);
    // The enums travel through the data table as ints and are cast back here.
    QCOMPARE(int(TreeDragDrop::positionFor(TreeNodeType(type), y, height)), expected);
}

void TreeDragDropTest::threeSelectedItemsMoveTogether()
{
    TreeFixture f;
    const Store s = fill(f);
    QTRY_VERIFY(f.rows()->rowOf(key("item", s.t)) >= 0);
    SelectionNotifier *selection = f.providers.selectionNotifier();
    // Chosen out of order; they travel in tree order.
    for (qint64 id : {s.c, s.a, s.b})
        selection->toggleMultiSelect(f.rows()->findNode(key("item", id)));
    TreeDragDrop *drag = f.state->dragDrop();
    // The dragged item belongs to the multi-selection, so the label counts the whole selection.
    QCOMPARE(drag->startDrag(key("item", s.b)), u"3 items"_s);
    QVERIFY(f.rows()->index(f.rows()->rowOf(key("item", s.b))).data(TreeRowsModel::IsDraggedRole).toBool());
    // y 20 of 32 on an item is past half, so the indicator is after.
    QCOMPARE(drag->dragMove(key("item", s.t), 20, 32), u"after"_s);
    QCOMPARE(
        f.rows()->index(f.rows()->rowOf(key("item", s.t))).data(TreeRowsModel::DropIndicatorRole).toString(),
        u"after"_s);
    drag->drop(key("item", s.t));
    drag->endDrag();
    QVERIFY(selection->multiSelectedIds().isEmpty());
    QVERIFY(!f.rows()->index(f.rows()->rowOf(key("item", s.b))).data(TreeRowsModel::IsDraggedRole).toBool());
    QCOMPARE(
        f.rows()->index(f.rows()->rowOf(key("item", s.t))).data(TreeRowsModel::DropIndicatorRole).toString(),
        QString());
    // A, B and C land after T in tree order, and D stays in G.
    QTRY_COMPARE(f.shown(), u"Home v\n  G v\n    D\n    \n  H v\n    T\n    A\n    B\n    C\n    "_s);
}

void TreeDragDropTest::itemOutsideTheSelectionMovesAlone()
{
    TreeFixture f;
    const Store s = fill(f);
    QTRY_VERIFY(f.rows()->rowOf(key("item", s.t)) >= 0);
    SelectionNotifier *selection = f.providers.selectionNotifier();
    selection->toggleMultiSelect(f.rows()->findNode(key("item", s.a)));
    selection->toggleMultiSelect(f.rows()->findNode(key("item", s.b)));
    TreeDragDrop *drag = f.state->dragDrop();
    // D is outside the selection, so the label is its own name and it moves alone.
    QCOMPARE(drag->startDrag(key("item", s.d)), u"D"_s);
    // Anywhere on a group row puts the item at its end.
    QCOMPARE(drag->dragMove(key("group", s.groupH), 2, 32), u"before"_s);
    drag->drop(key("group", s.groupH));
    drag->endDrag();
    // The multi-selection is cleared even though it was not dragged.
    QVERIFY(selection->multiSelectedIds().isEmpty());
    QTRY_COMPARE(f.shown(), u"Home v\n  G v\n    A\n    B\n    C\n    \n  H v\n    T\n    D\n    "_s);
}

void TreeDragDropTest::dropZonesTakeOnlyItems()
{
    TreeFixture f;
    const Store s = fill(f);
    QTRY_VERIFY(f.rows()->rowOf(key("item", s.t)) >= 0);
    TreeDragDrop *drag = f.state->dragDrop();
    const QString zoneOfH = key("dropZone", -s.groupH);

    // A dragged group is refused by the drop zone: dragMove returns nothing and sets no indicator.
    QCOMPARE(drag->startDrag(key("group", s.groupG)), u"G"_s);
    QVERIFY(!drag->canAccept(zoneOfH));
    QCOMPARE(drag->dragMove(zoneOfH, 4, 10), QString());
    QCOMPARE(f.rows()->index(f.rows()->rowOf(zoneOfH)).data(TreeRowsModel::DropIndicatorRole).toString(),
             QString());
    // Nor may a group go into its own subtree or onto an item, nor anything onto a placeholder.
    QVERIFY(!drag->canAccept(key("item", s.a)));
    QVERIFY(!drag->canAccept(key("group", s.groupG)));
    // Dropping on the refused zone leaves the tree unchanged, as the final check shows.
    drag->drop(zoneOfH);
    drag->endDrag();

    QCOMPARE(drag->startDrag(key("item", s.a)), u"A"_s);
    // An item is accepted by the zone and lands at the end of H.
    QCOMPARE(drag->dragMove(zoneOfH, 4, 10), u"zone"_s);
    drag->drop(zoneOfH);
    drag->endDrag();
    QTRY_COMPARE(f.shown(), u"Home v\n  G v\n    B\n    C\n    D\n    \n  H v\n    T\n    A\n    "_s);
}

void TreeDragDropTest::dropWithoutMoveLandsAfter()
{
    TreeFixture f;
    const Store s = fill(f);
    QTRY_VERIFY(f.rows()->rowOf(key("item", s.t)) >= 0);
    TreeDragDrop *drag = f.state->dragDrop();
    drag->startDrag(key("item", s.d));
    // Without a dragMove the drop lands after the target, putting D right after A.
    drag->drop(key("item", s.a));
    drag->endDrag();
    QTRY_COMPARE(f.shown(), u"Home v\n  G v\n    A\n    D\n    B\n    C\n    \n  H v\n    T\n    "_s);
}

void TreeDragDropTest::workspacesReorderAndTellTheBrowser()
{
    TreeFixture f;
    const qint64 one = f.addWorkspace(u"One"_s);
    const qint64 two = f.addWorkspace(u"Two"_s);
    const qint64 three = f.addWorkspace(u"Three"_s);
    f.start();
    // Six rows: each of the three empty workspaces shows with its placeholder row.
    QTRY_COMPARE(f.rows()->rowCount(), 6);
    f.sent();
    TreeDragDrop *drag = f.state->dragDrop();
    drag->startDrag(key("workspace", one));
    // A workspace cannot be dropped on itself.
    QVERIFY(!drag->canAccept(key("workspace", one)));
    QCOMPARE(drag->dragMove(key("workspace", two), 26, 52), u"inside"_s);
    // Dropping in the middle of Two puts One after it, giving Two, One, Three.
    drag->drop(key("workspace", two));
    drag->endDrag();
    QTRY_COMPARE(f.rows()->index(0).data(TreeRowsModel::NameRole).toString(), u"Two"_s);
    // The reorder message lists the workspace ids in their new order.
    QCOMPARE(
        f.sent(),
        QStringList{
            u"{\"type\":\"reorder_tab_groups\",\"workspaceIds\":[%1,%2,%3]}"_s.arg(two).arg(one).arg(three)});
    // The colours follow the new positions.
    QCOMPARE(f.rows()->index(2).data(TreeRowsModel::WorkspaceColorRole).value<QColor>(), QColor(0xFF34A853));
}

QTEST_MAIN(TreeDragDropTest)
#include "tree_dragdrop_test.moc"
