/*
 * Drives the workspace tree through its state object and checks what reaches the store, the
 * selection and active-workspace notifiers, and the messages sent to the browser. Each test builds
 * a TreeFixture, seeds workspaces, groups and items, calls start, and then waits with QTRY macros
 * until the rows show the seeded data before acting. Trees are compared as shown() text, where ">"
 * marks a collapsed node, "v" an expanded one, and each level adds two spaces of indent. Store
 * writes are read through takeChanges and browser messages through sent; each is called once
 * beforehand so that the later comparison sees only the step under test.
 */
#include "treefixture.h"

#include "state/activeworkspacenotifier.h"
#include "support/http/localhttpserver.h"

using namespace Qt::StringLiterals;

// What clicks, inline edits, deletes and "Open All" in the workspace tree do to the store, the
// selection and the browser extension.
class TreeActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clicksSelectExpandAndOpen();
    void clickOnAnOpenItem_data();
    void clickOnAnOpenItem();
    void itemDeletedWhileOpeningSendsNothing();
    void menusAndDeleteQuestions_data();
    void menusAndDeleteQuestions();
    void deletingAGroupGoesDeepestFirst();
    void deletingAWorkspaceClosesEveryTabBelow();
    void keysActOnTheSelectedRow();
    void addWorkspaceTrimsAndIgnoresBlanks();
    void renameWritesOnlyRealChanges();
    void addItem_data();
    void addItem();
    void cancelSuppressesTapsForHalfASecond();
    void openAllOpensDirectItemsInOrder();
};

void TreeActionsTest::clicksSelectExpandAndOpen()
{
    TreeFixture f;
    f.addWorkspace(u"One"_s);
    f.addWorkspace(u"Two"_s);
    const qint64 third = f.addWorkspace(u"Three"_s);
    const qint64 group = f.addGroup(third, u"Docs"_s);
    const qint64 a = f.addItem(third, u"A"_s, group, u"https://a.example/"_s);
    const qint64 b = f.addItem(third, u"B"_s, group);
    // Only Three is saved as expanded, so the first render shows it open, with Docs collapsed
    // beneath it and One and Two closed.
    runTask(f.settings.saveExpandedKeys({u"workspace_%1"_s.arg(third)}));
    f.start();
    QTRY_COMPARE(f.shown(), u"One >\nTwo >\nThree v\n  Docs >"_s);
    SelectionNotifier *selection = f.providers.selectionNotifier();
    ActiveWorkspaceNotifier *active = f.providers.activeWorkspaceNotifier();
    // The three workspace and group taps below are each expected to raise one focus request; the
    // later item taps are not counted.
    QSignalSpy focus(f.state.get(), &WorkspaceTreeState::focusTreeRequested);

    // A workspace or group click selects, activates and toggles; Ctrl makes no difference there.
    f.state->handlePrimaryTap(u"workspace_%1"_s.arg(third), false);
    QCOMPARE(selection->selectedKey(), u"workspace_%1"_s.arg(third));
    QCOMPARE(active->activeWorkspaceId(), third);
    // The first tap on the already expanded Three collapses it and hides Docs; the second tap
    // reopens it.
    QCOMPARE(f.shown(), u"One >\nTwo >\nThree >"_s);
    f.state->handlePrimaryTap(u"workspace_%1"_s.arg(third), false);
    f.state->handlePrimaryTap(u"group_%1"_s.arg(group), true);
    QCOMPARE(selection->selectedKey(), u"group_%1"_s.arg(group));
    // With Docs expanded, its rows are A, B and a last indented row with no text.
    QCOMPARE(f.shown(), u"One >\nTwo >\nThree v\n  Docs v\n    A\n    B\n    "_s);
    QCOMPARE(focus.size(), 3);

    // Ctrl-click on items gathers them and opens nothing.
    f.state->handlePrimaryTap(u"item_%1"_s.arg(a), true);
    f.state->handlePrimaryTap(u"item_%1"_s.arg(b), true);
    QCOMPARE(selection->multiSelectedIds(), (QSet<qint64>{a, b}));
    // Waiting for idle first means a late open message would already be in sent.
    QVERIFY(f.idle());
    QCOMPARE(f.sent(), QStringList());

    // A plain click clears the gathering, selects, activates, remembers and opens a preview.
    active->set(std::nullopt);
    f.state->handlePrimaryTap(u"item_%1"_s.arg(a), false);
    QVERIFY(selection->multiSelectedIds().isEmpty());
    QCOMPARE(selection->selectedKey(), u"item_%1"_s.arg(a));
    QCOMPARE(selection->activeItemId(), a);
    QCOMPARE(active->activeWorkspaceId(), third);
    QCOMPARE(f.settings.lastActiveItemId(), a);
    QVERIFY(f.idle());
    QCOMPARE(f.sent(),
             QStringList{u"{\"type\":\"open_preview\",\"url\":\"https://a.example/\",\"workspaceId\":%1,"
                         u"\"itemId\":%2,\"workspaceName\":\"Three\",\"groupColor\":\"yellow\"}"_s.arg(third)
                             .arg(a)});
    // The click also stores a preview open state for the item.
    const std::optional<OpenState> tab = runTask(f.db.openStateRepo->getByItemId(a));
    QVERIFY(tab);
    QCOMPARE(tab->mode, u"preview"_s);
}

