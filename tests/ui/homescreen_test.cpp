#include "app/maincommon.h"
#include "bridge/websocketserver.h"
#include "common/json.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "state/thememodenotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/http/localhttpserver.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/home/homecontroller.h"
#include "ui/theme/theme.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kUpdatePath = u"/apps/workspaces/kelvra_workspaces_versions.json"_s;

double savedNumber(const char *key)
{
    QFile file(SessionManager::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const Json saved = Json::parse(file.readAll().toStdString(), nullptr, false);
    return saved.is_object() && saved.contains(key) && saved.at(key).is_number() ? saved.at(key).get<double>()
                                                                                 : 0;
}

} // namespace

// The real program, offscreen, used through its window: the home screen's layout and handles, the
// sidebar's buttons, the update dialog and the keyboard shortcuts.
class HomeScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void homeScreenThroughTheWindow();

private:
    template<typename T = QQuickItem>
    T *find(const char *objectName)
    {
        return m_window->findChild<T *>(QString::fromLatin1(objectName));
    }

    QPoint centreOf(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // The one shown among the items of that name, searched through the item tree, since list rows are
    // not the QObject children of their list (and carry every kind of line, shown or not).
    QQuickItem *shown(const char *objectName, QQuickItem *below = nullptr)
    {
        if (!below)
            below = m_window->contentItem()->parentItem() ? m_window->contentItem()->parentItem()
                                                          : m_window->contentItem();
        for (QQuickItem *child : below->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == QLatin1String(objectName))
                return child;
            if (QQuickItem *found = shown(objectName, child))
                return found;
        }
        return nullptr;
    }

    // Waits for a drawn frame, so layouts have placed what just appeared or moved.
    void settle()
    {
        QSignalSpy frame(m_window, &QQuickWindow::frameSwapped);
        m_window->update();
        QVERIFY(frame.wait());
    }

    void click(const char *objectName)
    {
        settle();
        QQuickItem *item = find(objectName);
        QVERIFY2(item && item->isVisible(), objectName);
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centreOf(item));
    }

    // Drags the handle sideways by each of the moves in turn, then lets go.
    void drag(const char *handleName, const QList<int> &moves)
    {
        settle();
        QQuickItem *handle = find(handleName);
        QVERIFY(handle && handle->isVisible());
        QPoint at = centreOf(handle);
        QTest::mousePress(m_window, Qt::LeftButton, {}, at);
        for (int dx : moves) {
            at.rx() += dx;
            // QTest::mouseMove would send the move without the held button, as a hover.
            QMouseEvent move(QEvent::MouseMove, at, m_window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             {});
            QCoreApplication::sendEvent(m_window, &move);
        }
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, at);
    }

    std::optional<QString> storedMode(qint64 itemId)
    {
        const auto tab = runTask(m_objects->database->openStateRepo->getByItemId(itemId));
        return tab ? std::optional(tab->mode) : std::nullopt;
    }

    LocalHttpServer m_updates;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<AppObjects> m_objects;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    qint64 m_item = 0;
};

void HomeScreenTest::initTestCase()
{
    m_updates.setResponse(
        kUpdatePath,
        LocalHttpServer::makeResponse(200, R"({"linux":{"version":"0.1.5","url":"https://example.org/dl"}})",
                                      "application/json"));
    qputenv("KELVRA_UPDATE_URL", m_updates.url(kUpdatePath).toEncoded());
    Environment::initialize(Flavor::dev);
    setUpApplication();

    // A store from an earlier run: one item, its preview tab, and the item saved as the last active one.
    m_home = std::make_unique<TempHome>();
    {
        DatabaseProvider database;
        const qint64 workspace = runTask(database.workspaceRepo->insert(u"Home"_s));
        m_item = runTask(database.itemRepo->insert(u"Docs"_s, u"https://example.org/docs"_s, workspace));
        runTask(database.openStateRepo->openPreview(workspace, m_item));
        SessionManager settings;
        runTask(settings.load());
        runTask(settings.saveLastActiveItemId(m_item));
    }

    m_objects = std::make_unique<AppObjects>();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_window = runTask(mainCommon(*m_objects, *m_engine, StartupOptions{.bridgePort = 0}));
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_objects->theme->setTransitionDuration(std::chrono::milliseconds(0));
}

