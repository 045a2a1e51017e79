/*
 * Drives the tab bar QML through a real offscreen window, with a fixture store behind it, and
 * checks what the scene shows after wheel, click, hover and middle-click input. The helpers walk
 * the Quick item tree by objectName. visibleItems searches only visible subtrees, shownInList
 * narrows that to the delegates a list has created for its current rows, and showWindow compiles
 * inline QML into a shown window. Each test installs its fixture's providers before building the
 * window and clears them only after destroying it. The Theme singleton is set once for the whole
 * case, with transitions switched off.
 */
#include "state/selectionnotifier.h"
#include "ui/tabbar/tabbarmodel.h"
#include "ui/tabbarfixture.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>

// Registers the statically linked QML module so that "import Kelvra" in the inline QML resolves.
Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The visible items of that name under root, delegates of the lists included.
QList<QQuickItem *> visibleItems(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    // The walk stops at the first invisible item, so a visible child of a hidden parent is never
    // reported; it is depth first, so results come in tree order.
    const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->objectName() == objectName)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    visit(root);
    return found;
}

// The same, but only in the rows a list shows.
QList<QQuickItem *> shownInList(QQuickItem *root, const QString &listName, const QString &objectName)
{
    QList<QQuickItem *> found;
    for (QQuickItem *list : visibleItems(root, listName)) {
        // Rows are bounded by the list's count property, so delegates parked for reuse are never
        // reached; itemAtIndex yields null for rows the list has not created, such as those
        // scrolled far away, and those are skipped.
        for (int row = 0; row < list->property("count").toInt(); ++row) {
            QQuickItem *delegate = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate),
                                      Q_ARG(int, row));
            if (delegate)
                found += visibleItems(delegate, objectName);
        }
    }
    return found;
}

QPoint centreOf(QQuickItem *item)
{
    // The centre in scene coordinates, which is what the QTest mouse functions take for a window;
    // rounding to QPoint can drop half a pixel.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Builds the window from QML and shows it; nothing when either fails.
std::unique_ptr<QQuickWindow> showWindow(QQmlEngine &engine, const QByteArray &qml)
{
    // The module's QML files are served from this resource path.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // With an empty URL there is no base for relative imports, so only module imports like QtQuick
    // and Kelvra work.
    component.setData(qml, QUrl());
    // The unique_ptr owns the window from here, so either early return below destroys it.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        qWarning() << component.errorString();
        return nullptr;
    }
    window->show();
    // A window that never becomes exposed is dropped, so callers see the same null as for a
    // compile error and stop at their QVERIFY.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

} // namespace

