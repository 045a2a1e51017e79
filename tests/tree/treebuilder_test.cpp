/*
 * Tests buildTreeRoots, which turns flat workspace, group and item records into a tree of nodes.
 * Each result is rendered as an indented text outline and compared line by line with the expected
 * outlines in a data table. Other tests check three more things: two builds from equal input
 * compare equal under sameTrees yet share no nodes; a 40,000-level group chain can be built,
 * searched, compared and partly released; and uniqueKey and toString follow the type_id and
 * TreeNodeType.name forms. The helpers at the top fill only the record fields the builder reads,
 * so each row states just ids, parents, names and icons.
 */
#include "tree/treebuilder.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The three record lists of one data row, bundled so that a single QTest column can carry them;
// Q_DECLARE_METATYPE below registers the type for that column.
struct Records {
    QList<Workspace> workspaces;
    QList<Group> groups;
    QList<Item> items;
};

// Builds a Workspace; leaving out the icon stores nullopt, which appendOutline prints as no icon
// field at all.
Workspace workspace(qint64 id, const QString &name, std::optional<QString> icon = std::nullopt)
{
    Workspace w;
    w.id = id;
    w.name = name;
    w.icon = std::move(icon);
    return w;
}

// Builds a Group; a nullopt parent makes it top-level in its workspace, while a parent that cannot
// be reached makes it vanish, as the "missing parent" row shows.
Group group(qint64 id, qint64 workspaceId, std::optional<qint64> parent, const QString &name)
{
    Group g;
    g.id = id;
    g.workspaceId = workspaceId;
    g.parentGroupId = parent;
    g.name = name;
    return g;
}

// Builds an Item; its url is derived from its id, so every expected line can name the url, and the
// untitled row can check the fallback to it.
Item item(qint64 id, qint64 workspaceId, std::optional<qint64> groupId, const QString &title,
          std::optional<QString> icon = std::nullopt)
{
    Item i;
    i.id = id;
    i.workspaceId = workspaceId;
    i.groupId = groupId;
    i.title = title;
    // The id goes into the url, so item 7 and item 8 get distinct urls ending in 7 and 8.
    i.url = u"https://example.org/%1"_s.arg(id);
    i.icon = std::move(icon);
    return i;
}

// One line per node, indented by depth, with every field that is present.
void appendOutline(const TreeNodeList &nodes, int depth, QStringList &lines)
{
    for (const TreeNodePtr &node : nodes) {
        // Two spaces per depth level, then the key and the quoted name; for example, node group_3
        // named Inner at depth 2 starts with four spaces, then group_3 "Inner".
        QString line = QString(depth * 2, u' ') + node->uniqueKey() + u" \""_s + node->name + u'"';
        // Optional fields are added only when present and always in this order, so an expected
        // line lists exactly the fields the builder set.
        if (node->workspaceId)
            line += u" ws=%1"_s.arg(*node->workspaceId);
        if (node->parentId)
            line += u" parent=%1"_s.arg(*node->parentId);
        if (node->parentGroupId)
            line += u" parentGroup=%1"_s.arg(*node->parentGroupId);
        if (node->url)
            line += u" url=%1"_s.arg(*node->url);
        if (node->icon)
            line += u" icon=%1"_s.arg(*node->icon);
        lines.append(line);
        // Recurses once per level, which is why deepGroupChain walks its 40,000-level tree with a
        // loop and never calls outline.
        appendOutline(node->children, depth + 1, lines);
    }
}

// Flattens the roots into one string per node in depth-first pre-order, so a failing QCOMPARE
// shows which line first differs.
QStringList outline(const TreeNodeList &roots)
{
    QStringList lines;
    appendOutline(roots, 0, lines);
    return lines;
}

} // namespace

// Lets Records be used as a QTest column type and be read back by QFETCH.
Q_DECLARE_METATYPE(Records)

class TreeBuilderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builds_data();
    void builds();
    void equalInputsGiveEqualFreshTrees();
    void deepGroupChain();
    void keysAndTypeNames_data();
    void keysAndTypeNames();
};

