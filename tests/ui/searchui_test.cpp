#include "windowinput.h"

#include "app/maincommon.h"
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
#include "ui/theme/theme.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The search overlay in the real program, offscreen, used through its window: Control+K, typing,
// Enter, Escape and a click outside.
class SearchUiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void searchThroughTheWindow();

private:
    QQuickItem *shown(const QString &objectName, QQuickItem *below = nullptr)
    {
        return below ? shownItem(below, objectName) : shownItem(m_window, objectName);
    }

    QString shownText(const QString &objectName, QQuickItem *below)
    {
        QQuickItem *item = shown(objectName, below);
        return item ? item->property("text").toString() : u"<not shown>"_s;
    }

    void typeText(const QString &text) { ::typeText(m_window, text); }

    bool overlayOpen() { return m_overlay->property("visible").toBool(); }

    std::unique_ptr<TempHome> m_tempHome;
    std::unique_ptr<AppObjects> m_objects;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QObject *m_overlay = nullptr;
    qint64 m_homeWorkspace = 0;
    qint64 m_workWorkspace = 0;
    qint64 m_docs = 0;
    qint64 m_guide = 0;
    qint64 m_reading = 0;
};

void SearchUiTest::initTestCase()
{
    Environment::initialize(Flavor::dev);
    setUpApplication();

    // Two workspaces; the item looked for sits in a group of the second. The first has an open tab.
    m_tempHome = std::make_unique<TempHome>();
    {
        DatabaseProvider database;
        m_homeWorkspace = runTask(database.workspaceRepo->insert(u"Home"_s));
        m_workWorkspace = runTask(database.workspaceRepo->insert(u"Work"_s));
        m_reading = runTask(database.groupRepo->insert(m_workWorkspace, u"Reading"_s));
        m_docs =
            runTask(database.itemRepo->insert(u"Docs"_s, u"https://example.org/docs"_s, m_homeWorkspace));
        m_guide = runTask(database.itemRepo->insert(u"Style guide"_s, u"https://example.org/guide"_s,
                                                    m_workWorkspace, m_reading));
        runTask(database.openStateRepo->openPreview(m_homeWorkspace, m_docs));
        // More than the card can hold.
        for (int i = 1; i <= 12; ++i)
            runTask(database.itemRepo->insert(u"Note %1"_s.arg(i), u"https://example.org/note"_s,
                                              m_homeWorkspace));
    }

    m_objects = std::make_unique<AppObjects>();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_window = runTask(mainCommon(*m_objects, *m_engine, StartupOptions{.bridgePort = 0}));
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_objects->theme->setTransitionDuration(std::chrono::milliseconds(0));
    m_overlay = m_window->findChild<QObject *>(u"searchOverlay"_s);
    QVERIFY(m_overlay);
}

void SearchUiTest::cleanupTestCase()
{
    m_engine.reset();
    m_objects.reset();
    m_tempHome.reset();
}

void SearchUiTest::searchThroughTheWindow()
{
    AppProviders *providers = m_objects->providers.get();
    SelectionNotifier *selection = providers->selectionNotifier();
    QTRY_COMPARE(providers->openStatesNotifier()->count(), 1);
    const QList<OpenState> tabsBefore = providers->openStatesNotifier()->openStates();

    // Control+K opens the overlay with the query field focused and nothing listed.
    QVERIFY(!overlayOpen());
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(overlayOpen());
    auto *field = qobject_cast<QQuickItem *>(m_window->findChild<QObject *>(u"searchQueryField"_s));
    QVERIFY(field);
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("placeholderText").toString(), u"Search items by title, URL, or notes..."_s);
    auto *card = qobject_cast<QQuickItem *>(m_overlay->property("contentItem").value<QObject *>());
    QVERIFY(card);
    QVERIFY(!shown(u"searchResults"_s, card));
    QVERIFY(!shown(u"searchNoResults"_s, card));

    // A query that matches nothing, then Enter: it stays open.
    typeText(u"zzz"_s);
    QTRY_VERIFY(shown(u"searchNoResults"_s, card));
    QCOMPARE(shownText(u"searchNoResults"_s, card), u"No results found"_s);
    QTest::keyClick(m_window, Qt::Key_Return);
    QVERIFY(overlayOpen());
    QCOMPARE(selection->activeItemId(), std::nullopt);

    // Escape closes it without choosing; opened again, it starts empty.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!overlayOpen());
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(overlayOpen());
    QCOMPARE(field->property("text").toString(), QString());
    QVERIFY(!shown(u"searchNoResults"_s, card));

    // Typing finds the item, listed with its workspace and group, and the card grows to hold it.
    QTRY_VERIFY(field->hasActiveFocus());
    typeText(u"guide"_s);
    QTRY_VERIFY(shown(u"searchResult_0"_s, card));
    QQuickItem *row = shown(u"searchResult_0"_s, card);
    QCOMPARE(shownText(u"searchResultTitle"_s, row), u"Style guide"_s);
    QCOMPARE(shownText(u"searchResultLocation"_s, row), u"Work > Reading"_s);
    QVERIFY(!shown(u"searchNoResults"_s, card));
    // The card follows its content: the query field, a divider, one row of 48 and the list's margin.
    QTRY_COMPARE(m_overlay->property("height").toReal(), field->parentItem()->height() + 1 + 48 + 8);
    QCOMPARE(m_overlay->property("width").toReal(), 500.0);

    // Enter chooses it: the item is active in its workspace and its node selected; the overlay closes
    // and the tab bar is as it was.
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(!overlayOpen());
    QCOMPARE(selection->activeItemId(), std::optional(m_guide));
    QCOMPARE(selection->selectedKey(), u"item_%1"_s.arg(m_guide));
    QCOMPARE(providers->activeWorkspaceNotifier()->activeWorkspaceId(), std::optional(m_workWorkspace));
    QVERIFY(runTask(m_objects->database->openStateRepo->getAll()) == tabsBefore);
    QVERIFY(providers->openStatesNotifier()->openStates() == tabsBefore);

    // More rows than fit: the card stops at 400 and the list scrolls.
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(overlayOpen());
    QTRY_VERIFY(field->hasActiveFocus());
    typeText(u"note"_s);
    QTRY_COMPARE(m_overlay->property("height").toReal(), 400.0);
    auto *list = shown(u"searchResults"_s, card);
    QVERIFY(list);
    QVERIFY(list->property("contentHeight").toReal() > list->height());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!overlayOpen());

    // A click on a row chooses it.
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(overlayOpen());
    QTRY_VERIFY(field->hasActiveFocus());
    typeText(u"docs"_s);
    QTRY_COMPARE(shownText(u"searchResultTitle"_s, card), u"Docs"_s);
    row = shown(u"searchResult_0"_s, card);
    QTest::mouseClick(m_window, Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QTRY_VERIFY(!overlayOpen());
    QCOMPARE(selection->activeItemId(), std::optional(m_docs));
    QCOMPARE(providers->activeWorkspaceNotifier()->activeWorkspaceId(), std::optional(m_homeWorkspace));

    // A click outside the card closes it without choosing.
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(overlayOpen());
    QTRY_VERIFY(field->hasActiveFocus());
    typeText(u"guide"_s);
    QTRY_VERIFY(shown(u"searchResult_0"_s, card));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(5, m_window->height() - 5));
    QTRY_VERIFY(!overlayOpen());
    QCOMPARE(selection->activeItemId(), std::optional(m_docs));
}

QTEST_MAIN(SearchUiTest)
#include "searchui_test.moc"
