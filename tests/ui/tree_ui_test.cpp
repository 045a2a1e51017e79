#include "treefixture.h"

#include "support/http/localhttpserver.h"

#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The real WorkspaceTree in an offscreen window, driven by mouse and keyboard through the scene.
class TreeUiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void clickExpandRenameDragAndDelete();
    void emptyTreeAndAddWorkspaceField();
    void listTakesOnlyAFreeFocus();
    void rowMenuAndDeleteQuestion();
    void dragInAListLongerThanTheWindow();
    void failedIconIsAskedForOnce();

private:
    std::unique_ptr<QQuickWindow> load(TreeFixture &f, QQmlEngine &engine);
    // Delegates have no QObject parent: search the visual tree, skipping hidden (pooled) rows.
    static QQuickItem *find(QQuickWindow *window, const QString &name)
    {
        if (auto *item = window->findChild<QQuickItem *>(name))
            return item;
        return findIn(window->contentItem(), name);
    }
    static QQuickItem *findIn(QQuickItem *parent, const QString &name)
    {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    // The empty state and the drag image are made on first use.
    static bool shown(QQuickWindow *window, const QString &name)
    {
        QQuickItem *item = find(window, name);
        return item && item->isVisible();
    }
    static void type(QQuickWindow *window, const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    static QPoint centre(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    std::unique_ptr<Theme> m_theme;
};

void TreeUiTest::initTestCase()
{
    m_theme = std::make_unique<Theme>();
    m_theme->setFonts(loadAppFonts());
    m_theme->setTransitionDuration(0ms);
    Theme::setInstance(m_theme.get());
}

std::unique_ptr<QQuickWindow> TreeUiTest::load(TreeFixture &f, QQmlEngine &engine)
{
    AppProviders::setInstance(&f.providers);
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kelvra\nWindow {\n width: 320; height: 480\n"
                      " WorkspaceTree { objectName: \"tree\"; anchors.fill: parent }\n}",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        qWarning().noquote() << component.errorString();
        return {};
    }
    window->show();
    window->requestActivate();
    if (!QTest::qWaitForWindowActive(window.get()))
        return {};
    return window;
}

void TreeUiTest::clickExpandRenameDragAndDelete()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 docs = f.addGroup(home, u"Docs"_s);
    const qint64 other = f.addGroup(home, u"Other"_s);
    const qint64 a = f.addItem(home, u"A"_s, docs);
    const qint64 b = f.addItem(home, u"B"_s, other);
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    const QString docsRow = u"treeRow_group_%1"_s.arg(docs);
    QTRY_VERIFY(find(window.get(), docsRow));

    // A click on a group selects and expands it.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(find(window.get(), docsRow)));
    QCOMPARE(f.providers.selectionNotifier()->selectedKey(), u"group_%1"_s.arg(docs));
    QTRY_VERIFY(find(window.get(), u"treeRow_item_%1"_s.arg(a)));

    // F2 opens the rename field with the whole name selected; typing and Enter save.
    QTest::keyClick(window.get(), Qt::Key_F2);
    auto *field = find(window.get(), u"editField_group_%1"_s.arg(docs));
    QVERIFY(field);
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("selectedText").toString(), u"Docs"_s);
    type(window.get(), u"Papers"_s);
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTRY_COMPARE(find(window.get(), docsRow)->property("name").toString(), u"Papers"_s);
    // The field is gone and the keys are the tree's again.
    QTRY_VERIFY(find(window.get(), u"treeList"_s)->hasActiveFocus());

    // Drag item A onto the group "Other": it goes to the end of that group.
    QQuickItem *item = find(window.get(), u"treeRow_item_%1"_s.arg(a));
    QQuickItem *target = find(window.get(), u"treeRow_group_%1"_s.arg(other));
    QVERIFY(item && target);
    const QPoint from = centre(item);
    const QPoint to = centre(target);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(window.get(), from + (to - from) * step / 10, 10);
    QTRY_VERIFY(shown(window.get(), u"dragImage"_s));
    QCOMPARE(find(window.get(), u"dragImageText"_s)->property("text").toString(), u"A"_s);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to);
    QTRY_COMPARE(runTask(f.db.itemRepo->getByGroupId(other)).size(), 2);
    QVERIFY(!shown(window.get(), u"dragImage"_s));

    // Select item B by a click and delete it with the Delete key: no question for an item.
    QTRY_VERIFY(find(window.get(), u"treeRow_group_%1"_s.arg(other)));
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      centre(find(window.get(), u"treeRow_group_%1"_s.arg(other))));
    QTRY_VERIFY(find(window.get(), u"treeRow_item_%1"_s.arg(b)));
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      centre(find(window.get(), u"treeRow_item_%1"_s.arg(b))));
    QCOMPARE(f.providers.selectionNotifier()->activeItemId(), b);
    QTest::keyClick(window.get(), Qt::Key_Delete);
    QTRY_COMPARE(runTask(f.db.itemRepo->getByGroupId(other)).size(), 1);
    AppProviders::setInstance(nullptr);
}

