/*
 * Tests the bridge's tab synchronisation handlers through a BridgeFixture. request_refresh resends
 * every open tab with a pause after each one. pull_tabs_response adopts tabs whose URL equals an
 * item's. sync_tabs_response matches browser groups to workspaces and tabs to items by URL prefix,
 * then answers with the mappings. tabs_reordered rewrites sort orders. Each row builds a small
 * store, delivers one message made by messageWith, then compares what the fake extension received
 * and the tab list against the row's text. The refresh pause is swapped through setRefreshPause
 * for recordPause, which also deletes an item during the first pause.
 */
#include "bridgefixture.h"

#include <QCoroSignal>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the 100 ms pause of a refresh: records each pause and what the extension had received
// by then, and deletes one item during the first pause, as a user might while a refresh runs.
struct PauseRecorder {
    FakeExtension *extension = nullptr;
    ItemRepository *items = nullptr;
    // Id of the item that recordPause removes during the first pause.
    qint64 deleteDuringFirstPause = 0;
    QList<std::chrono::milliseconds> pauses{};
    // How many texts the extension had received when each pause ended.
    QList<qsizetype> receivedAtPause{};
};

// Each pause waits until the extension holds at least one text per pause so far, which proves that
// each message arrived before its pause ended.
QCoro::Task<> recordPause(PauseRecorder *recorder, std::chrono::milliseconds duration)
{
    recorder->pauses.append(duration);
    // Everything sent before the pause arrives before anything sent after it.
    while (recorder->extension->texts().size() < recorder->pauses.size()) {
        // Each wait lasts up to ten seconds. An activity that brings no new text just loops. A
        // timeout ends the wait, and the count recorded then shows the shortfall.
        auto arriving = qCoro(recorder->extension, &FakeExtension::activity, std::chrono::seconds(10));
        const auto arrived = co_await arriving;
        if (!arrived)
            break;
    }
    recorder->receivedAtPause.append(recorder->extension->texts().size());
    // The delete happens inside the first pause, so the bridge must notice the missing item before
    // it sends that item's tab.
    if (recorder->pauses.size() == 1) {
        auto removing = recorder->items->remove(recorder->deleteDuringFirstPause);
        co_await removing;
    }
}

// Values go in unescaped, so rows use URLs without quotes or backslashes.
QString tabMapping(qint64 itemId, qint64 tabId, qint64 workspaceId, const QString &url)
{
    return uR"({"itemId":%1,"tabId":%2,"workspaceId":%3,"url":"%4"})"_s.arg(itemId)
        .arg(tabId)
        .arg(workspaceId)
        .arg(url);
}

QString groupMapping(qint64 workspaceId, qint64 groupId, const QString &name, const QString &color)
{
    return uR"({"workspaceId":%1,"groupId":%2,"workspaceName":"%3","groupColor":"%4"})"_s.arg(workspaceId)
        .arg(groupId)
        .arg(name, color);
}

// With no mappings, this yields an empty mappings array.
QString syncDone(const QStringList &mappings)
{
    return uR"({"type":"sync_tabs_done","mappings":[)"_s + mappings.join(u',') + u"]}"_s;
}

// A message with one member, left out when its text is empty.
QString messageWith(const QString &type, const char *member, const QString &value)
{
    // Otherwise the value is inserted as raw JSON, so rows can pass arrays, objects, numbers or
    // malformed members.
    if (value.isEmpty())
        return uR"({"type":"%1"})"_s.arg(type);
    return uR"({"type":"%1","%2":%3})"_s.arg(type, QString::fromLatin1(member), value);
}

} // namespace

class TabSyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refreshResendsEveryTabPaced();
    void pullAdoptsExactMatches_data();
    void pullAdoptsExactMatches();
    void syncMatchesGroupsAndTabs_data();
    void syncMatchesGroupsAndTabs();
    void tabsReorderedFollowsTheBrowser_data();
    void tabsReorderedFollowsTheBrowser();

private:
    std::unique_ptr<BridgeFixture> f;
};

void TabSyncTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"failed"_s));
    f = std::make_unique<BridgeFixture>();
}

void TabSyncTest::cleanup()
{
    f.reset();
}

void TabSyncTest::refreshResendsEveryTabPaced()
{
    QList<qint64> workspaces;
    // W0 to W8 get ids 1 to 9, which is why W2 appears as workspaceId 3 below.
    for (int i = 0; i < 9; ++i)
        workspaces.append(f->addWorkspace(u"W%1"_s.arg(i)));
    const qint64 pinned = f->addItem(workspaces[2], u"https://a.example/"_s);
    const qint64 permanent = f->addItem(workspaces[0], u"https://b.example/"_s);
    const qint64 deleted = f->addItem(workspaces[1], u"https://d.example/"_s);
    const qint64 preview = f->addItem(workspaces[8], u"https://c.example/"_s);
    runTask(f->openStates.openPermanent(workspaces[2], pinned));
    runTask(f->openStates.pin(pinned));
    runTask(f->openStates.openPermanent(workspaces[0], permanent));
    runTask(f->openStates.openPermanent(workspaces[1], deleted));
    runTask(f->openStates.openPreview(workspaces[8], preview));
    // The refresh follows this order: pinned, deleted, permanent, preview.
    runTask(f->openStates.reorderByItemIds({pinned, deleted, permanent, preview}));
    // The item moves on; its tab stays with the first workspace, whose name and colour it keeps.
    runTask(f->items.moveTo(permanent, workspaces[3]));

    const QString refresh = uR"({"type":"request_refresh"})"_s;
    PauseRecorder recorder{.extension = &f->extension, .items = &f->items, .deleteDuringFirstPause = deleted};
    f->bridge.setRefreshPause(
        [&recorder](std::chrono::milliseconds duration) { return recordPause(&recorder, duration); });
    QVERIFY(f->deliver(refresh));

    // Item 3 is deleted during the pause after item 1's tab, so it is skipped. The pinned tab is
    // still sent as open_permanent. The moved item carries its new workspace id 4, but the name
    // and colour come from W0, where its tab stays.
    const QStringList expected{
        uR"({"type":"open_permanent","url":"https://a.example/","workspaceId":3,"itemId":1,"workspaceName":"W2","groupColor":"yellow"})"_s,
        uR"({"type":"open_permanent","url":"https://b.example/","workspaceId":4,"itemId":2,"workspaceName":"W0","groupColor":"blue"})"_s,
        uR"({"type":"open_preview","url":"https://c.example/","workspaceId":9,"itemId":4,"workspaceName":"W8","groupColor":"blue"})"_s,
        uR"({"type":"refresh_done"})"_s,
    };
    QCOMPARE(f->sent(), expected);
    // One pause after each tab sent; none for the tab whose item went away.
    const QList<std::chrono::milliseconds> pauses(3, std::chrono::milliseconds(100));
    QCOMPARE(recorder.pauses, pauses);
    // 1, 2 and 3 show that each pause saw the message just sent, and that no pause follows
    // refresh_done.
    QCOMPARE(recorder.receivedAtPause, (QList<qsizetype>{1, 2, 3}));

    // With nothing open, the answer is the end mark alone.
    runTask(f->openStates.close(pinned));
    runTask(f->openStates.close(permanent));
    runTask(f->openStates.close(preview));
    QVERIFY(f->deliver(refresh));
    QCOMPARE(f->sent(), QStringList{uR"({"type":"refresh_done"})"_s});
}