// Each row gives the open state seeded for the item and the message type its click must send.
void TreeActionsTest::clickOnAnOpenItem_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("preview again") << u"preview"_s << u"open_preview"_s;
    QTest::newRow("permanent") << u"permanent"_s << u"focus_tab"_s;
    QTest::newRow("pinned") << u"pinned"_s << u"focus_tab"_s;
}

// An item open as a permanent or pinned tab is only focused (its tab touched, no tab moved).
void TreeActionsTest::clickOnAnOpenItem()
{
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 item = f.addItem(home, u"A"_s);
    // The open state is seeded straight through the repository; a pinned item is a permanent open
    // followed by pin.
    if (mode == u"preview")
        runTask(f.db.openStateRepo->openPreview(home, item));
    else
        runTask(f.db.openStateRepo->openPermanent(home, item));
    if (mode == u"pinned")
        runTask(f.db.openStateRepo->pin(item));
    const OpenState before = *runTask(f.db.openStateRepo->getByItemId(item));
    f.start();
    QTRY_COMPARE(f.rows()->rowCount(), 2);
    // The strict lastOpenedAt comparison below can only pass if the tap writes a time in a later
    // second.
    QTest::qWait(1100); // last-opened times are whole seconds
    f.state->handlePrimaryTap(u"item_%1"_s.arg(item), false);
    QVERIFY(f.idle());
    const QStringList sent = f.sent();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().startsWith(u"{\"type\":\"%1\""_s.arg(expected)), qPrintable(sent.first()));
    const OpenState after = *runTask(f.db.openStateRepo->getByItemId(item));
    // The tap never changes the stored mode, even for a preview.
    QCOMPARE(after.mode, mode);
    if (mode != u"preview") {
        QCOMPARE(sent.first(), u"{\"type\":\"focus_tab\",\"itemId\":%1}"_s.arg(item));
        // Focusing keeps the tab's sortOrder and only moves lastOpenedAt forward.
        QCOMPARE(after.sortOrder, before.sortOrder);
        QVERIFY(after.lastOpenedAt > before.lastOpenedAt);
    }
}

void TreeActionsTest::itemDeletedWhileOpeningSendsNothing()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 item = f.addItem(home, u"A"_s);
    f.start();
    QTRY_COMPARE(f.rows()->rowCount(), 2);
    // There is no idle wait between the tap and the removal, so the open is still in progress when
    // the item goes.
    f.state->handlePrimaryTap(u"item_%1"_s.arg(item), false);
    // Queued behind the click's first read: the item is gone before the preview is made.
    runTask(f.db.itemRepo->remove(item));
    QVERIFY(f.idle());
    QCOMPARE(f.sent(), QStringList());
}

