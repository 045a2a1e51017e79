/*
 * Tests HomeController against a real store, settings file and bridge, in a temporary home made
 * fresh for each test function and data row. A Run gathers what one program run holds. A test can
 * build a Run, let it go out of scope and build another on the same home to check what persists.
 * The controller gets its providers in the Run constructor, and nothing is loaded until started()
 * calls start and waits for the restored signal. Assertions read the layout widths, tab modes from
 * the open-tab list and from the store, the selection notifier, and the settings file parsed
 * straight from disk.
 */
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/home/homecontroller.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Parsing without exceptions: a missing file gives a null Json and a malformed one a discarded
// value. Neither is an object, so the helpers below fall back.
Json readSettingsFile()
{
    QFile file(SessionManager::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// The value saved under the key, or the fallback while the file or the key is missing.
template<typename T>
T saved(const char *key, T fallback)
{
    const Json file = readSettingsFile();
    // Only an object is searched; any other parse result returns the fallback.
    return file.is_object() ? file.value(key, fallback) : fallback;
}

// The key is in the file, holding null.
bool savedAsNull(const char *key)
{
    const Json saved = readSettingsFile();
    // contains comes first because at throws on a missing key.
    return saved.is_object() && saved.contains(key) && saved.at(key).is_null();
}

// What one run of the program holds: a store and settings in the temporary home, the bridge, the
// registry. The settings file is written before the settings are loaded.
struct Run {
    explicit Run(const QByteArray &settingsFile = {})
    {
        // A null array, the default, writes nothing. The run then starts from whatever file an
        // earlier Run in the same home left, or from no file at all.
        if (!settingsFile.isNull()) {
            // The settings directory may not exist yet in a fresh temporary home.
            QDir().mkpath(QFileInfo(SessionManager::filePath()).path());
            QFile file(SessionManager::filePath());
            if (file.open(QIODevice::WriteOnly))
                file.write(settingsFile);
        }
        // Loaded after the file is written and before the providers are built on the settings.
        runTask(settings.load());
        // The omitted wsClient member takes its default.
        providers = std::make_unique<AppProviders>(AppProviders::StartupObjects{
            .database = &database, .server = &server, .bridge = &bridge, .sessionManager = &settings});
        // The controller only gets its providers here; layoutLoadsFromTheSettings checks that it
        // reads nothing until start.
        controller.setProviders(providers.get());
    }

    // A started screen, after its restore has finished.
    HomeController &started()
    {
        QSignalSpy restored(&controller, &HomeController::restored);
        controller.start();
        // The signal may already have fired inside start; the spy then holds it and no wait is
        // needed. Otherwise wait blocks for its default timeout at most, and the test goes on
        // either way.
        if (restored.isEmpty())
            restored.wait();
        return controller;
    }

    qint64 workspace()
    {
        // Inserted on first use and cached, so every helper in one Run shares one workspace; zero
        // means none has been made yet.
        if (!m_workspace)
            m_workspace = runTask(database.workspaceRepo->insert(u"Home"_s));
        return m_workspace;
    }

    qint64 item(const QString &title = u"Docs"_s)
    {
        return runTask(database.itemRepo->insert(title, u"https://example.org/"_s + title, workspace()));
    }

    // Opens a tab for the item in that mode and waits until the open-tab list shows it.
    void openTab(qint64 itemId, const QString &mode)
    {
        OpenStateRepository *tabs = database.openStateRepo;
        // Every mode but preview opens a permanent tab; a pinned tab is opened permanent and then
        // pinned.
        if (mode == OpenStateRepository::previewMode)
            runTask(tabs->openPreview(workspace(), itemId));
        else
            runTask(tabs->openPermanent(workspace(), itemId));
        if (mode == OpenStateRepository::pinnedMode)
            runTask(tabs->pin(itemId));
        // Waits until the open-tab list shows the tab in that mode, so what follows sees it there
        // and not only in the store.
        QTRY_VERIFY(tabMode(itemId) == mode);
    }

    [[nodiscard]] std::optional<QString> tabMode(qint64 itemId)
    {
        // Reads the notifier's in-memory list, not the store; nullopt when the item has no tab
        // there.
        for (const OpenState &tab : providers->openStatesNotifier()->openStates())
            if (tab.itemId == itemId)
                return tab.mode;
        return std::nullopt;
    }

    // The item's tab as stored, after every write started before this call.
    [[nodiscard]] std::optional<QString> storedMode(qint64 itemId)
    {
        // nullopt when the store holds no tab for the item.
        const std::optional<OpenState> tab = runTask(database.openStateRepo->getByItemId(itemId));
        return tab ? std::optional(tab->mode) : std::nullopt;
    }

    [[nodiscard]] SelectionNotifier *selection() { return providers->selectionNotifier(); }

    // Selects the item as a click in the tree would.
    void select(qint64 itemId)
    {
        // A node built by hand with the item's id, type and the Run's workspace. Both the selected
        // node and the active item are set, as the tree would set them.
        auto node = std::make_shared<TreeNode>();
        node->id = itemId;
        node->type = TreeNodeType::item;
        node->workspaceId = workspace();
        selection()->selectNode(node);
        selection()->setActiveItemId(itemId);
    }

    // Members are built in declaration order, so the database and server exist before the bridge
    // takes their pointers; the controller is built last and destroyed first.
    DatabaseProvider database;
    SessionManager settings;
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, database.itemRepo, database.openStateRepo, database.workspaceRepo};
    std::unique_ptr<AppProviders> providers;
    HomeController controller;

private:
    // Zero until workspace() inserts one.
    qint64 m_workspace = 0;
};

} // namespace

class HomeControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutLoadsFromTheSettings_data();
    void layoutLoadsFromTheSettings();
    void dragsAcceptOnlyWidthsWithinTheLimits_data();
    void dragsAcceptOnlyWidthsWithinTheLimits();
    void toggleSavesTheOrientationAndKeepsTheWidths();
    void closeActiveTab_data();
    void closeActiveTab();
    void pinActiveTab_data();
    void pinActiveTab();
    void browserClosingATab();
    void restoreLastActiveItem_data();
    void restoreLastActiveItem();
    void shortcutKeys_data();
    void shortcutKeys();
    void shortcutsCloseAndPinThroughTheWindow();
    // A new temporary home for each test function and data row, so settings and store never carry
    // over between them.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

private:
    std::unique_ptr<TempHome> m_home;
};

void HomeControllerTest::layoutLoadsFromTheSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qreal>("sidebarWidth");
    QTest::addColumn<bool>("verticalTabs");
    QTest::addColumn<qreal>("verticalTabsWidth");

    // With no file the defaults apply: sidebar 280, horizontal tabs, vertical column 220.
    QTest::addRow("first start, no file") << QByteArray() << 280.0 << false << 220.0;
    QTest::addRow("saved values")
        << R"({"sidebarWidth":350.5,"verticalTabs":true,"verticalTabsWidth":250})"_ba << 350.5 << true
        << 250.0;
    // A width from the file is kept as written even beyond the drag limits; the limits only
    // constrain drags.
    QTest::addRow("hand-written width beyond the drag limits")
        << R"({"sidebarWidth":600})"_ba << 600.0 << false << 220.0;
    // A null width falls back to the default, just as a missing key does.
    QTest::addRow("null width") << R"({"sidebarWidth":null})"_ba << 280.0 << false << 220.0;
}

void HomeControllerTest::layoutLoadsFromTheSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(qreal, sidebarWidth);
    QFETCH(bool, verticalTabs);
    QFETCH(qreal, verticalTabsWidth);

    Run run(file);
    // Nothing is read before the screen is shown.
    QCOMPARE(run.controller.sidebarWidth(), HomeController::defaultSidebarWidth);
    QSignalSpy layout(&run.controller, &HomeController::layoutChanged);
    HomeController &home = run.started();
    // Loading emits layoutChanged exactly once, whatever the file holds.
    QCOMPARE(layout.count(), 1);
    QCOMPARE(home.sidebarWidth(), sidebarWidth);
    QCOMPARE(home.verticalTabs(), verticalTabs);
    QCOMPARE(home.verticalTabsWidth(), verticalTabsWidth);
}

