#include "manualclock.h"
#include "state/activeworkspacenotifier.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/search/searchoverlaymodel.h"

#include <QAbstractItemModelTester>
#include <QCoroFuture>
#include <QHash>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A store with two workspaces: "Home" holds "Alpha docs" at its top level, an item without a title,
// and "Beta notes" in the group "Inner" inside the group "Outer"; "Work" holds "Gamma".
struct SearchFixture {
    SearchFixture()
    {
        home = runTask(database.workspaceRepo->insert(u"Home"_s));
        work = runTask(database.workspaceRepo->insert(u"Work"_s));
        outer = runTask(database.groupRepo->insert(home, u"Outer"_s));
        inner = runTask(database.groupRepo->insert(home, u"Inner"_s));
        runTask(database.groupRepo->moveTo(inner, home, outer));
        alpha = runTask(database.itemRepo->insert(u"Alpha docs"_s, u"https://alpha.example/docs"_s, home));
        untitled = runTask(database.itemRepo->insert(QString(), u"https://untitled.example/page"_s, home));
        beta = runTask(database.itemRepo->insert(u"Beta notes"_s, u"https://beta.example/"_s, home, inner));
        gamma = runTask(database.itemRepo->insert(u"Gamma"_s, u"https://gamma.example/"_s, work));

        model.setProviders(&providers);
        model.setTimer(clock.makeTimer());
        model.setSearch([this](QString query) {
            sent.append(query);
            return database.itemRepo->search(std::move(query));
        });
        // The locations are read from the holders' lists, which arrive from the store's watches.
        QTRY_COMPARE_WITH_TIMEOUT(providers.groupsNotifier()->count(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(providers.workspacesNotifier()->count(), 2, 5000);
        model.open();
    }

    // Types the text and lets the search run to its end.
    bool searchFor(const QString &text)
    {
        QSignalSpy completed(&model, &SearchOverlayModel::searchCompleted);
        model.search(text);
        clock.advance(SearchOverlayModel::kSearchDelay);
        // A quick store may answer before the wait begins.
        return !completed.isEmpty() || completed.wait(5000);
    }

    [[nodiscard]] QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.data(model.index(row), role).toString());
        return values;
    }

    TempHome tempHome;
    DatabaseProvider database;
    AppProviders providers{AppProviders::StartupObjects{.database = &database}};
    ManualClock clock;
    SearchOverlayModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    // The queries handed to the store, in order.
    QStringList sent;
    qint64 home = 0, work = 0, outer = 0, inner = 0, alpha = 0, untitled = 0, beta = 0, gamma = 0;
};

// Searches that finish only when the test releases them, each answering with one item titled by
// its query, so a test decides the order in which they complete.
class HeldSearches
{
public:
    SearchOverlayModel::Search function()
    {
        return [this](QString query) { return run(std::move(query)); };
    }

    void release(const QString &query)
    {
        const std::shared_ptr<QPromise<QList<Item>>> promise = m_pending.take(query);
        QVERIFY2(promise, qPrintable(query));
        promise->addResult(QList<Item>{Item{.id = ++m_answered, .title = query}});
        promise->finish();
    }

    QStringList started;
    int finished = 0;

private:
    QCoro::Task<QList<Item>> run(QString query)
    {
        started.append(query);
        auto promise = std::make_shared<QPromise<QList<Item>>>();
        promise->start();
        m_pending.insert(query, promise);
        QList<Item> answer = co_await promise->future();
        ++finished;
        co_return answer;
    }

    QHash<QString, std::shared_ptr<QPromise<QList<Item>>>> m_pending;
    qint64 m_answered = 0;
};

} // namespace

class SearchOverlayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void debounce_data();
    void debounce();
    void clearingEmptiesAtOnce();
    void results_data();
    void results();
    void locationsFollowRenames();
    void unknownNamesLeftOut();
    void choosing();
    void lastCompletedSearchWins();
    void resultsAfterClosingDropped();
};

void SearchOverlayTest::debounce_data()
{
    QTest::addColumn<QStringList>("keystrokes");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QStringList>("expectedSent");
    QTest::addColumn<QStringList>("expectedTitles");

    QTest::addRow("four quick keystrokes, one search")
        << QStringList{u"B"_s, u"Be"_s, u"Bet"_s, u"Beta"_s} << 150 << QStringList{u"Beta"_s}
        << QStringList{u"Beta notes"_s};
    QTest::addRow("slow typing searches each")
        << QStringList{u"Gam"_s, u"Alpha"_s} << 250 << QStringList{u"Gam"_s, u"Alpha"_s}
        << QStringList{u"Alpha docs"_s};
    QTest::addRow("sent as typed, spaces kept") << QStringList{u" notes "_s, u" notes"_s} << 20
                                                << QStringList{u" notes"_s} << QStringList{u"Beta notes"_s};
    QTest::addRow("cleared within the delay: nothing sent")
        << QStringList{u"Al"_s, QString()} << 50 << QStringList{} << QStringList{};
}