// Entries are menu values joined by spaces, and an empty question means no confirmation is asked.
// The keys assume that the first workspace, group and item created get id 1, which the body makes
// Home, Docs and A.
void TreeActionsTest::menusAndDeleteQuestions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("question");
    QTest::newRow("workspace") << u"workspace_1"_s << u"add_group add_item rename divider delete"_s
                               << u"Delete \"Home\" and all its contents?"_s;
    QTest::newRow("empty group, with its placeholder")
        << u"group_1"_s << u"add_item open_all rename divider delete"_s
        << u"Delete \"Docs\" and all its contents?"_s;
    // An item menu holds only delete, so it has no divider.
    QTest::newRow("item: no divider") << u"item_1"_s << u"delete"_s << QString();
    QTest::newRow("placeholder") << u"placeholder_-1"_s << QString() << QString();
}

void TreeActionsTest::menusAndDeleteQuestions()
{
    QFETCH(QString, key);
    QFETCH(QString, entries);
    QFETCH(QString, question);
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 other = f.addWorkspace(u"Other"_s);
    f.addGroup(home, u"Docs"_s);
    f.addItem(other, u"A"_s);
    runTask(f.settings.saveExpandedKeys({u"workspace_1"_s}));
    f.start();
    // Waits until item_1 can be found, so the tree has loaded before the menus are read.
    QTRY_VERIFY(f.rows()->findNode(u"item_1"_s));
    QStringList values;
    QStringList texts;
    // Each entry is a map with a value and a display text; the divider's text is empty.
    for (const QVariant &entry : f.state->contextMenuEntries(key)) {
        values.append(entry.toMap().value(u"value"_s).toString());
        texts.append(entry.toMap().value(u"text"_s).toString());
    }
    QCOMPARE(values.join(u' '), entries);
    if (key == u"workspace_1")
        QCOMPARE(texts,
                 (QStringList{u"Add Group"_s, u"Add Item"_s, u"Rename (F2)"_s, QString(), u"Delete"_s}));

    QSignalSpy asked(f.state.get(), &WorkspaceTreeState::deleteConfirmationRequested);
    // Empties the change log so that the check after the delete request sees only what the request
    // did.
    f.takeChanges();
    f.state->runMenuAction(key, u"delete"_s);
    // Items and placeholders get no question; for them the test checks only that no confirmation
    // was asked.
    if (question.isEmpty()) {
        QCOMPARE(asked.size(), 0);
    } else {
        QCOMPARE(asked.size(), 1);
        // Argument 1 of the signal carries the question text.
        QCOMPARE(asked.first().at(1).toString(), question);
        // No answer yet: nothing is deleted.
        QCOMPARE(f.takeChanges(), QStringList());
    }
}

void TreeActionsTest::deletingAGroupGoesDeepestFirst()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 top = f.addGroup(home, u"Top"_s);
    const qint64 middle = f.addGroup(home, u"Middle"_s, top);
    const qint64 deep = f.addGroup(home, u"Deep"_s, middle);
    const qint64 side = f.addGroup(home, u"Side"_s, top);
    const qint64 kept = f.addGroup(home, u"Kept"_s);
    const qint64 a = f.addItem(home, u"A"_s, top);
    const qint64 c = f.addItem(home, u"C"_s, deep);
    const qint64 s = f.addItem(home, u"S"_s, side);
    f.addItem(home, u"K"_s, kept);
    // Only C has an open state, so the later lookup proves that deleting its ancestor group
    // removed it.
    runTask(f.db.openStateRepo->openPermanent(home, c));
    f.start();
    QTRY_VERIFY(f.rows()->findNode(u"group_%1"_s.arg(top)));
    // Selecting Top lets the test check that the selection is cleared once Top is gone.
    f.providers.selectionNotifier()->selectNode(f.rows()->findNode(u"group_%1"_s.arg(top)));
    f.takeChanges();
    f.sent();

    // confirmDelete acts at once, as it would after the user agreed to the question.
    f.state->confirmDelete(u"group_%1"_s.arg(top));
    QVERIFY(f.idle());
    // Breadth first: Top, then its children Middle and Side, then Deep; groups deleted in reverse.
    QCOMPARE(f.takeChanges(),
             (QStringList{u"delete item"_s, u"delete item"_s, u"delete item"_s, u"delete group"_s,
                          u"delete group"_s, u"delete group"_s, u"delete group"_s}));
    // A close message goes out for every deleted item, open or not (only C was open), in the same
    // breadth-first order: A from Top, S from Side, C from Deep.
    QCOMPARE(f.sent(), (QStringList{u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(a),
                                    u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(s),
                                    u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(c)}));
    // Lists the group ids the notifier still holds, so the QTRY poll below sees the store's
    // refresh.
    auto groupsLeft = [&f] {
        QList<qint64> ids;
        for (const Group &g : f.providers.groupsNotifier()->groups())
            ids.append(g.id);
        return ids;
    };
    QTRY_COMPARE(groupsLeft(), QList<qint64>{kept});
    QCOMPARE(runTask(f.db.openStateRepo->getByItemId(c)), std::nullopt);
    QVERIFY(!f.providers.selectionNotifier()->selectedNode());
    // Q_UNUSED keeps the compiler from warning that deep and middle are never read.
    Q_UNUSED(deep);
    Q_UNUSED(middle);
}