void TreeBuilderTest::builds_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QStringList>("expected");

    // No records give no roots at all, not even the "Unknown" root that collects orphans.
    QTest::addRow("empty input") << Records{} << QStringList{};

    // A workspace with nothing in it gets one placeholder child whose id is the workspace id
    // negated: workspace 3 gives placeholder_-3.
    QTest::addRow("empty workspace") << Records{{workspace(3, u"Home"_s, u"🏠"_s)}, {}, {}}
                                     << QStringList{u"workspace_3 \"Home\" icon=🏠"_s,
                                                    u"  placeholder_-3 \"No groups yet\" ws=3"_s};

    // Items without a group sit directly under their workspace in input order; the workspace then
    // gets neither a placeholder nor a drop zone.
    QTest::addRow("items without groups")
        << Records{{workspace(1, u"Home"_s)},
                   {},
                   {item(7, 1, {}, u"Docs"_s, u"ico"_s), item(8, 1, {}, u"Mail"_s)}}
        << QStringList{u"workspace_1 \"Home\""_s,
                       u"  item_7 \"Docs\" ws=1 url=https://example.org/7 icon=ico"_s,
                       u"  item_8 \"Mail\" ws=1 url=https://example.org/8"_s};

    // An empty group gets a "No items yet" placeholder with its id negated (12 gives -12), and no
    // drop zone.
    QTest::addRow("empty group") << Records{{workspace(1, u"Home"_s)}, {group(12, 1, {}, u"Work"_s)}, {}}
                                 << QStringList{u"workspace_1 \"Home\""_s, u"  group_12 \"Work\" ws=1"_s,
                                                u"    placeholder_-12 \"No items yet\" ws=1"_s};

    // Outer holds only a subgroup, so it gets neither a placeholder nor a drop zone; Inner is
    // printed with parentGroup=, unlike items, which use parent=.
    QTest::addRow("group with only subgroups")
        << Records{{workspace(1, u"Home"_s)}, {group(2, 1, {}, u"Outer"_s), group(3, 1, 2, u"Inner"_s)}, {}}
        << QStringList{u"workspace_1 \"Home\""_s, u"  group_2 \"Outer\" ws=1"_s,
                       u"    group_3 \"Inner\" ws=1 parentGroup=2"_s,
                       u"      placeholder_-3 \"No items yet\" ws=1"_s};

    // Groups come before items at every level, whatever the input order; the drop zone is last.
    QTest::addRow("group with items")
        << Records{{workspace(1, u"Home"_s)},
                   {group(2, 1, {}, u"Outer"_s), group(3, 1, 2, u"Inner"_s)},
                   {item(10, 1, 2, u"A"_s), item(11, 1, {}, u"Top"_s), item(12, 1, 2, u"B"_s)}}
        << QStringList{u"workspace_1 \"Home\""_s,
                       u"  group_2 \"Outer\" ws=1"_s,
                       u"    group_3 \"Inner\" ws=1 parentGroup=2"_s,
                       u"      placeholder_-3 \"No items yet\" ws=1"_s,
                       u"    item_10 \"A\" ws=1 parent=2 url=https://example.org/10"_s,
                       u"    item_12 \"B\" ws=1 parent=2 url=https://example.org/12"_s,
                       u"    dropZone_-2 \"\" ws=1 parent=2"_s,
                       u"  item_11 \"Top\" ws=1 url=https://example.org/11"_s};

    // An empty title falls back to the url as the node's name, while the url field is still set.
    QTest::addRow("untitled item shows its url")
        << Records{{workspace(1, u"Home"_s)}, {}, {item(4, 1, {}, u""_s)}}
        << QStringList{u"workspace_1 \"Home\""_s,
                       u"  item_4 \"https://example.org/4\" ws=1 url=https://example.org/4"_s};

    // Orphans keep their stored workspace and group; the root holds no groups even though group 5
    // (of the lost workspace) is given.
    QTest::addRow("orphans") << Records{{workspace(2, u"B"_s), workspace(1, u"A"_s)},
                                        {group(5, 9, {}, u"Lost group"_s)},
                                        {item(20, 9, 5, u"X"_s), item(21, 1, {}, u"Kept"_s),
                                         item(22, 8, {}, u"Y"_s)}}
                             << QStringList{u"workspace_2 \"B\""_s,
                                            u"  placeholder_-2 \"No groups yet\" ws=2"_s,
                                            u"workspace_1 \"A\""_s,
                                            u"  item_21 \"Kept\" ws=1 url=https://example.org/21"_s,
                                            u"workspace_-1 \"Unknown\""_s,
                                            u"  item_20 \"X\" ws=9 parent=5 url=https://example.org/20"_s,
                                            u"  item_22 \"Y\" ws=8 url=https://example.org/22"_s};

    // Items of missing groups follow the workspace's own items, by first appearance of their group
    // id; a group of another workspace counts as missing here.
    QTest::addRow("missing group") << Records{{workspace(1, u"A"_s), workspace(2, u"B"_s)},
                                              {group(6, 1, {}, u"Real"_s), group(50, 2, {}, u"Elsewhere"_s)},
                                              {item(30, 1, 99, u"M1"_s), item(31, 1, 50, u"E1"_s),
                                               item(32, 1, {}, u"Own"_s), item(33, 1, 99, u"M2"_s),
                                               item(34, 1, 6, u"In"_s)}}
                                   << QStringList{
                                          u"workspace_1 \"A\""_s,
                                          u"  group_6 \"Real\" ws=1"_s,
                                          u"    item_34 \"In\" ws=1 parent=6 url=https://example.org/34"_s,
                                          u"    dropZone_-6 \"\" ws=1 parent=6"_s,
                                          u"  item_32 \"Own\" ws=1 url=https://example.org/32"_s,
                                          u"  item_30 \"M1\" ws=1 parent=99 url=https://example.org/30"_s,
                                          u"  item_33 \"M2\" ws=1 parent=99 url=https://example.org/33"_s,
                                          u"  item_31 \"E1\" ws=1 parent=50 url=https://example.org/31"_s,
                                          u"workspace_2 \"B\""_s,
                                          u"  group_50 \"Elsewhere\" ws=2"_s,
                                          u"    placeholder_-50 \"No items yet\" ws=2"_s};

    // Unreachable groups vanish with their items and subgroups: a missing parent, a parent in another
    // workspace, and a cycle. Their items are not moved to the top level.
    QTest::addRow("missing parent")
        << Records{{workspace(1, u"A"_s), workspace(2, u"B"_s)},
                   {group(40, 1, 77, u"Dangling"_s), group(41, 1, 40, u"Below dangling"_s),
                    group(42, 1, 43, u"Cycle a"_s), group(43, 1, 42, u"Cycle b"_s),
                    group(44, 1, 45, u"Parent elsewhere"_s), group(45, 2, {}, u"Top of B"_s)},
                   {item(60, 1, 40, u"Hidden"_s), item(61, 1, 41, u"Hidden too"_s),
                    item(62, 1, 42, u"Cyc"_s)}}
        << QStringList{u"workspace_1 \"A\""_s, u"  placeholder_-1 \"No groups yet\" ws=1"_s,
                       u"workspace_2 \"B\""_s, u"  group_45 \"Top of B\" ws=2"_s,
                       u"    placeholder_-45 \"No items yet\" ws=2"_s};
}