void SearchOverlayTest::debounce()
{
    QFETCH(QStringList, keystrokes);
    QFETCH(int, gapMs);
    QFETCH(QStringList, expectedSent);
    QFETCH(QStringList, expectedTitles);
    SearchFixture f;

    for (qsizetype i = 0; i < keystrokes.size(); ++i) {
        if (i > 0)
            f.clock.advance(std::chrono::milliseconds(gapMs));
        f.model.search(keystrokes.at(i));
    }
    // The last query goes out 200 ms after the last keystroke, not a moment before.
    const qsizetype lastOne = keystrokes.last().isEmpty() ? 0 : 1;
    f.clock.advance(SearchOverlayModel::kSearchDelay - 1ms);
    QCOMPARE(f.sent, expectedSent.mid(0, expectedSent.size() - lastOne));
    f.clock.advance(1ms);
    QCOMPARE(f.sent, expectedSent);
    QVERIFY(!f.model.searchPending());
    QTRY_COMPARE_WITH_TIMEOUT(f.column(SearchOverlayModel::TitleRole), expectedTitles, 5000);
}

void SearchOverlayTest::clearingEmptiesAtOnce()
{
    SearchFixture f;
    QVERIFY(f.searchFor(u"a"_s));
    QCOMPARE(f.model.count(), 4);
    QVERIFY(!f.model.noResults());

    // Typing more keeps the old rows until the new search completes.
    f.model.search(u"al"_s);
    QCOMPARE(f.model.count(), 4);

    // Clearing the field: no rows and no "No results found", without waiting, and the typed
    // search never goes out.
    QSignalSpy noResults(&f.model, &SearchOverlayModel::noResultsChanged);
    f.model.search(QString());
    QCOMPARE(f.model.count(), 0);
    QCOMPARE(f.model.rowCount(), 0);
    QVERIFY(!f.model.noResults());
    QCOMPARE(noResults.count(), 0);
    f.clock.advance(1s);
    QCOMPARE(f.sent, QStringList{u"a"_s});
}

void SearchOverlayTest::results_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("locations");

    QTest::addRow("top level: the workspace alone")
        << u"Alpha"_s << QStringList{u"Alpha docs"_s} << QStringList{u"Home"_s};
    QTest::addRow("nested group: the workspace and its own group")
        << u"Beta"_s << QStringList{u"Beta notes"_s} << QStringList{u"Home > Inner"_s};
    QTest::addRow("another workspace") << u"Gamma"_s << QStringList{u"Gamma"_s} << QStringList{u"Work"_s};
    QTest::addRow("untitled: listed by its URL")
        << u"untitled"_s << QStringList{u"https://untitled.example/page"_s} << QStringList{u"Home"_s};
    // The store's order, by title: the untitled item first.
    QTest::addRow("several, in the store's order")
        << u".example/"_s
        << QStringList{u"https://untitled.example/page"_s, u"Alpha docs"_s, u"Beta notes"_s, u"Gamma"_s}
        << QStringList{u"Home"_s, u"Home"_s, u"Home > Inner"_s, u"Work"_s};
    QTest::addRow("no match") << u"zzz"_s << QStringList{} << QStringList{};
}

void SearchOverlayTest::results()
{
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, locations);
    SearchFixture f;

    QVERIFY(f.searchFor(query));
    QCOMPARE(f.column(SearchOverlayModel::TitleRole), titles);
    QCOMPARE(f.column(SearchOverlayModel::LocationRole), locations);
    QCOMPARE(f.model.noResults(), titles.isEmpty());
    // Only the first row is drawn highlighted.
    for (int row = 0; row < f.model.rowCount(); ++row)
        QCOMPARE(f.model.data(f.model.index(row), SearchOverlayModel::HighlightedRole).toBool(), row == 0);
}

void SearchOverlayTest::locationsFollowRenames()
{
    SearchFixture f;
    QVERIFY(f.searchFor(u"Beta"_s));
    QCOMPARE(f.column(SearchOverlayModel::LocationRole), QStringList{u"Home > Inner"_s});

    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    runTask(f.database.groupRepo->rename(f.inner, u"Reading"_s));
    runTask(f.database.workspaceRepo->rename(f.home, u"Personal"_s));
    QTRY_COMPARE_WITH_TIMEOUT(f.column(SearchOverlayModel::LocationRole),
                              QStringList{u"Personal > Reading"_s}, 5000);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int>{SearchOverlayModel::LocationRole});
}

void SearchOverlayTest::unknownNamesLeftOut()
{
    SearchFixture f;
    QCOMPARE(f.model.locationOf(Item{.workspaceId = f.home, .groupId = 999}), u"Home"_s);
    QCOMPARE(f.model.locationOf(Item{.workspaceId = 999, .groupId = f.inner}), u"Inner"_s);
    QCOMPARE(f.model.locationOf(Item{.workspaceId = 999, .groupId = 998}), QString());
}