void TabSyncTest::pullAdoptsExactMatches_data()
{
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<QString>("expectedTabs");
    QTest::addColumn<bool>("fails");

    // Before any message, only item 2's preview tab exists.
    const QString before = u"2 preview w1"_s;
    // The message says workspace 2, but item 1 opens in its own workspace.
    QTest::addRow("exact URL: adopted in the item's own workspace")
        << uR"([{"url":"https://x.example/page","workspaceId":2}])"_s << u"2 preview w1, 1 permanent w1"_s
        << false;
    // Pulling compares URLs exactly, unlike syncing, so a trailing slash or a letter-case
    // difference finds no item.
    QTest::addRow("a trailing slash makes another URL")
        << uR"([{"url":"https://x.example/page/","workspaceId":1}])"_s << before << false;
    QTest::addRow("letter case counts")
        << uR"([{"url":"https://X.example/page","workspaceId":1}])"_s << before << false;
    QTest::addRow("an item with a tab keeps it, preview or not")
        << uR"([{"url":"https://y.example/","workspaceId":1}])"_s << before << false;
    QTest::addRow("no such item") << uR"([{"url":"https://nothing.example/","workspaceId":1}])"_s << before
                                  << false;
    // Elements with a missing or null member are skipped without a warning; only the fourth
    // element adopts item 3 into workspace 2.
    QTest::addRow("elements without url or workspaceId skipped")
        << uR"([{"url":"https://x.example/page"},{"workspaceId":1},{"url":"https://z.example/","workspaceId":null},{"url":"https://z.example/","workspaceId":2}])"_s
        << u"2 preview w1, 3 permanent w2"_s << false;
    QTest::addRow("tabs missing") << QString() << before << false;
    // A failure stops at the bad element, but the adoption before it stays and the element after
    // it is never read.
    QTest::addRow("an element that is not an object stops the rest")
        << uR"([{"url":"https://z.example/","workspaceId":2},5,{"url":"https://x.example/page","workspaceId":1}])"_s
        << u"2 preview w1, 3 permanent w2"_s << true;
    QTest::addRow("url as a number stops the rest")
        << uR"([{"url":1,"workspaceId":1},{"url":"https://z.example/","workspaceId":2}])"_s << before << true;
    QTest::addRow("workspaceId with a fraction")
        << uR"([{"url":"https://x.example/page","workspaceId":1.5}])"_s << before << true;
    QTest::addRow("tabs not an array")
        << uR"({"url":"https://x.example/page","workspaceId":1})"_s << before << true;
}

void TabSyncTest::pullAdoptsExactMatches()
{
    QFETCH(QString, tabs);
    QFETCH(QString, expectedTabs);
    QFETCH(bool, fails);

    // One and Two get ids 1 and 2, and the items get ids 1 to 3.
    const qint64 one = f->addWorkspace(u"One"_s);
    const qint64 two = f->addWorkspace(u"Two"_s);
    QCOMPARE(f->addItem(one, u"https://x.example/page"_s), 1);
    QCOMPARE(f->addItem(one, u"https://y.example/"_s), 2);
    QCOMPARE(f->addItem(two, u"https://z.example/"_s), 3);
    runTask(f->openStates.openPreview(one, 2));

    if (fails)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^pull_tabs_response failed: .* must be "_s));
    QVERIFY(f->deliver(messageWith(u"pull_tabs_response"_s, "tabs", tabs)));
    QCOMPARE(f->tabs(), expectedTabs);
    // A pull is never answered.
    QCOMPARE(f->sent(), QStringList());
}