void TreeUiTest::emptyTreeAndAddWorkspaceField()
{
    TreeFixture f;
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    QTRY_VERIFY(shown(window.get(), u"emptyState"_s));
    QObject *tree = find(window.get(), u"tree"_s);
    QMetaObject::invokeMethod(tree, "startAddWorkspace");
    auto *field = find(window.get(), u"addWorkspaceField"_s);
    QTRY_VERIFY(field->hasActiveFocus());
    type(window.get(), u"Reading"_s);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!find(window.get(), u"addWorkspaceStrip"_s)->isVisible());
    QMetaObject::invokeMethod(tree, "startAddWorkspace");
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QString());
    type(window.get(), u"Reading"_s);
    QTest::keyClick(window.get(), Qt::Key_Return);
    QVERIFY(!find(window.get(), u"addWorkspaceStrip"_s)->isVisible());
    QTRY_VERIFY(!shown(window.get(), u"emptyState"_s));
    QTRY_VERIFY(find(window.get(), u"treeRow_workspace_1"_s));
    AppProviders::setInstance(nullptr);
}

// The list is made once the first rows are in, which can be long after the window shows.
void TreeUiTest::listTakesOnlyAFreeFocus()
{
    TreeFixture f;
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    QTRY_VERIFY(shown(window.get(), u"emptyState"_s));
    QQmlComponent component(&engine);
    component.setData("import QtQuick.Controls\nTextField { objectName: \"elsewhere\" }", QUrl());
    std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY(field);
    field->setParentItem(window->contentItem());
    field->forceActiveFocus();
    QVERIFY(field->hasActiveFocus());

    f.addWorkspace(u"Home"_s);
    QTRY_VERIFY(find(window.get(), u"treeRow_workspace_1"_s));
    QVERIFY(field->hasActiveFocus());

    // With nothing else holding it, the new list takes it, so F2 and Delete work at once.
    TreeFixture other;
    other.addWorkspace(u"Work"_s);
    QQmlEngine otherEngine;
    auto otherWindow = load(other, otherEngine);
    QVERIFY(otherWindow);
    QTRY_VERIFY(find(otherWindow.get(), u"treeList"_s));
    QTRY_VERIFY(find(otherWindow.get(), u"treeList"_s)->hasActiveFocus());
    AppProviders::setInstance(nullptr);
}

// The menu and the question are made on first use; they still open where asked and act on the row.
void TreeUiTest::rowMenuAndDeleteQuestion()
{
    // Opening the question once logged a binding loop on the dialog's width.
    QTest::failOnWarning(QRegularExpression(u"Binding loop"_s));
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 keep = f.addWorkspace(u"Keep"_s);
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    const QString row = u"treeRow_workspace_%1"_s.arg(home);
    QTRY_VERIFY(find(window.get(), row));
    QVERIFY(!window->findChild<QObject *>(u"rowMenu"_s));

    QTest::mouseClick(window.get(), Qt::RightButton, {}, centre(find(window.get(), row)));
    QTRY_VERIFY(find(window.get(), u"menuDelete"_s));
    QVERIFY(find(window.get(), u"menuAddGroup"_s));
    QVERIFY(!window->findChild<QQuickItem *>(u"menuOpenAll"_s)->isVisible()); // a group's entry
    QTRY_VERIFY(window->findChild<QObject *>(u"rowMenu"_s)->property("opened").toBool());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(find(window.get(), u"menuDelete"_s)));

    QTRY_VERIFY(find(window.get(), u"deleteQuestion"_s));
    QCOMPARE(find(window.get(), u"deleteQuestion"_s)->property("text").toString(),
             u"Delete \"Home\" and all its contents?"_s);
    QTRY_VERIFY(window->findChild<QObject *>(u"deleteDialog"_s)->property("opened").toBool());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(find(window.get(), u"deleteConfirmButton"_s)));
    QTRY_VERIFY(!runTask(f.db.workspaceRepo->getById(home)));
    QVERIFY(runTask(f.db.workspaceRepo->getById(keep)));
    AppProviders::setInstance(nullptr);
}

