/*
 * Drives ExtensionBridge through a BridgeFixture and checks both directions of its traffic.
 * Outbound commands must come out as exact JSON text. Inbound messages must change items, tabs and
 * callbacks exactly as each row says, or leave them alone. The connection flag must follow the
 * socket. Each row gets a fresh fixture from init, which also makes any warning containing
 * "failed" fatal unless the row expects it with ignoreMessage. Inbound rows build a known store,
 * deliver one message, then read the store back into one text so that every difference shows in a
 * single comparison.
 */
#include "bridge/connectionnotifier.h"
#include "bridgefixture.h"

#include <QRegularExpression>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

using Command = std::function<void(ExtensionBridge &)>;
// Registered so that QTest can carry lambdas in a data column; each row's lambda makes one bridge
// call.
Q_DECLARE_METATYPE(Command)

namespace {

// The title is set to a value that appears in no expected JSON, so the rows also show that
// outbound messages leave the title out.
Item sampleItem(qint64 id, qint64 workspaceId, const QString &url)
{
    Item item;
    item.id = id;
    item.workspaceId = workspaceId;
    item.url = url;
    item.title = u"ignored"_s;
    return item;
}

// What the inbound handlers can change, as one comparable text.
struct State {
    // The defaults are the store exactly as handlesInboundMessages sets it up, so a row's
    // designated initializer names only what its message changes, and a default State means
    // nothing changed.
    QString items = u"1 Alpha https://a.example/, 2 Beta https://b.example/"_s;
    QString tabs = u"1 pinned w1, 2 permanent w1"_s;
    // Filled from the tabClosed signal and from the onAddCurrentTab callback; both stay empty when
    // neither fires.
    QString closed = {};
    QString added = {};

    // All four fields go into one line, so a failing QCOMPARE prints every field at once.
    [[nodiscard]] QString text() const
    {
        return u"items: %1; tabs: %2; closed: %3; added: %4"_s.arg(items, tabs, closed, added);
    }
};

// Completes at once, which gives the test's onAddCurrentTab callback a Task to return without
// doing any asynchronous work.
QCoro::Task<> finished()
{
    co_return;
}

} // namespace

class ExtensionBridgeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sendsEachCommandAsExactJson_data();
    void sendsEachCommandAsExactJson();
    void handlesInboundMessages_data();
    void handlesInboundMessages();
    void startupCallbackAddsTheTabAsAnItem();
    void keepsOrderThroughABurst();
    void forwardsTheConnectionFlags();

private:
    // Rebuilt by init and destroyed by cleanup, so no socket or stored row carries over from one
    // data row to the next.
    std::unique_ptr<BridgeFixture> f;
};

void ExtensionBridgeTest::init()
{
    // Every failure of a handler is logged; a test that expects one says so with ignoreMessage.
    QTest::failOnWarning(QRegularExpression(u"failed"_s));
    // init runs before every data row, so each row starts from an empty store and a connected fake
    // extension.
    f = std::make_unique<BridgeFixture>();
}

void ExtensionBridgeTest::cleanup()
{
    f.reset();
}