void TabSyncTest::syncMatchesGroupsAndTabs_data()
{
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("expectedSent");
    QTest::addColumn<QString>("expectedTabs");
    QTest::addColumn<bool>("fails");

    // front and guide are the stored URLs of items 1 and 2. work is the group mapping of workspace
    // Work (id 1) to group 10.
    const QString front = u"https://example.com/"_s;
    const QString guide = u"https://example.com/docs/guide"_s;
    const QString work = groupMapping(1, 10, u"Work"_s, u"blue"_s);
    const QString before = u"2 pinned w1"_s;
    const QString frontOpened = u"2 pinned w1, 1 permanent w1"_s;

    // "WORK" matches Work regardless of case. The tab normalizes to
    // "example.com/docs/guide/part-2", which starts with both "example.com" (11) and
    // "example.com/docs/guide" (22), so the longer item 2 wins and keeps its pinned tab. The tab
    // mappings come before the group mapping.
    QTest::addRow("other letter case; deeper page goes to the deeper item, whose pinned tab stays")
        << uR"([{"title":"WORK","groupId":10,"tabs":[{"url":"https://example.com/docs/guide/part-2","tabId":100}]}])"_s
        << syncDone({tabMapping(2, 100, 1, guide), work}) << before << false;
    QTest::addRow("another page of the site goes to the front-page item, which is opened")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://example.com/about","tabId":101}]}])"_s
        << syncDone({tabMapping(1, 101, 1, front), work}) << frontOpened << false;
    QTest::addRow("the front page itself goes to the longer item")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://example.com","tabId":102}]}])"_s
        << syncDone({tabMapping(2, 102, 1, guide), work}) << before << false;
    QTest::addRow("http, trailing slashes and letter case do not matter")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"http://EXAMPLE.com/Docs/Guide//","tabId":103}]}])"_s
        << syncDone({tabMapping(2, 103, 1, guide), work}) << before << false;
    QTest::addRow("a capital scheme is not removed")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://shop.example.com/cart","tabId":1},{"url":"HTTPS://SHOP.example.com/cart/item","tabId":2}]}])"_s
        << syncDone({tabMapping(4, 2, 1, u"HTTPS://Shop.example.com/cart"_s), work})
        << u"2 pinned w1, 4 permanent w1"_s << false;
    QTest::addRow("www, query and fragment stay")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://news.example/today","tabId":1},{"url":"http://www.news.example/today?x=1","tabId":2}]}])"_s
        << syncDone({tabMapping(5, 2, 1, u"http://www.news.example/today?x=1#top"_s), work})
        << u"2 pinned w1, 5 permanent w1"_s << false;
    // Items 8 and 9 both normalize to "dup.example", so the tie goes to item 8.
    QTest::addRow("equally long matches: the first item wins")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://dup.example/page","tabId":1}]}])"_s
        << syncDone({tabMapping(8, 1, 1, u"https://dup.example/"_s), work})
        << u"2 pinned w1, 8 permanent w1"_s << false;
    // The title is compared whole, without trimming. A group that matches no workspace yields no
    // mappings at all, not even for its tabs.
    QTest::addRow("a title with a trailing space matches nothing")
        << uR"([{"title":"Work ","groupId":10,"tabs":[{"url":"https://example.com/about","tabId":1}]}])"_s
        << syncDone({}) << before << false;
    // "home" equals both Home (2) and HOME (3) ignoring case, and the later one, 3, wins. Item 6
    // is chosen over item 7, which has the same URL, so tabs are matched only against the chosen
    // workspace's items.
    QTest::addRow("equal names after lower-casing: the later workspace wins")
        << uR"([{"title":"home","groupId":11,"tabs":[{"url":"https://home.example/x","tabId":1}]}])"_s
        << syncDone(
               {tabMapping(6, 1, 3, u"https://home.example/"_s), groupMapping(3, 11, u"HOME"_s, u"yellow"_s)})
        << u"2 pinned w1, 6 permanent w3"_s << false;
    QTest::addRow("non-ASCII letters compared without case; tabs missing")
        << uR"([{"title":"ÄRGER","groupId":12}])"_s << syncDone({groupMapping(4, 12, u"Ärger"_s, u"red"_s)})
        << before << false;
    // Without a groupId, no group mapping is sent.
    QTest::addRow("a group without groupId maps its tabs only")
        << uR"([{"title":"Work","tabs":[{"url":"https://example.com/about","tabId":5}]}])"_s
        << syncDone({tabMapping(1, 5, 1, front)}) << frontOpened << false;
    // Item 3's empty URL must not act as an empty prefix that matches every tab.
    QTest::addRow("tabs without url or tabId skipped, items without URL never match")
        << uR"([{"title":"Work","groupId":10,"tabs":[{"url":"https://example.com/a"},{"tabId":5},{"url":"","tabId":6},{"url":"https://example.com/a","tabId":null},{"url":"https://unrelated.example/","tabId":7}]}])"_s
        << syncDone({work}) << before << false;
    QTest::addRow("groups with an empty or missing title skipped")
        << uR"([{"title":"","groupId":1},{"groupId":2},{"title":null,"groupId":3}])"_s << syncDone({})
        << before << false;
    QTest::addRow("two groups naming one workspace")
        << uR"([{"title":"Work","groupId":1,"tabs":[{"url":"https://example.com/about","tabId":1}]},{"title":"work","groupId":2,"tabs":[{"url":"https://example.com/docs/guide","tabId":2}]}])"_s
        << syncDone({tabMapping(1, 1, 1, front), groupMapping(1, 1, u"Work"_s, u"blue"_s),
                     tabMapping(2, 2, 1, guide), groupMapping(1, 2, u"Work"_s, u"blue"_s)})
        << frontOpened << false;
    QTest::addRow("no groups") << u"[]"_s << syncDone({}) << before << false;
    // Without a groups member there is no sync_tabs_done at all, unlike an empty array.
    QTest::addRow("groups missing: no answer") << QString() << QString() << before << false;

    // A failing row sends no answer, but item 1, opened while the first group was handled, stays
    // opened.
    QTest::addRow("a tabId with a fraction stops the handler, work done stays")
        << uR"([{"title":"Work","groupId":1,"tabs":[{"url":"https://example.com/about","tabId":1}]},{"title":"Work","tabs":[{"url":"https://example.com/docs/guide","tabId":2.5}]}])"_s
        << QString() << frontOpened << true;
    QTest::addRow("a group that is not an object")
        << uR"([{"title":"Work","tabs":[{"url":"https://example.com/about","tabId":1}]},"Home"])"_s
        << QString() << frontOpened << true;
    QTest::addRow("a tab that is not an object")
        << uR"([{"title":"Work","tabs":[["https://example.com/about",1]]}])"_s << QString() << before << true;
    QTest::addRow("groupId as text") << uR"([{"title":"Work","groupId":"1","tabs":[]}])"_s << QString()
                                     << before << true;
    QTest::addRow("title as a number") << uR"([{"title":1}])"_s << QString() << before << true;
    QTest::addRow("tabs not an array") << uR"([{"title":"Work","tabs":{}}])"_s << QString() << before << true;
    QTest::addRow("groups not an array") << uR"("Work")"_s << QString() << before << true;
}

