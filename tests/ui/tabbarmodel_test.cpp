/*
 * Tests the tab bar's model, from pure row building up to a live model over a real store. The
 * first tests feed hand-made workspaces, items and open states through resolveTabData and
 * buildTabBarRows, and check order, hiding and colours. planRowPatch is checked by applying its
 * removals, moves and insertions to strings of letters, one letter per row. The remaining tests
 * build a TabBarFixture and attach a TabBarModel to its providers, then change the store through
 * the repositories. They watch the rows through describe, RowSignals and QAbstractItemModelTester,
 * together with clicks, closing, collapsing and hover. An injected clock decides which clicks
 * count as quick.
 */
#include "state/activeworkspacenotifier.h"
#include "state/selectionnotifier.h"
#include "support/rowsignals.h"
#include "tree/treenode.h"
#include "ui/tabbar/rowpatch.h"
#include "ui/tabbar/tabbarmodel.h"
#include "ui/tabbar/tabdata.h"
#include "ui/tabbarfixture.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Only the fields the row building reads are set; the rest keep their defaults.
Workspace workspace(qint64 id, const QString &name)
{
    Workspace w;
    w.id = id;
    w.name = name;
    return w;
}

Item item(qint64 id, qint64 workspaceId, const QString &title)
{
    Item i;
    i.id = id;
    i.workspaceId = workspaceId;
    i.title = title;
    // The URL comes from the id, so each item's URL is distinct.
    i.url = QStringLiteral("https://example.org/%1").arg(id);
    return i;
}

OpenState tab(qint64 id, qint64 workspaceId, qint64 itemId, const QString &mode, qint64 sortOrder)
{
    OpenState t;
    t.id = id;
    t.workspaceId = workspaceId;
    t.itemId = itemId;
    t.mode = mode;
    t.sortOrder = sortOrder;
    return t;
}

// Runs the whole pure pipeline, with an empty set and no value as the last two arguments, as every
// pure test here does.
QList<TabBarRow> rowsOf(const QList<Workspace> &workspaces, const QList<OpenState> &tabs,
                        const QList<Item> &items)
{
    return buildTabBarRows(resolveTabData(workspaces, tabs, itemsOfTabs(tabs, items)), {}, std::nullopt);
}

// The rows as the bar shows them: "[Home]" or "[Home (3)]" for headers; tabs by title, marked ^ pinned,
// ~ preview, ! active, @ hovered.
QString describe(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i, 0);
        const auto role = [&](TabBarModel::Role r) { return model.data(at, r); };
        // A collapsed header shows its tab count, since its tabs have no rows.
        if (role(TabBarModel::KindRole).toInt() == TabBarModel::WorkspaceHeader) {
            rows.append(role(TabBarModel::CollapsedRole).toBool()
                            ? QStringLiteral("[%1 (%2)]")
                                  .arg(role(TabBarModel::WorkspaceNameRole).toString())
                                  .arg(role(TabBarModel::TabCountRole).toInt())
                            : QStringLiteral("[%1]").arg(role(TabBarModel::WorkspaceNameRole).toString()));
            continue;
        }
        QString text = role(TabBarModel::TitleRole).toString();
        if (role(TabBarModel::PinnedRole).toBool())
            text.prepend(u'^');
        // Prefixes stack outward, so a pinned preview titled t reads "~^t", and an active hovered
        // tab reads "t!@".
        if (role(TabBarModel::PreviewRole).toBool())
            text.prepend(u'~');
        if (role(TabBarModel::ActiveRole).toBool())
            text.append(u'!');
        if (role(TabBarModel::HoveredRole).toBool())
            text.append(u'@');
        rows.append(text);
    }
    // An empty model gives an empty string.
    return rows.join(u' ');
}