void ExtensionBridgeTest::sendsEachCommandAsExactJson_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("expected");

    // The query and fragment must pass through verbatim in the url member.
    const Item item = sampleItem(12, 3, u"https://example.com/a?b=1#c"_s);
    QTest::addRow("open_preview") << Command([item](ExtensionBridge &b) {
        b.openPreview(item, u"Work"_s, u"yellow"_s);
    }) << uR"({"type":"open_preview","url":"https://example.com/a?b=1#c","workspaceId":3,"itemId":12,"workspaceName":"Work","groupColor":"yellow"})"_s;
    // With an empty name and no colour, workspaceName is still sent as "", while the groupColor
    // member is left out entirely.
    QTest::addRow("open_preview, workspace unknown") << Command([item](ExtensionBridge &b) {
        b.openPreview(item, QString(), std::nullopt);
    }) << uR"({"type":"open_preview","url":"https://example.com/a?b=1#c","workspaceId":3,"itemId":12,"workspaceName":""})"_s;
    // Ids beyond 2^53 must not pass through a double on their way out.
    const Item bigIds = sampleItem(9007199254740993, 9007199254740995, u"https://ä.example/\"q\""_s);
    // 9007199254740993 is 2^53+1, and the nearest double is 2^53 = 9007199254740992, so any trip
    // through a double would print ...992. The quotes in the URL and the name must come out as \",
    // while the ä stays a literal character.
    QTest::addRow("open_permanent, large ids, escaping") << Command([bigIds](ExtensionBridge &b) {
        b.openPermanent(bigIds, u"Zuhause \"1\""_s, u"pink"_s);
    }) << uR"({"type":"open_permanent","url":"https://ä.example/\"q\"","workspaceId":9007199254740995,"itemId":9007199254740993,"workspaceName":"Zuhause \"1\"","groupColor":"pink"})"_s;
    QTest::addRow("focus_tab") << Command([](ExtensionBridge &b) { b.focusTab(7); })
                               << uR"({"type":"focus_tab","itemId":7})"_s;
    QTest::addRow("close_tab") << Command([](ExtensionBridge &b) { b.closeTab(8); })
                               << uR"({"type":"close_tab","itemId":8})"_s;
    // The text goes out as typed, with no scheme added and the space kept.
    QTest::addRow("navigate_tab, URL as typed")
        << Command([](ExtensionBridge &b) { b.navigateTab(9, u"example.com/ x"_s); })
        << uR"({"type":"navigate_tab","itemId":9,"url":"example.com/ x"})"_s;
    QTest::addRow("promote_tab") << Command([](ExtensionBridge &b) { b.promoteTab(10, 4); })
                                 << uR"({"type":"promote_tab","itemId":10,"workspaceId":4})"_s;
    QTest::addRow("reorder_tab_groups") << Command([](ExtensionBridge &b) {
        b.reorderTabGroups({3, 1, 2});
    }) << uR"({"type":"reorder_tab_groups","workspaceIds":[3,1,2]})"_s;
    // An empty list is still sent as an empty array rather than dropping the member.
    QTest::addRow("reorder_tab_groups, none") << Command([](ExtensionBridge &b) { b.reorderTabGroups({}); })
                                              << uR"({"type":"reorder_tab_groups","workspaceIds":[]})"_s;
    QTest::addRow("refresh_all_tabs")
        << Command([](ExtensionBridge &b) { b.refreshAllTabs(); }) << uR"({"type":"refresh_all_tabs"})"_s;
    QTest::addRow("sync_tabs") << Command([](ExtensionBridge &b) { b.syncTabs(); })
                               << uR"({"type":"sync_tabs"})"_s;
    QTest::addRow("pull_tabs") << Command([](ExtensionBridge &b) { b.pullTabs(); })
                               << uR"({"type":"pull_tabs"})"_s;
}

void ExtensionBridgeTest::sendsEachCommandAsExactJson()
{
    QFETCH(Command, command);
    QFETCH(QString, expected);
    // The sent messages are joined with newlines, so a command that sends nothing or sends two
    // messages also fails the comparison.
    command(f->bridge);
    QCOMPARE(f->sent().join(u'\n'), expected);
}