void TabSyncTest::syncMatchesGroupsAndTabs()
{
    QFETCH(QString, groups);
    QFETCH(QString, expectedSent);
    QFETCH(QString, expectedTabs);
    QFETCH(bool, fails);

    // Work, Home, HOME and Ärger get ids 1 to 4, and the items below get ids 1 to 9.
    const qint64 work = f->addWorkspace(u"Work"_s);
    const qint64 home = f->addWorkspace(u"Home"_s);
    const qint64 homeUpper = f->addWorkspace(u"HOME"_s);
    f->addWorkspace(u"Ärger"_s);
    QCOMPARE(f->addItem(work, u"https://example.com/"_s), 1);
    QCOMPARE(f->addItem(work, u"https://example.com/docs/guide"_s), 2);
    QCOMPARE(f->addItem(work, QString()), 3);
    QCOMPARE(f->addItem(work, u"HTTPS://Shop.example.com/cart"_s), 4);
    QCOMPARE(f->addItem(work, u"http://www.news.example/today?x=1#top"_s), 5);
    QCOMPARE(f->addItem(homeUpper, u"https://home.example/"_s), 6);
    QCOMPARE(f->addItem(home, u"https://home.example/"_s), 7);
    QCOMPARE(f->addItem(work, u"https://dup.example/"_s), 8);
    QCOMPARE(f->addItem(work, u"http://dup.example"_s), 9);
    runTask(f->openStates.openPermanent(work, 2));
    runTask(f->openStates.pin(2));

    if (fails)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^sync_tabs_response failed: .* must be "_s));
    QVERIFY(f->deliver(messageWith(u"sync_tabs_response"_s, "groups", groups)));
    // Joining with newlines means at most one message is expected, or none at all.
    QCOMPARE(f->sent().join(u'\n'), expectedSent);
    QCOMPARE(f->tabs(), expectedTabs);
}