// Applies a patch as a model would, with beginMoveRows' meaning of the destination.
QString applied(const RowPatch &patch, QString rows, const QString &after)
{
    // Every operation indexes the string as it stands after the operations before it, so the
    // patch's ranges have to be ordered for that.
    for (const RowPatch::Range &removal : patch.removals)
        rows.remove(removal.first, removal.count);
    for (const RowPatch::Move &move : patch.moves) {
        const QString block = rows.mid(move.from, move.count);
        rows.remove(move.from, move.count);
        // The destination counts positions before the block is lifted out, so a forward move
        // subtracts the block's length. For example, "ABCDE" with a move from 0, count 1, to 5
        // gives "BCDE" and then "BCDEA" at 5 - 1 = 4.
        rows.insert(move.to > move.from ? move.to - move.count : move.to, block);
    }
    for (const RowPatch::Range &insertion : patch.insertions)
        rows.insert(insertion.first, after.mid(insertion.first, insertion.count));
    return rows;
}

QList<QChar> keys(const QString &text)
{
    // Each character stands for one row key.
    return QList<QChar>(text.begin(), text.end());
}

QString readSettingsFile()
{
    QFile file(SessionManager::filePath());
    // An unreadable file gives an empty string, so the contains() checks fail and the polling
    // loops retry.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TabBarModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tabsSortByModeThenSortOrder_data()
    {
        QTest::addColumn<QStringList>("tabs"); // "mode sortOrder", in the holder's list order
        QTest::addColumn<QStringList>("shown");
        QTest::addRow("pinned 3000, permanent 1000, preview 0")
            << QStringList{u"preview 0"_s, u"permanent 1000"_s, u"pinned 3000"_s}
            << QStringList{u"pinned 3000"_s, u"permanent 1000"_s, u"preview 0"_s};
        QTest::addRow("sort order within a mode")
            << QStringList{u"pinned 2000"_s, u"permanent 3000"_s, u"pinned 1000"_s, u"permanent 0"_s}
            << QStringList{u"pinned 1000"_s, u"pinned 2000"_s, u"permanent 0"_s, u"permanent 3000"_s};
        // "odd" is placed between the pinned tab and the permanent one, ordered by its sort order
        // 500.
        QTest::addRow("an unknown mode ranks with permanent")
            << QStringList{u"preview 0"_s, u"odd 500"_s, u"permanent 1000"_s, u"pinned 2000"_s}
            << QStringList{u"pinned 2000"_s, u"odd 500"_s, u"permanent 1000"_s, u"preview 0"_s};
    }
    void tabsSortByModeThenSortOrder()
    {
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, shown);
        QList<OpenState> openStates;
        QList<Item> items;
        // Tab ids run from 1 and item ids from 10; each title is the whole spec, so the shown
        // order can be read back from the titles.
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            const QStringList parts = tabs[i].split(u' ');
            openStates.append(tab(i + 1, 1, i + 10, parts[0], parts[1].toLongLong()));
            items.append(item(i + 10, 1, tabs[i]));
        }
        QStringList titles;
        for (const TabBarRow &row : rowsOf({workspace(1, u"Home"_s)}, openStates, items)) {
            // Headers are skipped; only the tab order is compared.
            if (row.kind == TabBarRow::Tab)
                titles.append(row.title);
        }
        QCOMPARE(titles, shown);
    }

    void unknownWorkspacesAreHiddenAndUnknownItemsCounted()
    {
        const QList<Workspace> workspaces{workspace(1, u"Home"_s), workspace(2, u"Work"_s)};
        const QList<Item> items{item(10, 1, u"known"_s), item(30, 9, u"elsewhere"_s)};
        const QList<OpenState> tabs{tab(1, 1, 10, u"permanent"_s, 1000),
                                    tab(2, 1, 20, u"permanent"_s, 2000), // item 20 unknown
                                    tab(3, 9, 30, u"permanent"_s, 1000), // workspace 9 unknown
                                    tab(4, 2, 40, u"preview"_s, 0)};     // only an unknown item
        const TabData data = resolveTabData(workspaces, tabs, itemsOfTabs(tabs, items));
        // Workspace 9 is not in the list, so neither it nor its tabs appear.
        QCOMPARE(data.workspaceOrder, (QList<qint64>{1, 2}));
        QVERIFY(!data.tabsByWorkspace.contains(9));

        const QList<TabBarRow> rows = buildTabBarRows(data, {}, std::nullopt);
        // Home's header, item 10's tab and Work's header. Home counts two tabs, including the one
        // whose item 20 is unknown, but only item 10 gets a row. Work counts one tab and has no
        // tab row.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].workspaceName, u"Home"_s);
        QCOMPARE(rows[0].tabCount, 2);
        QCOMPARE(rows[1].itemId, 10);
        QCOMPARE(rows[2].workspaceName, u"Work"_s);
        QCOMPARE(rows[2].tabCount, 1);
    }

    void coloursFollowThePositionInTheWorkspaceList()
    {
        QList<Workspace> workspaces;
        QList<OpenState> tabs;
        QList<Item> items;
        for (qint64 position = 0; position < 14; ++position) {
            const qint64 id = 100 - position; // ids run against the list order
            workspaces.append(workspace(id, QString::number(position)));
            items.append(item(position + 1, id, u"t"_s));
            tabs.append(tab(position + 1, id, position + 1, u"permanent"_s, 1000));
        }
        QHash<QString, quint32> colourOf; // by position
        for (const TabBarRow &row : rowsOf(workspaces, tabs, items)) {
            if (row.kind == TabBarRow::WorkspaceHeader)
                colourOf.insert(row.workspaceName, row.color);
        }
        QCOMPARE(colourOf.size(), 14);
        // The colour depends on the position, not the id. Positions 0 and 8, and 5 and 13, share
        // colours, while the neighbours 4 and 5 differ.
        QCOMPARE(colourOf[u"0"_s], 0xFF4285F4u);
        QCOMPARE(colourOf[u"5"_s], 0xFFFF6D00u);
        QCOMPARE(colourOf[u"13"_s], colourOf[u"5"_s]);
        QCOMPARE(colourOf[u"8"_s], colourOf[u"0"_s]);
        QVERIFY(colourOf[u"4"_s] != colourOf[u"5"_s]);
    }

    void patchesTurnOneListIntoTheOther_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Counting ranges and moves, not rows, checks that these patches are as small as listed.
        QTest::addColumn<QString>("operations"); // removal ranges, moves, insertion ranges
        QTest::addRow("unchanged") << u"ABCD"_s << u"ABCD"_s << u"0 0 0"_s;
        QTest::addRow("insert in the middle") << u"ABCD"_s << u"ABXYCD"_s << u"0 0 1"_s;
        QTest::addRow("remove two apart") << u"ABCDE"_s << u"ACE"_s << u"2 0 0"_s;
        QTest::addRow("first row to the end") << u"ABCDE"_s << u"BCDEA"_s << u"0 1 0"_s;
        QTest::addRow("last row to the front") << u"ABCDE"_s << u"EABCD"_s << u"0 1 0"_s;
        QTest::addRow("neighbours swap") << u"ABCD"_s << u"ABDC"_s << u"0 1 0"_s;
        QTest::addRow("a block of rows travels together") << u"ABCDEFG"_s << u"ABFGCDE"_s << u"0 1 0"_s;
        QTest::addRow("reversed") << u"ABCD"_s << u"DCBA"_s << u"0 3 0"_s;
        // A and the adjacent E F are two removal ranges; among the kept rows B C D G H, only H
        // moves; X, Y and Z land apart, so they are three insertions.
        QTest::addRow("all at once") << u"ABCDEFGH"_s << u"XHBCYDGZ"_s << u"2 1 3"_s;
        QTest::addRow("from nothing") << u""_s << u"ABC"_s << u"0 0 1"_s;
        QTest::addRow("to nothing") << u"ABC"_s << u""_s << u"1 0 0"_s;
    }
    void patchesTurnOneListIntoTheOther()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, operations);
        const RowPatch patch = planRowPatch(keys(before), keys(after));
        QCOMPARE(applied(patch, before, after), after);
        QCOMPARE(QStringLiteral("%1 %2 %3")
                     .arg(patch.removals.size())
                     .arg(patch.moves.size())
                     .arg(patch.insertions.size()),
                 operations);
    }

    void patchesHoldForRandomLists()
    {
        // A fixed seed makes any failing round repeat.
        QRandomGenerator random(16);
        const QString pool = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"_s;
        for (int round = 0; round < 500; ++round) {
            auto pick = [&] {
                QString letters = pool;
                std::shuffle(letters.begin(), letters.end(), random);
                // Each list holds between 0 and 52 distinct letters, so keys never repeat within a
                // list.
                return letters.left(random.bounded(int(pool.size()) + 1));
            };
            const QString before = pick();
            const QString after = pick();
            const RowPatch patch = planRowPatch(keys(before), keys(after));
            // Only the result is checked here, not the number of operations.
            QCOMPARE(applied(patch, before, after), after);
        }
    }

    // Each change in the store reaches the rows as the smallest patch, never as a reset.
    void rowsFollowTheStoreWithSmallPatches()
    {
        TabBarFixture f;
        TabBarModel model;
        // Any inconsistent model signal or index is reported as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowSignals rows(&model);
        QSignalSpy emptyChanged(&model, &TabBarModel::emptyChanged);
        model.setProviders(&f.providers);
        // Before the store has delivered anything, the model is empty.
        QVERIFY(model.empty());

        const qint64 home = f.addWorkspace(u"Home"_s);
        const qint64 work = f.addWorkspace(u"Work"_s);
        const qint64 a = f.addItem(home, u"a"_s);
        const qint64 b = f.addItem(home, u"b"_s);
        const qint64 c = f.addItem(home, u"c"_s);
        const qint64 d = f.addItem(work, u"d"_s);
        runTask(f.database.openStateRepo->openPermanent(home, a));
        runTask(f.database.openStateRepo->openPermanent(home, b));
        // Store changes reach the model asynchronously, so each step is polled.
        QTRY_COMPARE(describe(model), u"[Home] a b"_s);
        QVERIFY(!model.empty());
        QCOMPARE(emptyChanged.count(), 1);
        // take() clears what was recorded, so each later check sees only its own step's signals.
        rows.take();

        runTask(f.database.openStateRepo->openPreview(home, c));
        QTRY_COMPARE(describe(model), u"[Home] a b ~c"_s);
        QCOMPARE(rows.take(), u"inserted 1, removed 0, moved 0, reset 0"_s);

        runTask(f.database.openStateRepo->pin(b));
        // Pinning sorts b ahead of a, which is a single move with no removal or insertion.
        QTRY_COMPARE(describe(model), u"[Home] ^b a ~c"_s);
        QCOMPARE(rows.take(), u"inserted 0, removed 0, moved 1, reset 0"_s);

        runTask(f.database.openStateRepo->openPreview(work, d));
        QTRY_COMPARE(describe(model), u"[Home] ^b a ~c [Work] ~d"_s);
        QCOMPARE(rows.inserted.count(), 1);
        QCOMPARE(rows.inserted.first().at(2).toInt() - rows.inserted.first().at(1).toInt(), 1); // two rows
        rows.take();

        runTask(f.database.itemRepo->updateItem(a, u"a2"_s));
        QTRY_COMPARE(describe(model), u"[Home] ^b a2 ~c [Work] ~d"_s);
        QCOMPARE(rows.changed.count(), 1);
        // Row 2 is a's row, after the [Home] header at 0 and ^b at 1; only that row changes.
        QCOMPARE(rows.changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(rows.take(), u"inserted 0, removed 0, moved 0, reset 0"_s);

        // Work's block moves as one, and both workspaces change colour with their position.
        const QColor homeBlue = model.data(model.index(0), TabBarModel::ColorRole).value<QColor>();
        runTask(f.database.workspaceRepo->reorder({work, home}));
        QTRY_COMPARE(describe(model), u"[Work] ~d [Home] ^b a2 ~c"_s);
        QCOMPARE(rows.take(), u"inserted 0, removed 0, moved 1, reset 0"_s);
        // The first position keeps its colour, which now belongs to Work.
        QCOMPARE(model.data(model.index(0), TabBarModel::ColorRole).value<QColor>(), homeBlue);
        QVERIFY(model.data(model.index(2), TabBarModel::ColorRole).value<QColor>() != homeBlue);

        runTask(f.database.openStateRepo->close(c));
        QTRY_COMPARE(describe(model), u"[Work] ~d [Home] ^b a2"_s);
        QCOMPARE(rows.take(), u"inserted 0, removed 1, moved 0, reset 0"_s);

        // The selection marks its tab without touching the others.
        f.providers.selectionNotifier()->setActiveItemId(a);
        // The selection is applied synchronously, so no polling is needed.
        QCOMPARE(describe(model), u"[Work] ~d [Home] ^b a2!"_s);
        QCOMPARE(rows.changed.count(), 1);
        rows.take();

        // An item without a tab changes nothing; an item opened as soon as it is made shows its title,
        // whichever list arrives first.
        runTask(f.database.itemRepo->updateItem(c, u"c2"_s));
        // Nothing is expected to change, so polling can't show it; settle waits out any pending
        // delivery before the counts are read.
        f.settle();
        QCOMPARE(rows.changed.count(), 0);
        QCOMPARE(rows.take(), u"inserted 0, removed 0, moved 0, reset 0"_s);
        const qint64 e = f.addItem(home, u"e"_s);
        runTask(f.database.openStateRepo->openPreview(home, e));
        QTRY_COMPARE(describe(model), u"[Work] ~d [Home] ^b a2! ~e"_s);
        rows.take();

        for (const qint64 id : {a, b, d, e})
            runTask(f.database.openStateRepo->close(id));
        QTRY_COMPARE(describe(model), QString());
        QVERIFY(model.empty());
        // The model became non-empty once and empty once, without a reset at any point.
        QCOMPARE(emptyChanged.count(), 2);
        QCOMPARE(rows.reset.count(), 0);
    }

    void collapsedWorkspacesAreSavedPerFormAndSurviveARestart()
    {
        TabBarFixture f;
        const qint64 home = f.addWorkspace(u"Home"_s);
        const qint64 work = f.addWorkspace(u"Work"_s);
        for (const QString &title : {u"a"_s, u"b"_s, u"c"_s})
            runTask(f.database.openStateRepo->openPermanent(home, f.addItem(home, title)));
        runTask(f.database.openStateRepo->openPermanent(work, f.addItem(work, u"w"_s)));

        TabBarModel horizontal;
        QAbstractItemModelTester tester(&horizontal, QAbstractItemModelTester::FailureReportingMode::QtTest);
        horizontal.setProviders(&f.providers);
        TabBarModel vertical; // shown before the change: keeps its own set
        vertical.setProviders(&f.providers);
        QTRY_COMPARE(describe(horizontal), u"[Home] a b c [Work] w"_s);

        horizontal.toggleCollapsed(home);
        // A collapsed header shows how many tabs it hides; the other model keeps its own set.
        QCOMPARE(describe(horizontal), u"[Home (3)] [Work] w"_s);
        QCOMPARE(describe(vertical), u"[Home] a b c [Work] w"_s);
        // The settings in memory change at once; the file is written later.
        QCOMPARE(f.settings->collapsedTabGroups(), QList<qint64>{home});
        horizontal.toggleCollapsed(work);
        QCOMPARE(describe(horizontal), u"[Home (3)] [Work (1)]"_s);
        horizontal.toggleCollapsed(home);
        QCOMPARE(describe(horizontal), u"[Home] a b c [Work (1)]"_s);
        horizontal.toggleCollapsed(home);
        // The toggles add home, add work, remove home and add home again, which leaves work before
        // home.
        const QString saved = QStringLiteral("\"collapsedTabGroups\":[%1,%2]").arg(work).arg(home);
        // The file write is asynchronous, so this is polled; on failure the file's content is
        // printed.
        QTRY_VERIFY2(readSettingsFile().contains(saved), qPrintable(readSettingsFile()));

        // After a restart, a new bar starts collapsed as saved.
        SessionManager restarted;
        runTask(restarted.load());
        // New providers over the same database, with settings loaded from the file just written.
        AppProviders providers({.database = &f.database, .sessionManager = &restarted});
        TabBarModel afterRestart;
        afterRestart.setProviders(&providers);
        QTRY_COMPARE(describe(afterRestart), u"[Home (3)] [Work (1)]"_s);
        QCOMPARE(afterRestart.collapsedWorkspaces(), (QList<qint64>{work, home}));
    }

    void clicksOnATab_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("clickTimes"); // milliseconds
        QTest::addColumn<int>("taps");
        QTest::addColumn<bool>("promoted");
        // 120 ms apart counts as one quick double click on a preview and promotes it, while 150 ms
        // and 200 ms count as two separate taps.
        QTest::addRow("preview, 120 ms apart") << u"preview"_s << QList<int>{0, 120} << 1 << true;
        QTest::addRow("preview, 200 ms apart") << u"preview"_s << QList<int>{0, 200} << 2 << false;
        QTest::addRow("preview, 150 ms apart") << u"preview"_s << QList<int>{0, 150} << 2 << false;
        // The clicks at 0 and 100 form a double click; the click at 200 then starts over as a
        // first click, so there are two taps.
        QTest::addRow("preview, a third quick click is a first")
            << u"preview"_s << QList<int>{0, 100, 200} << 2 << true;
        // A double click selects a permanent tab once and promotes nothing.
        QTest::addRow("permanent, double click") << u"permanent"_s << QList<int>{0, 100} << 1 << false;
    }
    void clicksOnATab()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, clickTimes);
        QFETCH(int, taps);
        QFETCH(bool, promoted);
        TabBarFixture f;
        f.addWorkspace(u"Home"_s);
        const qint64 work = f.addWorkspace(u"Work"_s);
        const qint64 id = f.addItem(work, u"Docs"_s, u"https://example.org/favicon.ico"_s);
        if (mode == u"preview")
            runTask(f.database.openStateRepo->openPreview(work, id));
        else
            runTask(f.database.openStateRepo->openPermanent(work, id));
        TabBarModel model;
        std::chrono::milliseconds now{0};
        // Clicks read the time from `now`, so each one's timing comes from the table and not from
        // the wall clock.
        model.setClock([&] { return now; });
        model.setProviders(&f.providers);
        // Work's header and Docs; Home has no tabs, so it has no row.
        QTRY_COMPARE(model.rowCount(), 2);

        QSignalSpy selectionChanged(f.providers.selectionNotifier(), &SelectionNotifier::changed);
        for (const int time : clickTimes) {
            now = std::chrono::milliseconds(time);
            model.click(id);
        }
        QCOMPARE(selectionChanged.count(), 2 * taps); // the active item, then the node

        // The tap selects the item as the tree would.
        QCOMPARE(f.providers.activeWorkspaceNotifier()->activeWorkspaceId(), std::optional(work));
        QCOMPARE(f.providers.selectionNotifier()->activeItemId(), std::optional(id));
        const TreeNodePtr node = f.providers.selectionNotifier()->selectedNode();
        QVERIFY(node);
        QCOMPARE(node->uniqueKey(), QStringLiteral("item_%1").arg(id));
        QCOMPARE(node->name, u"Docs"_s);
        QCOMPARE(node->url, std::optional(u"https://example.org/Docs"_s));
        QCOMPARE(node->icon, std::optional(u"https://example.org/favicon.ico"_s));
        QCOMPARE(node->workspaceId, std::optional(work));
        QCOMPARE(node->parentId, std::nullopt);
        // The selection is also saved as the last active item.
        QCOMPARE(f.settings->lastActiveItemId(), std::optional(id));

        if (promoted) {
            QTRY_COMPARE(f.tabOf(id)->mode, u"permanent"_s);
            // Promotion is sent to the extension after the store write; settle lets that happen
            // before sent() probes for it.
            f.settle();
            QCOMPARE(f.sent(),
                     QStringList{QStringLiteral(R"({"type":"promote_tab","itemId":%1,"workspaceId":%2})")
                                     .arg(id)
                                     .arg(work)});
        } else {
            f.settle();
            QCOMPARE(f.tabOf(id)->mode, mode);
            // Nothing is sent when the tab keeps its mode.
            QCOMPARE(f.sent(), QStringList());
        }
    }

    // Preview and permanent tabs close, and pinned tabs stay open whether they are active or not.
    void closingATab_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("closes");
        QTest::addRow("the active preview") << u"preview"_s << true << true;
        QTest::addRow("another permanent tab") << u"permanent"_s << false << true;
        QTest::addRow("the active pinned tab") << u"pinned"_s << true << false;
        QTest::addRow("another pinned tab") << u"pinned"_s << false << false;
    }
    void closingATab()
    {
        QFETCH(QString, mode);
        QFETCH(bool, active);
        QFETCH(bool, closes);
        TabBarFixture f;
        const qint64 home = f.addWorkspace(u"Home"_s);
        const qint64 subject = f.addItem(home, u"subject"_s);
        const qint64 other = f.addItem(home, u"other"_s);
        runTask(f.database.openStateRepo->openPermanent(home, other));
        if (mode == u"preview")
            runTask(f.database.openStateRepo->openPreview(home, subject));
        else
            runTask(f.database.openStateRepo->openPermanent(home, subject));
        if (mode == u"pinned")
            runTask(f.database.openStateRepo->pin(subject));
        TabBarModel model;
        model.setProviders(&f.providers);
        QTRY_COMPARE(model.rowCount(), 3);
        const qint64 selected = active ? subject : other;
        model.click(selected);
        QTRY_COMPARE(f.settings->lastActiveItemId(), std::optional(selected));

        model.closeTab(subject);
        SelectionNotifier *selection = f.providers.selectionNotifier();
        if (!closes) {
            // A refused close changes nothing, so there is nothing to poll for; settle waits
            // before the state is checked.
            f.settle();
            QVERIFY(f.tabOf(subject));
            QCOMPARE(f.sent(), QStringList());
            QCOMPARE(selection->activeItemId(), std::optional(selected));
            return;
        }
        QTRY_VERIFY(!f.tabOf(subject));
        QTRY_COMPARE(model.rowCount(), 2);
        // The extension is told to close exactly this tab.
        QCOMPARE(f.sent(), QStringList{QStringLiteral(R"({"type":"close_tab","itemId":%1})").arg(subject)});
        // Closing the active tab clears the selection, and the cleared value is saved as null.
        if (active) {
            QCOMPARE(selection->activeItemId(), std::nullopt);
            QVERIFY(!selection->selectedNode());
            QCOMPARE(f.settings->lastActiveItemId(), std::nullopt);
            QTRY_VERIFY(readSettingsFile().contains(u"\"lastActiveItemId\":null"_s));
        } else {
            // Closing another tab leaves the selection on the active one.
            QCOMPARE(selection->activeItemId(), std::optional(other));
            QCOMPARE(selection->selectedKey(), QStringLiteral("item_%1").arg(other));
            QCOMPARE(f.settings->lastActiveItemId(), std::optional(other));
        }
    }

    // Hover and the last click belong to the item's tab: they survive redraws and go with the tab.
    void perTabStateFollowsTheItem()
    {
        TabBarFixture f;
        const qint64 home = f.addWorkspace(u"Home"_s);
        const qint64 a = f.addItem(home, u"a"_s);
        const qint64 b = f.addItem(home, u"b"_s);
        runTask(f.database.openStateRepo->openPreview(home, a));
        runTask(f.database.openStateRepo->openPermanent(home, b));
        TabBarModel model;
        std::chrono::milliseconds now{0};
        model.setClock([&] { return now; });
        model.setProviders(&f.providers);
        QTRY_COMPARE(describe(model), u"[Home] b ~a"_s);

        model.setHovered(a, true);
        // Hover is set synchronously.
        QCOMPARE(describe(model), u"[Home] b ~a@"_s);
        runTask(f.database.openStateRepo->pin(b));
        runTask(f.database.openStateRepo->promoteToPermament(a));
        // The hover stays on a while it changes mode and row.
        QTRY_COMPARE(describe(model), u"[Home] ^b a@"_s);
        model.setHovered(a, false);
        model.setHovered(b, true);
        QCOMPARE(describe(model), u"[Home] ^b@ a"_s);

        // Collapsing takes the tabs away, and their state with them.
        SelectionNotifier *selection = f.providers.selectionNotifier();
        QSignalSpy selectionChanged(selection, &SelectionNotifier::changed);
        // The click at time 0 is a tap, and it selects a.
        model.click(a);
        model.toggleCollapsed(home);
        model.toggleCollapsed(home);
        QCOMPARE(describe(model), u"[Home] ^b a!"_s);
        now = 50ms;
        // Only 50 ms after the last click, but collapsing dropped a's click state, so this counts
        // as a first click. The two taps give the four changes.
        model.click(a); // a first click again: a tap
        QCOMPARE(selectionChanged.count(), 4);
    }
};

// No window is needed, since the model is driven only through its own methods.
QTEST_GUILESS_MAIN(TabBarModelTest)
#include "tabbarmodel_test.moc"