void HomeScreenTest::cleanupTestCase()
{
    // The update check closed at once still waits out its minimum busy time (500 ms); let it end, so
    // no task is left suspended when the program exits.
    QTest::qWait(700);
    m_engine.reset();
    m_objects.reset();
    m_home.reset();
}

void HomeScreenTest::homeScreenThroughTheWindow()
{
    auto *controller = find<HomeController>("homeController");
    QVERIFY(controller);
    QObject *dialogs = find<QObject>("dialogHost");
    QVERIFY(dialogs);
    SelectionNotifier *selection = m_objects->providers->selectionNotifier();

    // The saved item is restored into the content area.
    QTRY_COMPARE(selection->activeItemId(), std::optional(m_item));

    // Layout: the sidebar at the default width, the horizontal tab bar's place, no vertical column.
    auto *sidebar = find("sidebar");
    QVERIFY(sidebar);
    QCOMPARE(sidebar->width(), 280.0);
    QVERIFY(find("tabBarSlot")->isVisible());
    QCOMPARE(find("tabBarSlot")->height(), 36.0);
    QVERIFY(!find("verticalTabBarSlot")->isVisible());
    QVERIFY(!find("syncLogSlot")->isVisible());

    // Dragging the handle: the sidebar follows inside its limits and stays put past them.
    drag("sidebarResizeHandle", {10, 30});
    QCOMPARE(controller->sidebarWidth(), 320.0);
    QTRY_COMPARE(sidebar->width(), 320.0);
    QTRY_COMPARE(savedNumber("sidebarWidth"), 320.0);
    drag("sidebarResizeHandle", {170, 10, 20, 30, -5});
    QTRY_COMPARE(sidebar->width(), 495.0);
    QTRY_COMPARE(savedNumber("sidebarWidth"), 495.0);

    // The vertical column, with its own handle.
    controller->toggleTabOrientation();
    QVERIFY(!find("tabBarSlot")->isVisible());
    QVERIFY(find("verticalTabBarSlot")->isVisible());
    QTRY_COMPARE(find("verticalTabBarSlot")->width(), 220.0);
    drag("verticalTabsResizeHandle", {-30});
    QTRY_COMPARE(find("verticalTabBarSlot")->width(), 190.0);
    QTRY_COMPARE(savedNumber("verticalTabsWidth"), 190.0);
    controller->toggleTabOrientation();
    QVERIFY(!find("verticalTabsResizeHandle")->isVisible());

    // The theme toggle cycles the mode and shows the new one.
    auto *themeToggle = find("themeToggleButton");
    QCOMPARE(themeToggle->property("label").toString(), u"Theme: System"_s);
    click("themeToggleButton");
    QCOMPARE(m_objects->providers->themeModeNotifier()->themeMode(), ThemeModeNotifier::Mode::Light);
    QCOMPARE(themeToggle->property("label").toString(), u"Theme: Light"_s);
    QCOMPARE(themeToggle->property("iconName").toString(), u"light_mode"_s);

    // Signed out: the sync button opens the account dialog; Escape closes it.
    QCOMPARE(find("syncButton")->property("label").toString(), u"Sign in to sync"_s);
    click("syncButton");
    QTRY_VERIFY(dialogs->property("anyOpen").toBool());
    auto *authDialog = dialogs->findChild<QObject *>(u"authDialog"_s);
    QVERIFY(authDialog);
    QTRY_VERIFY(authDialog->property("opened").toBool());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!dialogs->property("anyOpen").toBool());

    // Control+K reaches the screen even from a text field, which would otherwise take it for itself.
    QQmlComponent fieldComponent(m_engine.get());
    fieldComponent.setData("import QtQuick.Controls\nTextField { objectName: \"probeField\"; text: \"abc\" }",
                           QUrl());
    std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem *>(fieldComponent.create()));
    QVERIFY2(field, qPrintable(fieldComponent.errorString()));
    field->setParentItem(find("contentArea"));
    field->forceActiveFocus();
    field->setProperty("cursorPosition", 0);
    auto *searchOverlay = find<QObject>("searchOverlay");
    QVERIFY(searchOverlay);
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(searchOverlay->property("visible").toBool());
    QCOMPARE(field->property("text").toString(), u"abc"_s);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!searchOverlay->property("visible").toBool());
    field->forceActiveFocus();
    QTest::keyClick(m_window, Qt::Key_X);
    QCOMPARE(field->property("text").toString(), u"xabc"_s);

    // Control+P pins the active item's preview tab; Control+W leaves a pinned tab and closes another.
    QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(storedMode(m_item), std::optional(OpenStateRepository::pinnedMode));
    QTRY_COMPARE(m_objects->providers->openStatesNotifier()->openStates().value(0).mode,
                 OpenStateRepository::pinnedMode);
    QTest::keyClick(m_window, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(storedMode(m_item), std::optional(OpenStateRepository::pinnedMode));
    QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE(m_objects->providers->openStatesNotifier()->openStates().value(0).mode,
                 OpenStateRepository::permanentMode);
    QTest::keyClick(m_window, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(storedMode(m_item), std::nullopt);
    QCOMPARE(selection->activeItemId(), std::nullopt);
    field.reset();

    // The update dialog: busy, then the newer version with its download button. The shortcuts pause
    // while it is open, and a click outside closes it.
    click("checkForUpdatesButton");
    auto *dialog = find<QObject>("updateDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("visible").toBool());
    QVERIFY(find("updateBusyIndicator")->isVisible());
    QTRY_VERIFY(shown("updateNewVersionText"));
    QCOMPARE(shown("updateNewVersionText")->property("text").toString(), u"New version available: 0.1.5"_s);
    QCOMPARE(shown("updateCurrentVersionText")->property("text").toString(), u"Current version: 0.1.4"_s);
    QVERIFY(shown("updateDownloadButton"));
    QVERIFY(!shown("updateUpToDateText"));
    QVERIFY(!find("updateBusyIndicator")->isVisible());
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!searchOverlay->property("visible").toBool());
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(5, m_window->height() - 5));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(searchOverlay->property("visible").toBool());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!searchOverlay->property("visible").toBool());
    // Reopened, it checks again; its Close button closes it.
    click("checkForUpdatesButton");
    QTRY_VERIFY(dialog->property("visible").toBool());
    QTRY_VERIFY(find("updateDialogCloseButton")->isVisible());
    click("updateDialogCloseButton");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_COMPARE(m_updates.requests().size(), 2);

    // The connection row: the extension's three tab commands appear while it is connected.
    QCOMPARE(find("connectionText")->property("text").toString(), u"Extension disconnected"_s);
    QVERIFY(!find("syncTabsButton")->isVisible());
    FakeExtension extension;
    QVERIFY(extension.connectTo(m_objects->server->port()));
    QTRY_COMPARE(find("connectionText")->property("text").toString(), u"Extension connected"_s);
    QTRY_VERIFY(find("syncTabsButton")->isVisible());
    click("pullTabsButton");
    QVERIFY(extension.waitForMessages(1));
    QCOMPARE(extension.messages().size(), 1);
    QCOMPARE(QString::fromStdString(extension.messages().first().value("type", "")), u"pull_tabs"_s);
    extension.close();
    QTRY_VERIFY(!find("syncTabsButton")->isVisible());
}

QTEST_MAIN(HomeScreenTest)
#include "homescreen_test.moc"