void HomeControllerTest::dragsAcceptOnlyWidthsWithinTheLimits_data()
{
    QTest::addColumn<bool>("verticalColumn");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qreal>>("moves");
    QTest::addColumn<QList<qreal>>("widths");

    // 520 would pass the maximum: the width stays at 497, the last accepted, not 500.
    QTest::addRow("past the maximum, then back")
        << false << QByteArray() << QList<qreal>{200, 17, 23, 10, -10}
        << QList<qreal>{480, 497, 497, 497, 487};
    // Each move is added to the current width and the sum is kept only inside 200 to 500. From the
    // default 280: -80 reaches 200 and is taken, -1 would give 199 and is refused, +300 reaches
    // 500 and is taken, +0.5 would give 500.5 and is refused.
    QTest::addRow("limits are inclusive")
        << false << QByteArray() << QList<qreal>{-80, -1, 300, 0.5} << QList<qreal>{200, 200, 500, 500};
    // Every candidate from 600 lies outside, unless one move goes back by more than 100.
    QTest::addRow("600 from the file stays 600")
        << false << R"({"sidebarWidth":600})"_ba << QList<qreal>{-50, -60, 30, -101}
        << QList<qreal>{600, 600, 600, 499};
    // The vertical column's limits, from its default 220: +180 gives 400, +1 is refused, -250
    // gives 150, -1 is refused, +60 gives 210.
    QTest::addRow("vertical column, 150 to 400") << true << QByteArray() << QList<qreal>{180, 1, -250, -1, 60}
                                                 << QList<qreal>{400, 400, 150, 150, 210};
}

void HomeControllerTest::dragsAcceptOnlyWidthsWithinTheLimits()
{
    QFETCH(bool, verticalColumn);
    QFETCH(QByteArray, file);
    QFETCH(QList<qreal>, moves);
    QFETCH(QList<qreal>, widths);

    // The width that is not dragged, recorded so the restarted run can show it was left alone.
    qreal otherWidth = 0;
    {
        Run run(file);
        HomeController &home = run.started();
        otherWidth = verticalColumn ? home.sidebarWidth() : home.verticalTabsWidth();
        for (qsizetype i = 0; i < moves.size(); ++i) {
            if (verticalColumn)
                home.dragVerticalTabs(moves[i]);
            else
                home.dragSidebar(moves[i]);
            QCOMPARE(verticalColumn ? home.verticalTabsWidth() : home.sidebarWidth(), widths[i]);
        }
        // Nothing is saved during the drag, the last width at its end.
        const char *key = verticalColumn ? "verticalTabsWidth" : "sidebarWidth";
        // Before the drag ends, the key is either absent (read as -1) or present only because this
        // row's file already held it.
        QVERIFY(saved(key, -1.0) == -1.0 || file.contains(key));
        if (verticalColumn)
            home.endVerticalTabsDrag();
        else
            home.endSidebarDrag();
        // The write after the drag end is polled for, until the file holds the last accepted
        // width.
        QTRY_COMPARE(saved(key, 0.0), widths.last());
    }

    // The next run starts at the saved width.
    Run restarted;
    HomeController &home = restarted.started();
    // The restarted Run writes no file, so it loads the one the first run left in the same home.
    QCOMPARE(verticalColumn ? home.verticalTabsWidth() : home.sidebarWidth(), widths.last());
    QCOMPARE(verticalColumn ? home.sidebarWidth() : home.verticalTabsWidth(), otherWidth);
}

void HomeControllerTest::toggleSavesTheOrientationAndKeepsTheWidths()
{
    // Both widths come from the file, so the checks below can tell kept values from defaults.
    Run run(R"({"sidebarWidth":300,"verticalTabsWidth":260})"_ba);
    HomeController &home = run.started();
    home.toggleTabOrientation();
    QVERIFY(home.verticalTabs());
    QTRY_COMPARE(saved("verticalTabs", false), true);
    // While the tabs are vertical, -20 drags the column from 260 to 240.
    home.dragVerticalTabs(-20);
    home.toggleTabOrientation();
    QVERIFY(!home.verticalTabs());
    QTRY_COMPARE(saved("verticalTabs", true), false);
    // The sidebar keeps its 300 across both switches.
    QCOMPARE(home.sidebarWidth(), 300.0);
    // Switching back to horizontal keeps the column's width for the next time.
    QCOMPARE(home.verticalTabsWidth(), 240.0);
}

void HomeControllerTest::closeActiveTab_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("closes");

    QTest::addRow("preview") << u"preview"_s << true << true;
    QTest::addRow("permanent") << u"permanent"_s << true << true;
    QTest::addRow("pinned") << u"pinned"_s << true << false;
    // Selected but without a tab: there is nothing to close, and the selection stays.
    QTest::addRow("active item without a tab") << QString() << true << false;
    // A permanent tab but nothing selected: the tab stays.
    QTest::addRow("no active item") << u"permanent"_s << false << false;
}

