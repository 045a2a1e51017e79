/*
 * Drives the ContentArea QML component end to end. Each test gets a fresh temporary home, an
 * EditorFixture with a real store and bridge, and a new offscreen window; one Theme lives for the
 * whole run. The fixture's providers are installed as the global AppProviders instance before the
 * QML is created. Setting the active item through the fixture's selection notifier then decides
 * what the content area shows. Checks read items by objectName, and they read the fixture's stored
 * item and recorded changes, so a test sees both what is drawn and what is written.
 */
#include "editorfixture.h"
#include "state/selectionnotifier.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace std::chrono_literals;

// The content area as the window shows it: a real store behind the registry, the real QML offscreen,
// clicked and typed into through the window.
class ContentAreaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void showsTheEmptyStateOrTheActiveItem();
    void typingThroughTheWindowSavesAndPreviewRendersTheText();
    void showingNotesChangesNothing();

private:
    // Recursive lookup by objectName; null when no item matches, so a missing name makes the
    // property reads below fail on a null pointer rather than compare.
    template<typename T = QQuickItem>
    T *item(const char *objectName)
    {
        return m_window->findChild<T *>(QString::fromLatin1(objectName));
    }
    void click(QQuickItem *target);
    // Key by key, as typed (QTest has keyClicks only for widgets).
    void type(const QString &text);
    // True only when an item of that name exists and is visible; a missing item counts as not
    // shown.
    [[nodiscard]] bool shown(const char *objectName);

    std::unique_ptr<Theme> m_theme;
    // Created before the fixture in init and freed after it in cleanup, so the fixture's store
    // lives inside this home for its whole life.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EditorFixture> m_fixture;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void ContentAreaTest::initTestCase()
{
    m_theme = std::make_unique<Theme>();
    m_theme->setFonts(loadAppFonts());
    // Zero so that what is shown changes without waiting on an animation.
    m_theme->setTransitionDuration(0ms);
    Theme::setInstance(m_theme.get());
}

void ContentAreaTest::init()
{
    m_home = std::make_unique<TempHome>();
    m_fixture = std::make_unique<EditorFixture>();
    // The QML reads the registry through this global, so it has to be set before component.create
    // below.
    AppProviders::setInstance(&m_fixture->providers);
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport Kelvra\n"
                      "Window { width: 900; height: 600; ContentArea { anchors.fill: parent } }",
                      QUrl());
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void ContentAreaTest::cleanup()
{
    // The reverse of init: window and engine go while the providers they read still exist. The
    // global is cleared before the fixture that owns those providers is destroyed, and the home
    // goes last.
    m_window.reset();
    m_engine.reset();
    AppProviders::setInstance(nullptr);
    m_fixture.reset();
    m_home.reset();
}

void ContentAreaTest::cleanupTestCase()
{
    Theme::setInstance(nullptr);
    m_theme.reset();
}

// Clicks the item's centre, mapped to window coordinates, as a user would.
void ContentAreaTest::click(QQuickItem *target)
{
    const QPointF centre(target->width() / 2, target->height() / 2);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
}

void ContentAreaTest::type(const QString &text)
{
    // Each character becomes a key code through toLatin1, so only Latin-1 text can be typed this
    // way; other characters turn into 0.
    for (const QChar c : text)
        QTest::keyClick(m_window.get(), c.toLatin1());
}

bool ContentAreaTest::shown(const char *objectName)
{
    QQuickItem *found = item(objectName);
    return found && found->isVisible();
}

void ContentAreaTest::showsTheEmptyStateOrTheActiveItem()
{
    // Nothing is active at the start, so the placeholder is what shows.
    QVERIFY(shown("contentEmptyState"));
    QCOMPARE(item("contentEmptyText")->property("text").toString(),
             QStringLiteral("Select an item to view details"));
    QCOMPARE(item("contentEmptyIcon")->property("color").value<QColor>(), m_theme->iconFaint());

    const qint64 id = m_fixture->addItem(QStringLiteral("Docs"), QStringLiteral("https://example.org/docs"),
                                         QStringLiteral("Some notes"));
    // The fields appear only once the item has been loaded, so the check polls with QTRY until
    // they do.
    m_fixture->providers.selectionNotifier()->setActiveItemId(id);
    QTRY_VERIFY(shown("itemTitleField"));
    QVERIFY(!shown("contentEmptyState"));
    // The progress indicator is hidden once the item's data is in the fields.
    QVERIFY(!shown("itemDetailProgress"));
    QCOMPARE(item("itemTitleField")->property("text").toString(), QStringLiteral("Docs"));
    QCOMPARE(item("itemUrlField")->property("text").toString(), QStringLiteral("https://example.org/docs"));
    QCOMPARE(item("itemNotesField")->property("text").toString(), QStringLiteral("Some notes"));
    // The first workspace's colour underlines the URL.
    QCOMPARE(item("itemUrlUnderline")->property("color").value<QColor>(), QColor(0xFF4285F4));

    // Another item gets a view of its own.
    const QPointer<QQuickItem> firstView = item("itemDetail");
    // firstView is a QPointer, so its turning null proves the first detail view was destroyed
    // rather than reused for the new item.
    const qint64 other =
        m_fixture->addItem(QStringLiteral("Other"), QStringLiteral("https://example.org/other"));
    m_fixture->providers.selectionNotifier()->setActiveItemId(other);
    QTRY_VERIFY(!firstView);
    QTRY_COMPARE(item("itemTitleField")->property("text").toString(), QStringLiteral("Other"));
    // The second item was added without notes, so nothing from the first item's notes may remain.
    QCOMPARE(item("itemNotesField")->property("text").toString(), QString());

    // Deleted while shown: the progress indicator again.
    runTask(m_fixture->database.itemRepo->remove(other));
    // The active id still names the removed item, so the progress indicator comes back rather than
    // the empty state.
    QTRY_VERIFY(shown("itemDetailProgress"));
    QVERIFY(!shown("itemTitleField"));

    // Clearing the selection brings back the empty state and removes the detail view altogether.
    m_fixture->providers.selectionNotifier()->setActiveItemId(std::nullopt);
    QTRY_VERIFY(shown("contentEmptyState"));
    QTRY_VERIFY(!item("itemDetail"));
}