void TabSyncTest::tabsReorderedFollowsTheBrowser_data()
{
    QTest::addColumn<QString>("itemIds");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<QString>("expectedOrders");
    QTest::addColumn<bool>("fails");

    // The three tabs, opened in turn, start with these sort orders.
    const QString before = u"1:1000 2:2000 3:3000"_s;
    // Each listed id that has a tab gets (position + 1) × 1000. Item 2 is not listed and keeps
    // 2000, the same value item 1 now has.
    QTest::addRow("two ids") << u"[3, 1]"_s << u"[3, 1]"_s << u"1:2000 2:2000 3:1000"_s << false;
    // 99 has no tab but still takes a position, so item 1, at index 2, gets 3000.
    QTest::addRow("an id without tab")
        << u"[2,99,1]"_s << u"[2, 99, 1]"_s << u"1:3000 2:1000 3:3000"_s << false;
    QStringList manyIds{u"3"_s, u"1"_s};
    for (int i = 0; i < 51; ++i)
        manyIds.append(u"99"_s);
    // There are 53 ids. The log line shows the first 50 joined with ", ", then "… (3 more)". The
    // orders match the two-id row because the 99s have no tab.
    QTest::addRow("many ids: the line shows the first 50")
        << u'[' + manyIds.join(u',') + u']'
        << u'[' + manyIds.first(50).join(u", "_s) + u", \u2026 (3 more)]"_s << u"1:2000 2:2000 3:1000"_s
        << false;
    // A single id is logged but changes nothing, so item 3 keeps 3000.
    QTest::addRow("one id: logged only") << u"[3]"_s << u"[3]"_s << before << false;
    QTest::addRow("empty") << u"[]"_s << u"[]"_s << before << false;
    QTest::addRow("missing") << QString() << u"null"_s << before << false;
    // A bad entry leaves every order untouched, even the valid 3 before it.
    QTest::addRow("an entry as text") << uR"([3, "1"])"_s << QString() << before << true;
    QTest::addRow("an entry with a fraction") << u"[3, 1.5]"_s << QString() << before << true;
    QTest::addRow("not an array") << u"3"_s << QString() << before << true;
}

void TabSyncTest::tabsReorderedFollowsTheBrowser()
{
    QFETCH(QString, itemIds);
    QFETCH(QString, expectedLog);
    QFETCH(QString, expectedOrders);
    QFETCH(bool, fails);

    const qint64 work = f->addWorkspace(u"Work"_s);
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(f->addItem(work, u"https://%1.example/"_s.arg(i)), i);
        runTask(f->openStates.openPermanent(work, i));
    }

    // Announcing the exact debug line also fails the row if that line is never logged.
    if (!expectedLog.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(u"[Bridge] tabs_reordered: "_s + expectedLog));
    if (fails)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^tabs_reordered failed: .* must be "_s));
    QVERIFY(f->deliver(messageWith(u"tabs_reordered"_s, "itemIds", itemIds)));

    QList<OpenState> tabs = runTask(f->openStates.getAll());
    // The order returned by getAll is not relied on; the tabs are sorted by item id before
    // printing.
    std::sort(tabs.begin(), tabs.end(),
              [](const OpenState &a, const OpenState &b) { return a.itemId < b.itemId; });
    QStringList orders;
    for (const OpenState &tab : tabs)
        orders.append(u"%1:%2"_s.arg(tab.itemId).arg(tab.sortOrder));
    QCOMPARE(orders.join(u' '), expectedOrders);
    QCOMPARE(f->sent(), QStringList());
}

QTEST_GUILESS_MAIN(TabSyncTest)
#include "tabsync_test.moc"