void SearchOverlayTest::choosing()
{
    SearchFixture f;
    // An open preview tab of another item, which choosing a result must leave alone.
    runTask(f.database.openStateRepo->openPreview(f.home, f.alpha));
    const QList<OpenState> tabsBefore = runTask(f.database.openStateRepo->getAll());
    QCOMPARE(tabsBefore.size(), 1);
    SelectionNotifier *selection = f.providers.selectionNotifier();
    ActiveWorkspaceNotifier *activeWorkspace = f.providers.activeWorkspaceNotifier();
    activeWorkspace->set(f.home);
    QSignalSpy closeRequested(&f.model, &SearchOverlayModel::closeRequested);

    // Nothing found: Enter does nothing.
    QVERIFY(f.searchFor(u"zzz"_s));
    QVERIFY(f.model.noResults());
    QVERIFY(!f.model.chooseFirst());
    QCOMPARE(closeRequested.count(), 0);
    QVERIFY(f.model.isOpen());
    QCOMPARE(selection->activeItemId(), std::nullopt);
    QVERIFY(!selection->selectedNode());

    // Enter chooses the first result: the item in its workspace, its tree node selected, and the
    // overlay asked to close.
    QVERIFY(f.searchFor(u"Gamma"_s));
    QVERIFY(f.model.chooseFirst());
    QCOMPARE(closeRequested.count(), 1);
    QVERIFY(!f.model.isOpen());
    QCOMPARE(activeWorkspace->activeWorkspaceId(), std::optional(f.work));
    QCOMPARE(selection->activeItemId(), std::optional(f.gamma));
    QCOMPARE(selection->selectedKey(), u"item_%1"_s.arg(f.gamma));

    // A row in a group: the node carries what the tree's own node would.
    f.model.open();
    QVERIFY(f.searchFor(u"e"_s));
    QCOMPARE(f.model.data(f.model.index(2), SearchOverlayModel::ItemIdRole).toLongLong(), f.beta);
    f.model.selectResult(2);
    QCOMPARE(closeRequested.count(), 2);
    QCOMPARE(activeWorkspace->activeWorkspaceId(), std::optional(f.home));
    QCOMPARE(selection->activeItemId(), std::optional(f.beta));
    const TreeNodePtr node = selection->selectedNode();
    QVERIFY(node);
    QVERIFY(node->type == TreeNodeType::item);
    QCOMPARE(node->id, f.beta);
    QCOMPARE(node->name, u"Beta notes"_s);
    QCOMPARE(node->url, std::optional(u"https://beta.example/"_s));
    QCOMPARE(node->workspaceId, std::optional(f.home));
    QCOMPARE(node->parentId, std::optional(f.inner));
    QVERIFY(node->children.isEmpty());

    // No tab was opened or changed.
    QVERIFY(runTask(f.database.openStateRepo->getAll()) == tabsBefore);
}

void SearchOverlayTest::lastCompletedSearchWins()
{
    SearchFixture f;
    HeldSearches held;
    f.model.setSearch(held.function());

    f.model.search(u"one"_s);
    f.clock.advance(200ms);
    f.model.search(u"two"_s);
    f.clock.advance(200ms);
    QCOMPARE(held.started, (QStringList{u"one"_s, u"two"_s}));

    // The later search completes first and is shown; the earlier one, completing after it, replaces it.
    held.release(u"two"_s);
    QTRY_COMPARE(f.column(SearchOverlayModel::TitleRole), QStringList{u"two"_s});
    held.release(u"one"_s);
    QTRY_COMPARE(f.column(SearchOverlayModel::TitleRole), QStringList{u"one"_s});
    QCOMPARE(f.model.query(), u"two"_s);
}

void SearchOverlayTest::resultsAfterClosingDropped()
{
    SearchFixture f;
    HeldSearches held;
    f.model.setSearch(held.function());
    QSignalSpy completed(&f.model, &SearchOverlayModel::searchCompleted);

    // A search still running when the overlay closes completes unheard.
    f.model.search(u"one"_s);
    f.clock.advance(200ms);
    f.model.close();
    held.release(u"one"_s);
    QTRY_COMPARE(held.finished, 1);
    QCOMPARE(f.model.count(), 0);

    // So does one of an earlier opening that completes after the overlay was opened again, which
    // starts empty.
    f.model.open();
    f.model.search(u"two"_s);
    f.clock.advance(200ms);
    f.model.close();
    f.model.open();
    QCOMPARE(f.model.query(), QString());
    held.release(u"two"_s);
    QTRY_COMPARE(held.finished, 2);
    QCOMPARE(f.model.count(), 0);

    // Closing cancels a search not yet started.
    f.model.search(u"three"_s);
    f.model.close();
    f.clock.advance(1s);
    QCOMPARE(held.started, (QStringList{u"one"_s, u"two"_s}));
    QCOMPARE(completed.count(), 0);
}

QTEST_MAIN(SearchOverlayTest)
#include "searchoverlay_test.moc"