void ContentAreaTest::typingThroughTheWindowSavesAndPreviewRendersTheText()
{
    const qint64 id = m_fixture->addItem(QStringLiteral("Docs"), QStringLiteral("https://example.org/docs"));
    m_fixture->providers.selectionNotifier()->setActiveItemId(id);
    QTRY_VERIFY(shown("itemTitleField"));

    click(item("itemTitleField"));
    // End puts the caret after "Docs", so the typed text is appended: "Docs" plus " guide".
    QTest::keyClick(m_window.get(), Qt::Key_End);
    type(QStringLiteral(" guide"));
    QCOMPARE(item("itemTitleField")->property("text").toString(), QStringLiteral("Docs guide"));

    click(item("itemNotesField"));
    type(QStringLiteral("# Heading"));
    // Return separates the two lines; the stored notes later join them with "\n".
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    type(QStringLiteral("- [a link](https://example.org)"));

    // The preview renders the text as typed, before it is saved.
    QQuickItem *modeButton = item("itemNotesModeButton");
    // The button's label tells the mode: "Preview markdown" while editing, "Edit notes" while
    // previewing.
    QCOMPARE(modeButton->property("label").toString(), QStringLiteral("Preview markdown"));
    click(modeButton);
    QTRY_VERIFY(shown("itemNotesPreview"));
    QVERIFY(!shown("itemNotesEditor"));
    QCOMPARE(modeButton->property("label").toString(), QStringLiteral("Edit notes"));
    QString rendered;
    QQuickItem *markdown = item("itemNotesMarkdown");
    // Reads the rendered plain text of the markdown item from position 0 to its own length;
    // invokeMethod returns false if the call cannot be made.
    QVERIFY(QMetaObject::invokeMethod(markdown, "getText", Q_RETURN_ARG(QString, rendered), Q_ARG(int, 0),
                                      Q_ARG(int, markdown->property("length").toInt())));
    // Rendered: no "#", no list marker, no link syntax; one paragraph each.
    QCOMPARE(rendered,
             QStringLiteral("Heading") + QChar(QChar::ParagraphSeparator) + QStringLiteral("a link"));

    // Its link is drawn in the theme's colour, not the palette's fixed blue.
    auto *document = markdown->property("textDocument").value<QQuickTextDocument *>();
    QVERIFY(document);
    QColor linkColor;
    // Walks every fragment of every block and keeps the colour of the last anchor found; if no
    // link was rendered, linkColor stays invalid and the comparison fails.
    for (QTextBlock block = document->textDocument()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isAnchor())
                linkColor = fragment.fragment().charFormat().foreground().color();
        }
    }
    QCOMPARE(linkColor, m_theme->primary());

    // Read right after typing: the custom-title flag must already be stored, while the notes are
    // saved later, which is why the next check polls.
    const std::optional<Item> before = m_fixture->stored(id);
    QVERIFY(before->isTitleCustom); // marked at the first keystroke
    QTRY_COMPARE(m_fixture->stored(id)->notes, QStringLiteral("# Heading\n- [a link](https://example.org)"));
    QCOMPARE(m_fixture->stored(id)->title, QStringLiteral("Docs guide"));

    // A second click toggles back to the editor.
    click(modeButton);
    QTRY_VERIFY(shown("itemNotesEditor"));
    QVERIFY(!shown("itemNotesPreview"));
}

// The text field shows a non-breaking space as a plain one and may turn line ends around; showing the
// notes must not save them back that way.
void ContentAreaTest::showingNotesChangesNothing()
{
    // A non-breaking space, a CRLF line end and a paragraph separator: each is a character the
    // field may change when it shows the notes.
    const QString notes = QStringLiteral("one\u00A0two\r\nthree\u2029four");
    const qint64 id =
        m_fixture->addItem(QStringLiteral("Docs"), QStringLiteral("https://example.org/docs"), notes);
    m_fixture->providers.selectionNotifier()->setActiveItemId(id);
    QTRY_VERIFY(shown("itemNotesField"));
    QTest::qWait(700); // longer than the autosave delay
    // Flushes any write already issued, so a save caused by showing the notes would be recorded
    // before the count is read.
    m_fixture->settle();
    // addItem cleared the recorded changes, so any change here could only come from showing the
    // notes.
    QCOMPARE(m_fixture->changes.size(), 0);
    QCOMPARE(m_fixture->stored(id)->notes, notes);
}

QTEST_MAIN(ContentAreaTest)
#include "contentarea_test.moc"