// The bar drawn in a real (offscreen) window over a real store, driven by the mouse.
class TabBarViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Zero transition makes theme changes apply at once, so nothing in the scene waits on a
        // colour fade; setInstance then points the QML Theme singleton at m_theme.
        m_theme.setFonts(loadAppFonts());
        m_theme.setTransitionDuration(0ms);
        Theme::setInstance(&m_theme);
    }

    // Cleared before m_theme dies with the test object, so the singleton never points at a
    // destroyed theme.
    void cleanupTestCase() { Theme::setInstance(nullptr); }

    // Many tabs overflow the strip; the ordinary vertical wheel scrolls it sideways, within its ends.
    void theWheelScrollsTheStrip()
    {
        TabBarFixture f;
        // The providers must be installed before the QML is created, because the bar reaches the
        // store through them.
        AppProviders::setInstance(&f.providers);
        const qint64 home = f.addWorkspace(u"Home"_s);
        // Twenty permanent tabs in a window 400 pixels wide: more chips than the strip can show at
        // once.
        for (int i = 0; i < 20; ++i)
            runTask(f.database.openStateRepo->openPermanent(home, f.addItem(home, u"Tab %1"_s.arg(i))));

        QQmlEngine engine;
        std::unique_ptr<QQuickWindow> window =
            showWindow(engine, "import QtQuick\nimport Kelvra\n"
                               "Window { width: 400; height: 36; AppTabBar { anchors.fill: parent } }");
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        // QTRY waits for the list to build its delegates; the single header is the Home
        // workspace's.
        QTRY_COMPARE(shownInList(root, u"tabStrip"_s, u"tabWorkspaceHeader"_s).size(), 1);
        QQuickItem *toggle = visibleItems(root, u"tabOrientationToggle"_s).first();
        // Sends a wheel event at the window centre with no horizontal part; the vertical delta is
        // in eighths of a degree, 120 being one notch, positive for up.
        auto wheel = [&](int angle) {
            const QPointF at(200, 18);
            QWheelEvent event(at, window->mapToGlobal(at), {}, QPoint(0, angle), Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(window.get(), &event);
        };
        // The toggle scrolls with the strip, so its scene x tracks the scroll offset: 0 at the
        // start, negative as the content moves left.
        const auto toggleX = [&] { return toggle->mapToScene(QPointF(0, 0)).x(); };
        QCOMPARE(toggleX(), 0.0);

        wheel(120); // up at the start: nothing to scroll
        QCOMPARE(toggleX(), 0.0);
        wheel(-120);
        // One notch down moves the content 120 pixels left.
        QCOMPARE(toggleX(), -120.0);
        // A hundred more notches go far past the end, so the check below shows the offset is held
        // at the end rather than running on.
        for (int i = 0; i < 100; ++i)
            wheel(-120);
        // At the far end the last chip ends at the window's right edge.
        QList<QQuickItem *> chips = shownInList(root, u"tabStrip"_s, u"tabChip"_s);
        QVERIFY(!chips.isEmpty());
        // Picks the chip furthest right by scene x, among the rows the list has created.
        QQuickItem *last = *std::max_element(chips.cbegin(), chips.cend(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF(0, 0)).x() < b->mapToScene(QPointF(0, 0)).x();
        });
        QCOMPARE(last->property("title").toString(), u"Tab 19"_s);
        QCOMPARE(last->mapToScene(QPointF(last->width(), 0)).x(), 400.0);
        // One large upward delta goes back past the start and is held at 0 there too.
        wheel(100 * 120);
        QCOMPARE(toggleX(), 0.0);

        // The window is destroyed while the providers still exist, so no binding reads them after
        // they are cleared.
        window.reset();
        AppProviders::setInstance(nullptr);
    }

    void clickingClosingAndSwitchingThroughTheScene()
    {
        TabBarFixture f;
        AppProviders::setInstance(&f.providers);
        const qint64 home = f.addWorkspace(u"Home"_s);
        const qint64 alpha = f.addItem(home, u"Alpha"_s);
        const qint64 beta = f.addItem(home, u"Beta"_s);
        runTask(f.database.openStateRepo->openPermanent(home, alpha));
        // Alpha opens as a permanent tab and Beta as a preview tab in the same workspace.
        runTask(f.database.openStateRepo->openPreview(home, beta));

        QQmlEngine engine;
        // The height follows the bar's vertical property and the toggle signal flips it, so
        // clicking the toggle switches the layout inside the test.
        std::unique_ptr<QQuickWindow> window = showWindow(engine, R"(
import QtQuick
import Kelvra
Window {
    width: 800
    height: 300
    AppTabBar {
        objectName: "bar"
        width: parent.width
        height: vertical ? parent.height : implicitHeight
        onToggleOrientation: vertical = !vertical
    }
})");
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        // The created chip with that title, or null while none exists.
        auto chip = [&](const QString &title) -> QQuickItem * {
            for (QQuickItem *item : shownInList(root, u"tabStrip"_s, u"tabChip"_s)) {
                if (item->property("title").toString() == title)
                    return item;
            }
            return nullptr;
        };
        QTRY_VERIFY(chip(u"Alpha"_s) && chip(u"Beta"_s));
        QCOMPARE(shownInList(root, u"tabStrip"_s, u"tabWorkspaceHeader"_s).size(), 1);
        QVERIFY(chip(u"Beta"_s)->property("preview").toBool());

        // A click selects the item and marks its chip.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(chip(u"Alpha"_s)));
        // The shared selection notifier holds Alpha, so the click reached the model and not only
        // the chip.
        QCOMPARE(f.providers.selectionNotifier()->activeItemId(), std::optional(alpha));
        QTRY_VERIFY(chip(u"Alpha"_s)->property("active").toBool());

        // Two clicks within the interval make the preview permanent and tell the browser.
        auto *model = window->findChild<TabBarModel *>();
        QVERIFY(model);
        std::chrono::milliseconds now{10'000};
        // The injected clock makes the two clicks exactly 100 ms apart, at 10000 and 10100 ms,
        // whatever real time passes.
        model->setClock([&] { return now; });
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(chip(u"Beta"_s)));
        now += 100ms;
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(chip(u"Beta"_s)));
        QTRY_VERIFY(!chip(u"Beta"_s)->property("preview").toBool());
        // Besides the chip losing its preview flag, the fixture's stored tab mode must have
        // changed.
        QCOMPARE(f.tabOf(beta)->mode, u"permanent"_s);
        // f.sent(1) is compared with a one-element list holding the promote_tab message built from
        // Beta's and Home's ids.
        QCOMPARE(f.sent(1),
                 QStringList{QStringLiteral(R"({"type":"promote_tab","itemId":%1,"workspaceId":%2})")
                                 .arg(beta)
                                 .arg(home)});

        // The close icon shows under the pointer and closes that tab.
        QTest::mouseMove(window.get(), QPoint(700, 200));
        // The pointer first goes to a point with no close button under it, so exactly one can
        // appear once it hovers Alpha.
        QTRY_VERIFY(shownInList(root, u"tabStrip"_s, u"tabCloseButton"_s).isEmpty());
        QTest::mouseMove(window.get(), centreOf(chip(u"Alpha"_s)));
        QTRY_COMPARE(shownInList(root, u"tabStrip"_s, u"tabCloseButton"_s).size(), 1);
        QQuickItem *close = shownInList(root, u"tabStrip"_s, u"tabCloseButton"_s).first();
        // The button carries its tab's title, which shows it belongs to Alpha and not Beta.
        QCOMPARE(close->property("tabTitle").toString(), u"Alpha"_s);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(close));
        QTRY_VERIFY(!chip(u"Alpha"_s));
        // Its delegate waits in the reuse pool hidden, not only culled: screen readers go by visibility.
        // The list puts it there at its next layout, after the row is gone.
        const auto anyAlphaShown = [&] {
            const QList<QQuickItem *> chips = visibleItems(root, u"tabChip"_s);
            return std::any_of(chips.cbegin(), chips.cend(), [](const QQuickItem *item) {
                return item->property("title").toString() == u"Alpha"_s;
            });
        };
        QTRY_VERIFY(!anyAlphaShown());
        // The store's row goes as well, and the close_tab message carries only the item id.
        QTRY_VERIFY(!f.tabOf(alpha));
        QCOMPARE(f.sent(1), QStringList{QStringLiteral(R"({"type":"close_tab","itemId":%1})").arg(alpha)});

        // The toggle switches to the column, which reads the rows afresh.
        QList<QQuickItem *> toggles = visibleItems(root, u"tabOrientationToggle"_s);
        QCOMPARE(toggles.size(), 1);
        // The tooltip names the layout the toggle switches to.
        QCOMPARE(toggles.first()->property("tooltip").toString(), u"Switch to vertical tabs"_s);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(toggles.first()));
        QQuickItem *bar = window->findChild<QQuickItem *>(u"bar"_s);
        // The flag flips synchronously through onToggleOrientation; only the column's rows need
        // QTRY.
        QVERIFY(bar->property("vertical").toBool());
        QTRY_COMPARE(shownInList(root, u"verticalTabList"_s, u"verticalTabRow"_s).size(), 1);
        // Only Beta remains after Alpha's close.
        QCOMPARE(shownInList(root, u"verticalTabList"_s, u"verticalTabRow"_s)
                     .first()
                     ->property("title")
                     .toString(),
                 u"Beta"_s);
        // The toggle is looked up again in the new layout rather than reusing the earlier pointer.
        toggles = visibleItems(root, u"tabOrientationToggle"_s);
        QCOMPARE(toggles.size(), 1);
        QCOMPARE(toggles.first()->property("tooltip").toString(), u"Switch to horizontal tabs"_s);

        // The middle button closes a row; with nothing left the column says so.
        QVERIFY(visibleItems(root, u"noOpenTabs"_s).isEmpty());
        QTest::mouseClick(window.get(), Qt::MiddleButton, {},
                          centreOf(shownInList(root, u"verticalTabList"_s, u"verticalTabRow"_s).first()));
        // With no rows left the column shows its empty-state label.
        QTRY_COMPARE(visibleItems(root, u"noOpenTabs"_s).size(), 1);
        QCOMPARE(visibleItems(root, u"noOpenTabs"_s).first()->property("text").toString(), u"No open tabs"_s);
        QCOMPARE(f.sent(1), QStringList{QStringLiteral(R"({"type":"close_tab","itemId":%1})").arg(beta)});

        // Back to the strip, which shows nothing but its toggle, at its left end.
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          centreOf(visibleItems(root, u"tabOrientationToggle"_s).first()));
        // Back in the strip there are no chips and, with no tabs, no workspace header; the toggle
        // sits at the scene origin.
        QTRY_VERIFY(!bar->property("vertical").toBool());
        QTRY_COMPARE(visibleItems(root, u"tabOrientationToggle"_s).size(), 1);
        QCOMPARE(visibleItems(root, u"tabOrientationToggle"_s).first()->mapToScene(QPointF(0, 0)),
                 QPointF(0, 0));
        QCOMPARE(shownInList(root, u"tabStrip"_s, u"tabChip"_s).size(), 0);
        QCOMPARE(shownInList(root, u"tabStrip"_s, u"tabWorkspaceHeader"_s).size(), 0);

        // Same teardown order as the wheel test.
        window.reset();
        AppProviders::setInstance(nullptr);
    }

private:
    // Owned by the test object and shared by every test function through the singleton.
    Theme m_theme;
};

// Generates main; the moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TabBarViewTest)
#include "tabbarview_test.moc"