void TreeBuilderTest::builds()
{
    QFETCH(Records, records);
    QFETCH(QStringList, expected);

    // Any row that holds records builds the full forest in one call.
    const TreeNodeList roots = buildTreeRoots(records.workspaces, records.groups, records.items);
    // A mismatch prints both outlines, which show the whole tree shape, not just one field.
    QCOMPARE(outline(roots), expected);
}

// Two builds from the same input must agree in content but be made of new node objects, and a
// rename three levels down must show up in sameTrees.
void TreeBuilderTest::equalInputsGiveEqualFreshTrees()
{
    const QList<Workspace> workspaces{workspace(1, u"A"_s), workspace(2, u"B"_s)};
    const QList<Group> groups{group(3, 1, {}, u"G"_s), group(4, 1, 3, u"H"_s)};
    // Item 7 names workspace 9, which is not given, so both builds also contain the orphan root.
    const QList<Item> items{item(5, 1, 4, u"I"_s), item(6, 2, {}, u"J"_s), item(7, 9, {}, u"K"_s)};

    const TreeNodeList first = buildTreeRoots(workspaces, groups, items);
    const TreeNodeList second = buildTreeRoots(workspaces, groups, items);
    // sameTrees compares content; the pointer checks below show that equal content still comes
    // from nodes that are not shared.
    QVERIFY(sameTrees(first, second));
    QCOMPARE(outline(first), outline(second));
    // These compare TreeNodePtr values, so they hold only if each build allocates its own root and
    // its own first group.
    QVERIFY(first.constFirst() != second.constFirst());
    QVERIFY(first.constFirst()->children.constFirst() != second.constFirst()->children.constFirst());

    // A change deep down makes the trees differ.
    QList<Item> renamed = items;
    // Item 5 lies under group 4, which lies under group 3 in workspace 1, so sameTrees must reach
    // that depth to see the change.
    renamed[0].title = u"Other"_s;
    QVERIFY(!sameTrees(first, buildTreeRoots(workspaces, groups, renamed)));
}