void TreeActionsTest::deletingAWorkspaceClosesEveryTabBelow()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 other = f.addWorkspace(u"Other"_s);
    const qint64 group = f.addGroup(home, u"Docs"_s);
    const qint64 sub = f.addGroup(home, u"Sub"_s, group);
    const qint64 top = f.addItem(home, u"Top"_s);
    const qint64 deep = f.addItem(home, u"Deep"_s, sub);
    f.addItem(other, u"Elsewhere"_s);
    f.start();
    // Docs and Sub stay collapsed: their items are closed all the same.
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >\n  Top\nOther v\n  Elsewhere"_s);
    f.sent();
    // The close messages are already in sent when confirmDelete returns, with no idle wait, and
    // Deep's item comes before the workspace's own Top item.
    f.state->confirmDelete(u"workspace_%1"_s.arg(home));
    QCOMPARE(f.sent(), (QStringList{u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(deep),
                                    u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(top)}));
    // The tree refresh arrives later, so it is polled.
    QTRY_COMPARE(f.shown(), u"Other v\n  Elsewhere"_s);
}

void TreeActionsTest::keysActOnTheSelectedRow()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 item = f.addItem(home, u"A"_s);
    f.start();
    QTRY_COMPARE(f.rows()->rowCount(), 2);
    QSignalSpy edits(f.state.get(), &WorkspaceTreeState::editStarted);
    QSignalSpy asked(f.state.get(), &WorkspaceTreeState::deleteConfirmationRequested);

    // Nothing selected: nothing happens.
    f.state->renameSelected();
    f.state->deleteSelected();
    QCOMPARE(edits.size() + asked.size(), 0);

    // A workspace: F2 renames it, starting from its name; Delete asks.
    f.providers.selectionNotifier()->selectNode(f.rows()->findNode(u"workspace_%1"_s.arg(home)));
    f.state->renameSelected();
    QCOMPARE(edits.size(), 1);
    // Rename mode is set on the workspace row (row 0), and its edit text starts from the current
    // name.
    QCOMPARE(f.rows()->editMode(u"workspace_%1"_s.arg(home)), TreeRowsModel::EditMode::rename);
    QCOMPARE(f.rows()->index(0).data(TreeRowsModel::EditTextRole).toString(), u"Home"_s);
    // Ends the rename before Delete is tried on the same row.
    f.state->cancelEdit(u"workspace_%1"_s.arg(home));
    f.state->deleteSelected();
    QCOMPARE(asked.size(), 1);

    // An item: F2 does nothing, Delete deletes it without asking and clears it as the active item.
    f.providers.selectionNotifier()->selectNode(f.rows()->findNode(u"item_%1"_s.arg(item)));
    // Marks the item active so the test can show that the delete clears it.
    f.providers.selectionNotifier()->setActiveItemId(item);
    f.state->renameSelected();
    // The edit count stays at 1: F2 on an item starts no edit.
    QCOMPARE(edits.size(), 1);
    f.sent();
    // The item delete asks no question and sends its close message before returning.
    f.state->deleteSelected();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(f.providers.selectionNotifier()->activeItemId(), std::nullopt);
    QCOMPARE(f.sent(), QStringList{u"{\"type\":\"close_tab\",\"itemId\":%1}"_s.arg(item)});
    // With its only item gone, Home shows the empty-workspace placeholder.
    QTRY_COMPARE(f.shown(), u"Home v\n  No groups yet"_s);
}