void HomeControllerTest::closeActiveTab()
{
    QFETCH(QString, mode);
    QFETCH(bool, active);
    QFETCH(bool, closes);

    // A null last item in the file, so the start restores nothing and the selection starts empty.
    Run run(R"({"lastActiveItemId":null})"_ba);
    HomeController &home = run.started();
    const qint64 item = run.item();
    const qint64 other = run.item(u"Other"_s);
    // A second, permanent tab, to check that closing the active one leaves it alone.
    run.openTab(other, OpenStateRepository::permanentMode);
    if (!mode.isEmpty())
        run.openTab(item, mode);
    if (active)
        run.select(item);
    // Saved after the setup, so the final check shows closing the tab does not clear it.
    runTask(run.settings.saveLastActiveItemId(item));
    // Created after the setup, so it counts only what closeActiveTab causes.
    QSignalSpy selectionChanged(run.selection(), &SelectionNotifier::changed);

    home.closeActiveTab();
    if (closes) {
        // A closed tab leaves no stored row, and both the active item and the selected node are
        // cleared.
        QCOMPARE(run.storedMode(item), std::nullopt);
        QCOMPARE(run.selection()->activeItemId(), std::nullopt);
        QCOMPARE(run.selection()->selectedNode(), nullptr);
    } else {
        // Nothing closes: the item keeps whatever tab it had, or still has none.
        QCOMPARE(run.storedMode(item), mode.isEmpty() ? std::nullopt : std::optional(mode));
        QCOMPARE(selectionChanged.count(), 0);
    }
    // Other tabs stay, and the settings keep the item: only the tab bar's own close forgets it.
    QCOMPARE(run.storedMode(other), std::optional(OpenStateRepository::permanentMode));
    QCOMPARE(run.settings.lastActiveItemId(), std::optional(item));
}

void HomeControllerTest::pinActiveTab_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("after");

    QTest::addRow("preview becomes pinned") << u"preview"_s << u"pinned"_s;
    QTest::addRow("permanent becomes pinned") << u"permanent"_s << u"pinned"_s;
    QTest::addRow("pinned becomes permanent") << u"pinned"_s << u"permanent"_s;
    QTest::addRow("no tab") << QString() << QString();
}

// Toggling pins a preview or permanent tab and turns a pinned one back to permanent. With no tab
// nothing is stored. The selection never changes in any row.
void HomeControllerTest::pinActiveTab()
{
    QFETCH(QString, mode);
    QFETCH(QString, after);

    Run run;
    HomeController &home = run.started();
    const qint64 item = run.item();
    if (!mode.isEmpty())
        run.openTab(item, mode);
    run.select(item);
    QSignalSpy selectionChanged(run.selection(), &SelectionNotifier::changed);

    home.toggleActiveTabPin();
    QCOMPARE(run.storedMode(item), after.isEmpty() ? std::nullopt : std::optional(after));
    QCOMPARE(selectionChanged.count(), 0);
    // The item stays active after the toggle.
    QCOMPARE(run.selection()->activeItemId(), std::optional(item));
}

void HomeControllerTest::browserClosingATab()
{
    Run run;
    run.started();
    const qint64 item = run.item();
    const qint64 other = run.item(u"Other"_s);
    run.select(item);
    runTask(run.settings.saveLastActiveItemId(item));

    // Another item's tab: the selection stays.
    Q_EMIT run.bridge.tabClosed(other);
    // The selection and its tree node survive another item's tab closing.
    QCOMPARE(run.selection()->activeItemId(), std::optional(item));
    QVERIFY(run.selection()->selectedNode());

    // The active item's tab: selection and saved item are cleared.
    Q_EMIT run.bridge.tabClosed(item);
    QCOMPARE(run.selection()->activeItemId(), std::nullopt);
    QCOMPARE(run.selection()->selectedNode(), nullptr);
    // Cleared in memory at once; the file is polled until it holds the key as null, not merely
    // lacks it.
    QCOMPARE(run.settings.lastActiveItemId(), std::nullopt);
    QTRY_VERIFY(savedAsNull("lastActiveItemId"));

    // Once the screen has gone, a closed tab leaves the selection alone.
    run.select(other);
    // After stop the controller no longer reacts to the bridge's tabClosed.
    run.controller.stop();
    Q_EMIT run.bridge.tabClosed(other);
    QCOMPARE(run.selection()->activeItemId(), std::optional(other));
}

void HomeControllerTest::restoreLastActiveItem_data()
{
    QTest::addColumn<QString>("saved");

    QTest::addRow("an existing item") << u"existing"_s;
    QTest::addRow("a deleted item") << u"deleted"_s;
    QTest::addRow("nothing saved") << QString();
}