// With more rows than the window shows, pressing a row and moving the mouse drags the row; the list
// must not take the movement for a flick and scroll instead.
void TreeUiTest::dragInAListLongerThanTheWindow()
{
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    QList<qint64> items;
    for (int i = 0; i < 40; ++i)
        items.append(f.addItem(home, u"Item %1"_s.arg(i)));
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    QTRY_VERIFY(find(window.get(), u"treeRow_item_%1"_s.arg(items[2])));
    auto *list = find(window.get(), u"treeList"_s);
    QVERIFY(list->property("contentHeight").toReal() > list->height());
    const qreal contentY = list->property("contentY").toReal();

    const QPoint from = centre(find(window.get(), u"treeRow_item_%1"_s.arg(items[2])));
    const QPoint to = centre(find(window.get(), u"treeRow_item_%1"_s.arg(items[6])));
    // Small steps, as a real mouse moves.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    for (QPoint at = from; at.y() < to.y(); at.ry() += 3)
        QTest::mouseMove(window.get(), at, 5);
    QTest::mouseMove(window.get(), to, 5);
    QTRY_VERIFY(shown(window.get(), u"dragImage"_s));
    QCOMPARE(list->property("contentY").toReal(), contentY);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to);
    QTRY_VERIFY(!shown(window.get(), u"dragImage"_s));
    // The move renumbers the items after the drop: let it end before the store goes away. Replies come
    // in the order asked, so two more reads come back after the renumbering that follows the move.
    auto position = [&](qint64 id) { return runTask(f.db.itemRepo->getById(id))->sortOrder; };
    QTRY_VERIFY(position(items[2]) > position(items[5]));
    runTask(f.db.itemRepo->getById(items[2]));
    runTask(f.db.itemRepo->getById(items[2]));
    AppProviders::setInstance(nullptr);
}

// An icon address that fails is asked for once: a later row with it shows the globe without a request,
// until the retry time has passed.
void TreeUiTest::failedIconIsAskedForOnce()
{
    LocalHttpServer http; // every path is "404 Not Found"
    const QString icon = http.url(u"/favicon.ico"_s).toString();
    TreeFixture f;
    const qint64 home = f.addWorkspace(u"Home"_s);
    const qint64 first =
        runTask(f.db.itemRepo->insert(u"First"_s, u"https://example.org/"_s, home, {}, icon));
    QQmlEngine engine;
    auto window = load(f, engine);
    QVERIFY(window);
    // The model's own clock, which the test can move on.
    qint64 later = 0;
    auto *state = find(window.get(), u"tree"_s)->property("treeState").value<WorkspaceTreeState *>();
    state->rows()->setClock([&later] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count() +
               later;
    });
    QTRY_VERIFY(find(window.get(), u"treeRow_item_%1"_s.arg(first)));
    auto favicon = [&](qint64 id) {
        QQuickItem *row = find(window.get(), u"treeRow_item_%1"_s.arg(id));
        return row ? row->findChild<QQuickItem *>(u"favicon"_s) : nullptr;
    };
    QTRY_COMPARE(favicon(first)->property("status").toInt(), 3); // Image.Error
    QCOMPARE(http.requests().size(), 1);

    const qint64 second =
        runTask(f.db.itemRepo->insert(u"Second"_s, u"https://example.org/"_s, home, {}, icon));
    QTRY_VERIFY(favicon(second));
    QVERIFY(favicon(second)->property("source").toUrl().isEmpty());
    QVERIFY(!favicon(second)->isVisible());

    later = TreeRowsModel::kIconRetryMs;
    const qint64 third =
        runTask(f.db.itemRepo->insert(u"Third"_s, u"https://example.org/"_s, home, {}, icon));
    QTRY_VERIFY(favicon(third));
    QCOMPARE(favicon(third)->property("source").toUrl(), QUrl(icon));
    QTRY_COMPARE(http.requests().size(), 2);
    AppProviders::setInstance(nullptr);
}

QTEST_MAIN(TreeUiTest)
#include "tree_ui_test.moc"