// Stored groups can nest arbitrarily deep (a damaged file, a sync server): building, comparing and
// freeing such a tree must not recurse once per level.
void TreeBuilderTest::deepGroupChain()
{
    // One group per level; a builder, comparer or destructor that recursed once per level would go
    // 40,000 calls deep here.
    constexpr int depth = 40'000;
    const QList<Workspace> workspaces{workspace(1, u"W"_s)};
    QList<Group> groups;
    // Room for the chain plus the two groups that form the cycle.
    groups.reserve(depth + 2);
    for (qint64 id = 1; id <= depth; ++id)
        groups.append(group(id, 1, id == 1 ? std::nullopt : std::optional<qint64>(id - 1), u"G%1"_s.arg(id)));
    // Two groups that are each other's parent stay out of the tree.
    groups.append(group(depth + 1, 1, depth + 2, u"X"_s));
    groups.append(group(depth + 2, 1, depth + 1, u"Y"_s));
    // The only item goes into the last group of the chain, at the bottom.
    const QList<Item> items{item(1, 1, depth, u"Deep"_s)};

    const TreeNodeList roots = buildTreeRoots(workspaces, groups, items);
    // There is only the workspace root; no orphan root appears, because the item's workspace
    // exists.
    QCOMPARE(roots.size(), 1);
    const TreeNode *node = roots.constFirst().get();
    // Each level has exactly one child: the next group carries no placeholder, since it holds a
    // subgroup, and no drop zone, since it holds no item.
    for (qint64 id = 1; id <= depth; ++id) {
        QCOMPARE(node->children.size(), 1);
        node = node->children.constFirst().get();
        QCOMPARE(node->uniqueKey(), u"group_%1"_s.arg(id));
    }
    // The deepest group holds the item and then its drop zone, dropZone_-40000.
    QCOMPARE(node->children.size(), 2);
    QCOMPARE(node->children.at(0)->uniqueKey(), u"item_1"_s);
    QCOMPARE(node->children.at(1)->uniqueKey(), u"dropZone_-%1"_s.arg(depth));

    // findInTree must search the whole chain to reach the only item node, 40,001 levels below the
    // root.
    const TreeNode *deepest =
        findInTree(roots, [](const TreeNode &n) { return n.type == TreeNodeType::item; });
    QVERIFY(deepest);
    QCOMPARE(deepest->name, u"Deep"_s);
    // Neither cycle group appears anywhere in the tree.
    QVERIFY(!findInTree(roots, [](const TreeNode &n) { return n.name == u"X"_s; }));

    TreeNodeList second = buildTreeRoots(workspaces, groups, items);
    QVERIFY(sameTrees(roots, second));
    QList<Item> renamed = items;
    renamed[0].title = u"Other"_s;
    // Only the item's title differs, at the bottom of the chain, so this comparison must go
    // through every level.
    QVERIFY(!sameTrees(roots, buildTreeRoots(workspaces, groups, renamed)));

    // A subtree still held elsewhere survives the release of the tree around it.
    const TreeNodePtr middle = second.constFirst()->children.constFirst()->children.constFirst();
    // This drops the list's reference to the root; the root and group_1 are freed, while middle
    // keeps group_2 and its subtree alive.
    second.clear();
    QCOMPARE(middle->uniqueKey(), u"group_2"_s);
    // The item still hangs at the bottom of the surviving subtree.
    QVERIFY(findInTree(middle->children, [](const TreeNode &n) { return n.uniqueKey() == u"item_1"_s; }));
}

// A key is the type name, an underscore and the id, with a negative id keeping its minus sign;
// toString adds the "TreeNodeType." prefix to the type name.
void TreeBuilderTest::keysAndTypeNames_data()
{
    QTest::addColumn<TreeNodeType>("type");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    QTest::addRow("workspace") << TreeNodeType::workspace << qint64(3) << u"workspace_3"_s
                               << u"TreeNodeType.workspace"_s;
    QTest::addRow("orphan root") << TreeNodeType::workspace << qint64(-1) << u"workspace_-1"_s
                                 << u"TreeNodeType.workspace"_s;
    QTest::addRow("group") << TreeNodeType::group << qint64(12) << u"group_12"_s << u"TreeNodeType.group"_s;
    QTest::addRow("item") << TreeNodeType::item << qint64(7) << u"item_7"_s << u"TreeNodeType.item"_s;
    QTest::addRow("placeholder") << TreeNodeType::placeholder << qint64(-3) << u"placeholder_-3"_s
                                 << u"TreeNodeType.placeholder"_s;
    QTest::addRow("drop zone") << TreeNodeType::dropZone << qint64(-12) << u"dropZone_-12"_s
                               << u"TreeNodeType.dropZone"_s;
}

void TreeBuilderTest::keysAndTypeNames()
{
    QFETCH(TreeNodeType, type);
    QFETCH(qint64, id);
    QFETCH(QString, key);
    QFETCH(QString, text);

    // Only type and id are set, so these rows show that uniqueKey depends on those two fields
    // alone.
    TreeNode node;
    node.type = type;
    node.id = id;
    QCOMPARE(node.uniqueKey(), key);
    QCOMPARE(toString(type), text);
}

// No GUI application is needed, since only plain data structures are built.
QTEST_GUILESS_MAIN(TreeBuilderTest)
#include "treebuilder_test.moc"