void TreeActionsTest::addWorkspaceTrimsAndIgnoresBlanks()
{
    TreeFixture f;
    f.start();
    QSignalSpy started(f.state.get(), &WorkspaceTreeState::addWorkspaceStarted);
    f.state->startAddWorkspace();
    QVERIFY(f.state->isAddingWorkspace());
    QCOMPARE(started.size(), 1);
    // A name made only of spaces ends adding mode without starting any store operation, so the
    // store stays empty.
    f.state->finishAddWorkspace(u"   "_s);
    QVERIFY(!f.state->isAddingWorkspace());
    QCOMPARE(f.state->runningOperations(), 0);
    QVERIFY(runTask(f.db.workspaceRepo->getAll()).isEmpty());

    f.state->startAddWorkspace();
    // The name is trimmed, so the new workspace shows as Reading.
    f.state->finishAddWorkspace(u"  Reading  "_s);
    QVERIFY(!f.state->isAddingWorkspace());
    QTRY_COMPARE(f.shown(), u"Reading v\n  No groups yet"_s);
    f.state->startAddWorkspace();
    // Cancelling ends adding mode as well.
    f.state->cancelAddWorkspace();
    QVERIFY(!f.state->isAddingWorkspace());
}

void TreeActionsTest::renameWritesOnlyRealChanges()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 group = f.addGroup(home, u"Docs"_s);
    f.start();
    QTRY_VERIFY(f.rows()->findNode(u"group_%1"_s.arg(group)));
    f.takeChanges();
    const QString key = u"group_%1"_s.arg(group);
    // The unchanged name, blank text and the same name with spaces around it each end the edit
    // without writing anything.
    for (const QString &text : {u"Docs"_s, u"   "_s, u" Docs "_s}) {
        f.state->startEdit(key, u"rename"_s);
        f.state->commitEdit(key, text);
        QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::none);
    }
    QCOMPARE(f.takeChanges(), QStringList());
    f.state->startEdit(key, u"rename"_s);
    f.state->commitEdit(key, u"  Papers "_s);
    // "  Papers " is trimmed to a real change, so exactly one group update is written.
    QCOMPARE(f.takeChanges(), QStringList{u"update group"_s});
    QTRY_COMPARE(f.shown(), u"Home v\n  Papers >"_s);
}

void TreeActionsTest::addItem_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("title");
    // The typed text is trimmed. The fetched title "<title> Page &amp; co </title>" has its entity
    // decoded and its spaces trimmed, giving "Page & co". %1 takes the server's port in every
    // column.
    QTest::newRow("with a scheme") << u"  http://127.0.0.1:%1/page "_s << u"http://127.0.0.1:%1/page"_s
                                   << u"Page & co"_s;
    // The page is only reachable over plain HTTP: the fetch fails and the URL names the item.
    QTest::newRow("without a scheme")
        << u"127.0.0.1:%1/page"_s << u"https://127.0.0.1:%1/page"_s << u"https://127.0.0.1:%1/page"_s;
}