void ExtensionBridgeTest::handlesInboundMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fails");

    const State unchanged;
    // fails defaults to false; the expected State is turned into its text already here, at data
    // time.
    auto row = [](const char *name, const QString &message, const State &expected, bool fails = false) {
        QTest::addRow("%s", name) << message << expected.text() << fails;
    };

    // Item 1's pinned tab goes away and leaves only item 2's tab, and the tabClosed signal carries
    // id 1.
    row("tab_closed: pinned tab removed, callback told", uR"({"type":"tab_closed","itemId":1})"_s,
        {.tabs = u"2 permanent w1"_s, .closed = u"1"_s});
    // Item 99 has no tab, yet the signal is still emitted with its id.
    row("tab_closed: no tab, callback still told", uR"({"type":"tab_closed","itemId":99})"_s,
        {.closed = u"99"_s});
    // A missing or null itemId drops the message quietly, with no warning. A string or a
    // non-integer number warns instead.
    row("tab_closed: itemId missing", uR"({"type":"tab_closed"})"_s, unchanged);
    row("tab_closed: itemId null", uR"({"type":"tab_closed","itemId":null})"_s, unchanged);
    row("tab_closed: itemId as text", uR"({"type":"tab_closed","itemId":"1"})"_s, unchanged, true);
    row("tab_closed: itemId with a fraction", uR"({"type":"tab_closed","itemId":1.5})"_s, unchanged, true);
    // 1.0 is rejected just like 1.5, so an integral value written with a fraction does not count
    // as an integer.
    row("tab_closed: itemId written as 1.0", uR"({"type":"tab_closed","itemId":1.0})"_s, unchanged, true);

    // Members that are absent keep their stored values.
    row("tab_updated: URL only, title kept",
        uR"({"type":"tab_updated","itemId":1,"url":"https://a.example/next"})"_s,
        {.items = u"1 Alpha https://a.example/next, 2 Beta https://b.example/"_s});
    row("tab_updated: title only", uR"({"type":"tab_updated","itemId":1,"title":"Alpha 2"})"_s,
        {.items = u"1 Alpha 2 https://a.example/, 2 Beta https://b.example/"_s});
    // Item 2's title is marked custom during setup, so the incoming "Other" is dropped while the
    // URL is stored.
    row("tab_updated: custom title stays, URL stored",
        uR"({"type":"tab_updated","itemId":2,"url":"https://b.example/2","title":"Other"})"_s,
        {.items = u"1 Alpha https://a.example/, 2 Beta https://b.example/2"_s});
    row("tab_updated: null members", uR"({"type":"tab_updated","itemId":1,"url":null,"title":null})"_s,
        unchanged);
    row("tab_updated: itemId missing", uR"({"type":"tab_updated","url":"https://x.example/"})"_s, unchanged);
    // A url of the wrong type rejects the whole message, so the valid title "New" is not stored
    // either.
    row("tab_updated: URL as a number", uR"({"type":"tab_updated","itemId":1,"url":5,"title":"New"})"_s,
        unchanged, true);

    row("add_current_tab: all members",
        uR"({"type":"add_current_tab","url":"https://c.example/","title":"C","favIconUrl":"https://c.example/i.png","workspaceId":1})"_s,
        {.added = u"https://c.example/ | C | https://c.example/i.png | 1"_s});
    // An empty title is accepted. An absent favIconUrl reaches the callback as nullopt, shown as
    // "-". Workspace 42 does not exist but is passed on unchecked.
    row("add_current_tab: no icon, unknown workspace",
        uR"({"type":"add_current_tab","url":"https://c.example/","title":"","workspaceId":42})"_s,
        {.added = u"https://c.example/ |  | - | 42"_s});
    // Without a title the callback is not called, and no warning is logged.
    row("add_current_tab: title missing",
        uR"({"type":"add_current_tab","url":"https://c.example/","workspaceId":1})"_s, unchanged);
    row("add_current_tab: workspaceId as text",
        uR"({"type":"add_current_tab","url":"https://c.example/","title":"C","workspaceId":"1"})"_s,
        unchanged, true);
    row("add_current_tab: icon as a number",
        uR"({"type":"add_current_tab","url":"https://c.example/","title":"C","favIconUrl":1,"workspaceId":1})"_s,
        unchanged, true);

    // Unknown types are ignored without a warning, including an outbound type and a known type in
    // other letter case; only a type of the wrong JSON kind warns.
    row("extension_connected", uR"({"type":"extension_connected","version":"2.0"})"_s, unchanged);
    row("an outbound type sent back", uR"({"type":"close_tab","itemId":1})"_s, unchanged);
    row("type in other letter case", uR"({"type":"Tab_Closed","itemId":1})"_s, unchanged);
    row("no type", uR"({"itemId":1})"_s, unchanged);
    row("null type", uR"({"type":null,"itemId":1})"_s, unchanged);
    row("type as a number", uR"({"type":7,"itemId":1})"_s, unchanged, true);
}

void ExtensionBridgeTest::handlesInboundMessages()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QFETCH(bool, fails);

    const qint64 home = f->addWorkspace(u"Home"_s);
    QCOMPARE(f->addItem(home, u"https://a.example/"_s, u"Alpha"_s), 1);
    QCOMPARE(f->addItem(home, u"https://b.example/"_s, u"Beta"_s), 2);
    // Marking item 2's title as custom is what makes the "custom title stays" row keep "Beta".
    runTask(f->items.markTitleCustom(2));
    // The tab is opened before it is pinned. Afterwards the store matches State's defaults.
    runTask(f->openStates.openPermanent(home, 1));
    runTask(f->openStates.pin(1));
    runTask(f->openStates.openPermanent(home, 2));

    QStringList closed;
    QStringList added;
    // The receiver is the connection's context, so the connection ends when receiver leaves scope
    // and the lambda never touches closed after this function returns.
    QObject receiver;
    connect(&f->bridge, &ExtensionBridge::tabClosed, &receiver,
            [&closed](qint64 itemId) { closed.append(QString::number(itemId)); });
    f->bridge.onAddCurrentTab = [&added](QString url, QString title, std::optional<QString> icon,
                                         qint64 workspaceId) {
        added.append(u"%1 | %2 | %3 | %4"_s.arg(url, title, icon.value_or(u"-"_s)).arg(workspaceId));
        return finished();
    };

    // The expectation must be registered before deliver. QTest also fails the row if the announced
    // warning never appears.
    if (fails)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: .* must be "_s));
    QVERIFY(f->deliver(message));

    QStringList itemLines;
    // Both items are read back from the repository and must still exist whatever the message did.
    for (const qint64 id : {1, 2}) {
        const std::optional<Item> item = runTask(f->items.getById(id));
        QVERIFY(item);
        itemLines.append(u"%1 %2 %3"_s.arg(id).arg(item->title, item->url));
    }
    // The positional order follows State's members: items, tabs, closed, added.
    const State actual{itemLines.join(u", "_s), f->tabs(), closed.join(u' '), added.join(u' ')};
    QCOMPARE(actual.text(), expected);
    // None of these is ever answered.
    QCOMPARE(f->sent(), QStringList());
}