void HomeControllerTest::restoreLastActiveItem()
{
    QFETCH(QString, saved);

    qint64 item = 0;
    {
        // The first Run writes the store and the settings and is destroyed before the second one
        // starts on the same home.
        Run previous;
        item = previous.item();
        // The item is removed but its id is still saved, so the next start finds an id with no
        // item behind it.
        if (saved == u"deleted")
            runTask(previous.database.itemRepo->remove(item));
        if (!saved.isEmpty())
            runTask(previous.settings.saveLastActiveItemId(item));
    }

    Run run;
    // Made before start, so it catches any selection change the restore makes.
    QSignalSpy selectionChanged(run.selection(), &SelectionNotifier::changed);
    run.started();
    if (saved == u"existing") {
        // Only the content area follows: no tree node and no tab.
        QCOMPARE(run.selection()->activeItemId(), std::optional(item));
        QCOMPARE(run.selection()->selectedNode(), nullptr);
        QCOMPARE(run.settings.lastActiveItemId(), std::optional(item));
        QCOMPARE(run.storedMode(item), std::nullopt);
    } else {
        // With nothing saved, or a deleted item saved, the restore makes no selection change at
        // all.
        QCOMPARE(selectionChanged.count(), 0);
        QCOMPARE(run.selection()->activeItemId(), std::nullopt);
    }
    if (saved == u"deleted") {
        // A saved id whose item is gone is forgotten, both in memory and as null in the file.
        QCOMPARE(run.settings.lastActiveItemId(), std::nullopt);
        QVERIFY(savedAsNull("lastActiveItemId"));
    }
}

void HomeControllerTest::shortcutKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("fires");

    // Only Control+K with no other modifier fires. A repeated press fires too, Control+J never
    // does, and with shortcuts disabled nothing fires.
    QTest::addRow("Control+K") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                               << true << true;
    QTest::addRow("key repeat") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::ControlModifier) << true
                                << true << true;
    QTest::addRow("Control+Shift+K") << int(Qt::Key_K) << (Qt::ControlModifier | Qt::ShiftModifier) << false
                                     << true << false;
    QTest::addRow("Control+Alt+K") << int(Qt::Key_K) << (Qt::ControlModifier | Qt::AltModifier) << false
                                   << true << false;
    QTest::addRow("K alone") << int(Qt::Key_K) << Qt::KeyboardModifiers() << false << true << false;
    QTest::addRow("Alt+K") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::AltModifier) << false << true
                           << false;
    QTest::addRow("while a dialog is open")
        << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << false << false;
    QTest::addRow("Control+J") << int(Qt::Key_J) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                               << true << false;
}

void HomeControllerTest::shortcutKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, enabled);
    QFETCH(bool, fires);

    Run run;
    // A bare QQuickWindow is enough: once setWindow is called, key events sent to that window
    // reach the controller.
    QQuickWindow window;
    run.controller.setWindow(&window);
    run.started();
    run.controller.setShortcutsEnabled(enabled);
    QSignalSpy search(&run.controller, &HomeController::searchRequested);

    // Built by hand so the autoRepeat flag can be set on the press.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    // sendEvent delivers at once, so the signal count can be read right after.
    QCoreApplication::sendEvent(&window, &press);
    QCOMPARE(search.count(), fires ? 1 : 0);
}

void HomeControllerTest::shortcutsCloseAndPinThroughTheWindow()
{
    Run run;
    QQuickWindow window;
    run.controller.setWindow(&window);
    run.started();
    const qint64 item = run.item();
    run.openTab(item, OpenStateRepository::previewMode);
    run.select(item);

    // Control+P pins the preview tab.
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE(run.tabMode(item), std::optional(OpenStateRepository::pinnedMode));
    // Pinned: Control+W leaves it.
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    // The second Control+P turns the pinned tab back to permanent, without touching the selection.
    QTRY_COMPARE(run.tabMode(item), std::optional(OpenStateRepository::permanentMode));
    QCOMPARE(run.selection()->activeItemId(), std::optional(item));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    // Now unpinned, the tab is closed by Control+W, and the active item goes with it.
    QTRY_COMPARE(run.tabMode(item), std::nullopt);
    QCOMPARE(run.selection()->activeItemId(), std::nullopt);
}

QTEST_MAIN(HomeControllerTest)
#include "homecontroller_test.moc"