void TreeActionsTest::addItem()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QFETCH(QString, title);
    // Serves /page over plain HTTP on a local port for the title fetch.
    LocalHttpServer http;
    QVERIFY(http.isListening());
    http.setPage(u"/page"_s, "<html><title> Page &amp; co </title></html>", "text/html; charset=utf-8");
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 group = f.addGroup(home, u"Docs"_s);
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >"_s);
    const QString key = u"group_%1"_s.arg(group);
    f.state->startEdit(key, u"addItem"_s);
    f.state->commitEdit(key, typed.arg(http.port()));
    // The field stays, disabled, while the title is fetched.
    QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::addItem);
    QVERIFY(f.rows()->isSubmitting(key));
    // Once the fetch settles, the edit field closes and stops submitting.
    QVERIFY(f.idle());
    QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::none);
    QVERIFY(!f.rows()->isSubmitting(key));
    // Exactly one item is stored in the group, with the normalised URL and the resolved title.
    const QList<Item> items = runTask(f.db.itemRepo->getByGroupId(group));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().url, url.arg(http.port()));
    QCOMPARE(items.first().title, title.arg(http.port()));
    // The collapsed group was opened to show the new item.
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs v\n    %1\n    "_s.arg(title.arg(http.port())));
}

void TreeActionsTest::cancelSuppressesTapsForHalfASecond()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 group = f.addGroup(home, u"Docs"_s);
    f.start();
    QTRY_COMPARE(f.shown(), u"Home v\n  Docs >"_s);
    // The fake clock is in milliseconds; now is captured by reference, so setClock sees each later
    // step.
    qint64 now = 10000;
    f.state->setClock([&now] { return now; });
    const QString key = u"group_%1"_s.arg(group);

    // An empty add-item field cancels like Escape.
    f.state->startEdit(key, u"addItem"_s);
    f.state->commitEdit(key, u"  "_s);
    QVERIFY(f.idle());
    QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::none);
    // 499 ms after the cancel, taps are still swallowed: the primary tap selects nothing and the
    // toggle leaves Docs collapsed.
    now += 499;
    f.state->handlePrimaryTap(key, false);
    f.state->handleToggleTap(key);
    QVERIFY(!f.providers.selectionNotifier()->selectedNode());
    QCOMPARE(f.shown(), u"Home v\n  Docs >"_s);
    // At exactly 500 ms the suppression is over, and the toggle opens Docs on its "No items yet"
    // placeholder.
    now += 1;
    f.state->handleToggleTap(key);
    QCOMPARE(f.shown(), u"Home v\n  Docs v\n    No items yet"_s);

    // A click while editing only ends the edit; losing focus does the same.
    f.state->startEdit(key, u"rename"_s);
    // The tap ends the rename but selects nothing.
    f.state->handlePrimaryTap(key, false);
    QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::none);
    QVERIFY(!f.providers.selectionNotifier()->selectedNode());
    f.state->startEdit(key, u"addGroup"_s);
    // Losing focus ends an add-group edit the same way.
    f.state->editFocusLost(key);
    QCOMPARE(f.rows()->editMode(key), TreeRowsModel::EditMode::none);
}

void TreeActionsTest::openAllOpensDirectItemsInOrder()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 group = f.addGroup(home, u"Docs"_s);
    const qint64 sub = f.addGroup(home, u"Sub"_s, group);
    const qint64 a = f.addItem(home, u"A"_s, group);
    const qint64 b = f.addItem(home, u"B"_s, group);
    // Nested sits in the subgroup Sub, so it is not a direct item of Docs and must not be opened.
    f.addItem(home, u"Nested"_s, sub);
    f.start();
    QTRY_VERIFY(f.rows()->findNode(u"item_%1"_s.arg(b)));
    f.sent();
    f.state->runMenuAction(u"group_%1"_s.arg(group), u"open_all"_s);
    QVERIFY(f.idle());
    QStringList tabs;
    for (const OpenState &tab : runTask(f.db.openStateRepo->getAll()))
        tabs.append(u"%1 %2"_s.arg(tab.itemId).arg(tab.mode));
    // Only A and B get open states, both permanent, in the order they were added.
    QCOMPARE(tabs, (QStringList{u"%1 permanent"_s.arg(a), u"%1 permanent"_s.arg(b)}));
    // Open All sends no browser messages here; the tabs appear only as stored open states.
    QCOMPARE(f.sent(), QStringList());
}

QTEST_MAIN(TreeActionsTest)
#include "tree_actions_test.moc"