void ExtensionBridgeTest::startupCallbackAddsTheTabAsAnItem()
{
    const qint64 work = f->addWorkspace(u"Work"_s);
    // This replaces the test-only callback with one that inserts into f->items, so the handler's
    // effect shows up as stored rows.
    f->bridge.onAddCurrentTab = insertingItems(&f->items);
    // The messages name workspaceId 1, and the items are read back from work, so the test expects
    // the first workspace added to get id 1.
    const QString withIcon =
        uR"({"type":"add_current_tab","url":"https://c.example/","title":"C","favIconUrl":"https://c.example/i.png","workspaceId":1})"_s;
    const QString withoutIcon =
        uR"({"type":"add_current_tab","url":"https://d.example/","title":"D","workspaceId":1})"_s;
    QVERIFY(f->deliver(withIcon));
    QVERIFY(f->deliver(withoutIcon));

    // The handler ends once its callback's insert has.
    const QList<Item> items = runTask(f->items.getByWorkspaceId(work));
    // The two items appear in delivery order. The one sent without favIconUrl is stored with no
    // icon, and neither has a group.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].title, u"C"_s);
    QCOMPARE(items[0].url, u"https://c.example/"_s);
    QCOMPARE(items[0].icon, std::optional<QString>(u"https://c.example/i.png"_s));
    QCOMPARE(items[0].groupId, std::nullopt);
    QCOMPARE(items[1].title, u"D"_s);
    QCOMPARE(items[1].icon, std::nullopt);
}

void ExtensionBridgeTest::keepsOrderThroughABurst()
{
    // Far more than one turn of the loop may start: the rest wait in the bridge's inbox.
    QList<qint64> closed;
    QObject receiver;
    connect(&f->bridge, &ExtensionBridge::tabClosed, &receiver,
            [&closed](qint64 itemId) { closed.append(itemId); });
    QList<qint64> expected;
    // All 600 messages are queued on the fake extension before anything is delivered. A malformed
    // message goes after the 300th.
    for (qint64 id = 1; id <= 600; ++id) {
        f->extension.sendText(uR"({"type":"tab_closed","itemId":%1})"_s.arg(id));
        expected.append(id);
        if (id == 300)
            f->extension.sendText(uR"({"type":false})"_s);
    }
    // Exactly one warning is expected, for the false type. It must not stop the rest: ids 301 to
    // 600 still arrive in order.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"failed: \"type\" must be a text"_s));
    // extension_connected is an ignored type and serves as the last message. The comparison after
    // it expects all 600 ids to be handled by the time deliver returns.
    QVERIFY(f->deliver(uR"({"type":"extension_connected"})"_s));
    QCOMPARE(closed, expected);
}

void ExtensionBridgeTest::forwardsTheConnectionFlags()
{
    QVERIFY(f->bridge.isConnected());
    ConnectionNotifier notifier;
    // The notifier must take the bridge's current state at watch time; nothing has been emitted
    // yet.
    notifier.watch(&f->bridge);
    QVERIFY(notifier.isConnected());

    QSignalSpy flags(&f->bridge, &ExtensionBridge::connectionChanged);
    f->extension.close();
    // Closing the socket must emit connectionChanged with false.
    QVERIFY(flags.wait());
    QCOMPARE(flags.first().first().toBool(), false);
    QVERIFY(!f->bridge.isConnected());
    QVERIFY(!notifier.isConnected());

    FakeExtension second;
    QVERIFY(second.connectTo(f->server.port()));
    // The true emission may already have arrived while connectTo ran, and waiting again would then
    // time out, so the test waits only while fewer than two emissions are recorded.
    if (flags.size() < 2)
        QVERIFY(flags.wait());
    QCOMPARE(flags.last().first().toBool(), true);
    QVERIFY(notifier.isConnected());
}

// No GUI application is needed. The moc include is required because the Q_OBJECT class is declared
// in this .cpp.
QTEST_GUILESS_MAIN(ExtensionBridgeTest)
#include "extensionbridge_test.moc"
