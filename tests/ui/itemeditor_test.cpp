/*
 * Tests the item editor and the content area model on a real store in a temporary home, built
 * through an EditorFixture whose manual clock drives the editor's save timer. Typing is held until
 * 500 ms after the last key and then written in one save, while changes written to the store
 * elsewhere are delivered back into the editor's fields unless a save is still waiting. The
 * fixture records each write (changes), each message sent toward the browser (sent) and the stored
 * row (stored). A warning from any test fails it.
 */
#include "editorfixture.h"
#include "state/selectionnotifier.h"
#include "support/http/localhttpserver.h"
#include "ui/editor/contentareamodel.h"
#include "ui/editor/itemeditor.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The one address most items are created with, so a later edit can be told apart from it.
const QString kUrl = QStringLiteral("https://example.org/docs");

// The message a saved URL change is expected to send to the browser, serialised with the same Json
// type so it can be compared with what the fixture recorded.
QString navigateTab(qint64 itemId, const QString &url)
{
    return QString::fromStdString(
        Json{{"type", "navigate_tab"}, {"itemId", itemId}, {"url", url.toStdString()}}.dump());
}

// The messages in one compact form, whatever spacing they were sent with.
QStringList normalized(const QStringList &texts)
{
    // Each text is parsed and dumped again, keeping its order, so two messages that differ only in
    // spacing compare equal.
    QStringList messages;
    for (const QString &text : texts)
        messages.append(QString::fromStdString(Json::parse(text.toStdString(), nullptr, false).dump()));
    return messages;
}

// Compares Json values as text, so a failed QCOMPARE prints both documents.
QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace

// The item editor on a real store, its save timer driven by a manual clock.
class ItemEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function; the pattern matches every message, so any warning fails the
    // test. This is how deletedItemShowsProgressAndSavesNothing shows that a save to a missing row
    // raises nothing.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void notesTypingIsSavedOnceAfterTheLastKey();
    void onlyAChangedUrlMovesTheBrowserTab_data();
    void onlyAChangedUrlMovesTheBrowserTab();
    void typedTitleIsMarkedCustomBeforeTheSave();
    void deliveriesFollowTheStoreUnlessTypingWaits_data();
    void deliveriesFollowTheStoreUnlessTypingWaits();
    void syncedNotesAreWhatALaterSaveWrites();
    void refreshTitle_data();
    void refreshTitle();
    void deletedItemShowsProgressAndSavesNothing();
    void editorNeverDeliveredSavesNothing();
    void contentAreaFollowsTheActiveItem();
    void quittingSavesTheTyping();
};

// The save timer restarts on each key: the keys land at 0, 100 and 200 ms, so 499 ms later no save
// has happened, and at 500 ms after "c" one save writes "nabc".
void ItemEditorTest::notesTypingIsSavedOnceAfterTheLastKey()
{
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl, QStringLiteral("n"));
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);
    QCOMPARE(editor->notes(), QStringLiteral("n"));

    // The clock moves only between keys, never before the first one.
    for (const QString &key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        if (key != QStringLiteral("a"))
            f.clock.advance(100ms);
        editor->editNotes(editor->notes() + key);
    }
    QVERIFY(editor->savePending());
    f.clock.advance(499ms);
    f.settle();
    QVERIFY(f.changes.isEmpty());
    QCOMPARE(f.stored(id)->notes, QStringLiteral("n"));

    f.clock.advance(1ms);
    f.settle();
    QCOMPARE(f.changes.size(), 1);
    // The save writes title, URL and notes together, even though only the notes were typed.
    const Json expected{{"title", "Docs"}, {"url", kUrl.toStdString()}, {"notes", "nabc"}};
    QCOMPARE(dumped(f.changes.first().data), dumped(expected));
    QCOMPARE(f.stored(id)->notes, QStringLiteral("nabc"));
    QVERIFY(!editor->savePending());
}

// One row for each field typed into; only the URL row should reach the browser.
void ItemEditorTest::onlyAChangedUrlMovesTheBrowserTab_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("URL") << QStringLiteral("url");
    QTest::newRow("title") << QStringLiteral("title");
    QTest::newRow("notes") << QStringLiteral("notes");
}

void ItemEditorTest::onlyAChangedUrlMovesTheBrowserTab()
{
    QFETCH(QString, field);
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl);
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);

    // Typed as the user would, with surrounding spaces that the save keeps.
    const QString typed = QStringLiteral(" https://example.org/new ");
    if (field == QStringLiteral("url"))
        editor->editUrl(typed);
    else if (field == QStringLiteral("title"))
        editor->editTitle(QStringLiteral("Docs!"));
    else
        editor->editNotes(QStringLiteral("more"));
    // The browser is told only when the save runs, not on each key.
    QVERIFY(f.sent().isEmpty()); // nothing before the save

    f.clock.advance(500ms);
    f.settle();
    // In the URL row one navigate_tab message carries the untrimmed text; the other rows send
    // nothing at all.
    if (field == QStringLiteral("url")) {
        QCOMPARE(normalized(f.sent()), QStringList{navigateTab(id, typed)});
        QCOMPARE(f.stored(id)->url, typed);
    } else {
        QCOMPARE(f.sent(), QStringList());
    }

    // The flag lives until the save: the next save of other typing tells the browser nothing.
    editor->editNotes(QStringLiteral("later"));
    f.clock.advance(500ms);
    f.settle();
    QCOMPARE(f.sent(), QStringList());
    QCOMPARE(f.stored(id)->notes, QStringLiteral("later"));
}

// Typing a title marks it custom at once with a write holding only that flag, while the title
// itself waits for the timer like any other typing.
void ItemEditorTest::typedTitleIsMarkedCustomBeforeTheSave()
{
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl);
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);

    editor->editTitle(QStringLiteral("My docs"));
    f.settle();
    QVERIFY(f.stored(id)->isTitleCustom);
    QCOMPARE(f.stored(id)->title, QStringLiteral("Docs"));
    QCOMPARE(f.changes.size(), 1);
    QCOMPARE(dumped(f.changes.first().data), dumped(Json{{"is_title_custom", true}}));

    // The browser's title for the page no longer replaces it, in the store or in the field.
    runTask(f.database.itemRepo->updateFromBrowser(id, QStringLiteral("Browser title"), std::nullopt));
    f.clock.advance(500ms);
    f.settle();
    QCOMPARE(f.stored(id)->title, QStringLiteral("My docs"));
    QCOMPARE(editor->title(), QStringLiteral("My docs"));
    // The save itself leaves the flag alone.
    QVERIFY(f.stored(id)->isTitleCustom);
    // The timed save of the title does not write is_title_custom again.
    QVERIFY(!f.changesWith("title").last().data.contains("is_title_custom"));
}

// Columns: typing left pending or not, a browser report or a sync write, the custom flag given to
// that sync write, and the title and notes the editor shows afterwards. A pending save keeps both
// fields as they were ("Docs", "typed"); a browser report leaves the notes at the empty value the
// item was made with; a custom title from sync keeps "Docs" but still brings the notes.
void ItemEditorTest::deliveriesFollowTheStoreUnlessTypingWaits_data()
{
    QTest::addColumn<bool>("typing");
    QTest::addColumn<bool>("fromBrowser");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("notes");
    // A change elsewhere: title "Elsewhere", notes "synced" (the browser reports only a title).
    QTest::newRow("browser title, no typing") << false << true << false << "Elsewhere"
                                              << "";
    QTest::newRow("browser title while a save is pending") << true << true << false << "Docs"
                                                           << "typed";
    QTest::newRow("sync, no typing") << false << false << false << "Elsewhere"
                                     << "synced";
    QTest::newRow("sync while a save is pending") << true << false << false << "Docs"
                                                  << "typed";
    QTest::newRow("sync of a custom title") << false << false << true << "Docs"
                                            << "synced";
}

void ItemEditorTest::deliveriesFollowTheStoreUnlessTypingWaits()
{
    QFETCH(bool, typing);
    QFETCH(bool, fromBrowser);
    QFETCH(bool, custom);
    QFETCH(QString, title);
    QFETCH(QString, notes);
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl);
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);
    if (typing)
        editor->editNotes(QStringLiteral("typed"));

    // The spy starts after the typing, so it counts only deliveries caused by the write below.
    QSignalSpy delivered(editor.get(), &ItemEditor::delivered);
    const QString elsewhere = QStringLiteral("Elsewhere");
    if (fromBrowser)
        runTask(f.database.itemRepo->updateFromBrowser(id, elsewhere, std::nullopt));
    else
        runTask(f.database.itemRepo->updateItem(id, elsewhere, kUrl, QStringLiteral("synced"), custom));
    // Waits until the store's change has reached the editor.
    QTRY_VERIFY(!delivered.isEmpty());
    QCOMPARE(editor->title(), title);
    QCOMPARE(editor->notes(), notes);
    // A delivery never cancels or starts a save: the pending state stays what the typing made it.
    QCOMPARE(editor->savePending(), typing);
}

void ItemEditorTest::syncedNotesAreWhatALaterSaveWrites()
{
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl, QStringLiteral("earlier"));
    // The area's editors use the fixture's clock for their timers, so no real 500 ms passes.
    ContentAreaModel area;
    area.setTimerFactory([&f] { return f.clock.makeTimer(); });
    area.setProviders(&f.providers);
    f.providers.selectionNotifier()->setActiveItemId(id);
    // The editor exists as soon as the selection changes; filled turns true only after its first
    // delivery.
    QVERIFY(area.editor());
    QTRY_VERIFY(area.editor()->filled());

    const QString newUrl = QStringLiteral("https://example.org/moved");
    runTask(f.database.itemRepo->updateItem(id, QStringLiteral("Docs"), newUrl, QStringLiteral("from sync")));
    QTRY_COMPARE(area.editor()->notes(), QStringLiteral("from sync"));
    QCOMPARE(area.editor()->url(), newUrl);
    f.changes.clear();

    const qint64 other = f.addItem(QStringLiteral("Other"), kUrl);
    // Switching items closes the old editor, which saves its fields; those hold the synced notes
    // and URL, not the earlier ones.
    f.providers.selectionNotifier()->setActiveItemId(other);
    f.settle();
    QCOMPARE(f.stored(id)->notes, QStringLiteral("from sync"));
    QCOMPARE(f.stored(id)->url, newUrl);
    // A URL that only followed the store is not news for the browser.
    QCOMPARE(f.sent(), QStringList());
}

// urlText may hold {page}, replaced by the server's address. A page with an uppercase TITLE, an
// attribute, an entity and spaces yields "Fetched & fine" and clears the custom flag; a 404, a
// missing or an empty title leaves "Mine" and the flag set; a URL of only spaces makes no request.
void ItemEditorTest::refreshTitle_data()
{
    QTest::addColumn<QString>("urlText"); // {page} stands for the page's address
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<int>("requests");
    const QByteArray page = "<html><head><TITLE lang=en>\n Fetched &amp; fine </TITLE></head></html>";
    QTest::newRow("a page with a title") << "  {page}  " << 200 << page << "Fetched & fine" << false << 1;
    QTest::newRow("status 404") << "{page}" << 404 << page << "Mine" << true << 1;
    QTest::newRow("no title element") << "{page}" << 200 << QByteArray("<p>none</p>") << "Mine" << true << 1;
    QTest::newRow("an empty title element")
        << "{page}" << 200 << QByteArray("<title></title>") << "Mine" << true << 1;
    QTest::newRow("an empty URL") << "   " << 200 << page << "Mine" << true << 0;
}

// Against a local HTTP server, on an item whose title the user typed.
void ItemEditorTest::refreshTitle()
{
    QFETCH(QString, urlText);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    QFETCH(bool, custom);
    QFETCH(int, requests);
    TempHome home;
    EditorFixture f;
    LocalHttpServer server;
    server.setPage(QStringLiteral("/page"), body, "text/html; charset=utf-8", status);
    const QString url =
        QString(urlText).replace(QStringLiteral("{page}"), server.url(QStringLiteral("/page")).toString());
    // The title is marked custom first, so a successful fetch is seen to clear the flag.
    const qint64 id = f.addItem(QStringLiteral("Mine"), url);
    runTask(f.database.itemRepo->markTitleCustom(id));
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);

    // A refresh that makes a request toggles refreshing on and then off, two signals; one that
    // makes none emits nothing.
    QSignalSpy refreshing(editor.get(), &ItemEditor::refreshingChanged);
    editor->refreshTitle();
    if (requests > 0) {
        QVERIFY(editor->refreshing());
        QTRY_VERIFY(!editor->refreshing());
        QCOMPARE(refreshing.size(), 2);
    } else {
        QVERIFY(!editor->refreshing());
        QCOMPARE(refreshing.size(), 0);
    }
    f.settle();
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(editor->title(), title);
    QCOMPARE(f.stored(id)->title, title);
    QCOMPARE(f.stored(id)->isTitleCustom, custom);
    QVERIFY(!editor->savePending()); // a fetched title is saved at once, not typed
}

// Deleting the row while typing waits turns loaded off but keeps the typed notes in the field.
void ItemEditorTest::deletedItemShowsProgressAndSavesNothing()
{
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl);
    const std::unique_ptr<ItemEditor> editor = f.openEditor(id);
    editor->editNotes(QStringLiteral("typed"));

    QCOMPARE(runTask(f.database.itemRepo->remove(id)), 1);
    QTRY_VERIFY(!editor->loaded());
    QCOMPARE(editor->notes(), QStringLiteral("typed"));
    f.changes.clear();

    // The save goes to a missing row: nothing written, nothing reported, nothing raised (no warning).
    f.clock.advance(500ms);
    editor->close();
    f.settle();
    QVERIFY(f.changes.isEmpty());
    QCOMPARE(f.stored(id), std::nullopt);
}

// Built directly rather than through openEditor, and destroyed before any delivery; typing before
// the fields are filled never starts a save.
void ItemEditorTest::editorNeverDeliveredSavesNothing()
{
    TempHome home;
    EditorFixture f;
    const qint64 id = f.addItem(QStringLiteral("Docs"), kUrl);
    {
        ItemEditor editor(id, &f.providers);
        editor.editNotes(QStringLiteral("before the fields were filled"));
        QVERIFY(!editor.savePending());
    } // closed before its first delivery
    f.settle();
    QVERIFY(f.changes.isEmpty());
    // The notes stay as created, empty.
    QCOMPARE(f.stored(id)->notes, QString());
}

void ItemEditorTest::contentAreaFollowsTheActiveItem()
{
    TempHome home;
    EditorFixture f;
    const qint64 first = f.addItem(QStringLiteral("First"), kUrl);
    const qint64 second = f.addItem(QStringLiteral("Second"), kUrl);
    ContentAreaModel area;
    area.setTimerFactory([&f] { return f.clock.makeTimer(); });
    QSignalSpy editorChanged(&area, &ContentAreaModel::editorChanged);
    area.setProviders(&f.providers);
    // Without an active item there is no editor and no editorChanged signal.
    QCOMPARE(area.editor(), nullptr);
    QCOMPARE(editorChanged.size(), 0);

    SelectionNotifier *selection = f.providers.selectionNotifier();
    selection->setActiveItemId(first);
    QPointer<ItemEditor> firstEditor = area.editor();
    QVERIFY(firstEditor);
    QCOMPARE(firstEditor->itemId(), first);
    QTRY_VERIFY(firstEditor->filled());

    // The selection notifies for the same id, or for other parts: the editor stays, nothing is saved.
    selection->setActiveItemId(first);
    // Clearing the multi-selection makes the selection notify without changing the active item.
    selection->clearMultiSelection();
    QCOMPARE(area.editor(), firstEditor.data());
    // Only the first selection changed the editor; the repeated id and the other notification did
    // not.
    QCOMPARE(editorChanged.size(), 1);

    // Switching 200 ms after typing saves the typing at once.
    firstEditor->editNotes(QStringLiteral("typed"));
    // 200 ms is short of the 500 ms save delay, so only the switch below can write the notes.
    f.clock.advance(200ms);
    selection->setActiveItemId(second);
    QCOMPARE(area.editor()->itemId(), second);
    QVERIFY(firstEditor->closed());
    f.settle();
    QCOMPARE(f.stored(first)->notes, QStringLiteral("typed"));
    QCOMPARE(f.changesWith("notes").size(), 1);
    f.clock.advance(500ms); // the old timer is gone with its editor's save
    f.settle();
    QCOMPARE(f.changesWith("notes").size(), 1);
    QTRY_VERIFY(!firstEditor); // deleted once the view has let go

    // editorChanged has fired three times: for the first item, the second, and now none.
    selection->setActiveItemId(std::nullopt);
    QCOMPARE(area.editor(), nullptr);
    QCOMPARE(editorChanged.size(), 3);
}

// As at the end of the program: the event loop ends with typing unsaved, then the store is torn down.
void ItemEditorTest::quittingSavesTheTyping()
{
    TempHome home;
    qint64 id = 0;
    {
        EditorFixture f;
        id = f.addItem(QStringLiteral("Docs"), kUrl);
        ContentAreaModel area; // with the program's own 500 ms timer
        area.setProviders(&f.providers);
        f.providers.selectionNotifier()->setActiveItemId(id);
        QTRY_VERIFY(area.editor()->filled());
        area.editor()->editUrl(QStringLiteral("https://example.org/at-exit"));
        area.editor()->editNotes(QStringLiteral("typed just before quitting"));

        // The quit is queued before exec starts, so the loop runs once and ends with the typing
        // still unsaved by the timer.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        QVERIFY(area.editor()->closed());
        // Torn down at once: the database finishes what was handed to it before it closes.
    }
    // A new database on the same folder, opened after the fixture is gone, shows whether the exit
    // writes reached the disk.
    AppDatabase reopened(home.dataFolder());
    const std::optional<Item> item = runTask(reopened.items.selectOne(Where::id(id)));
    QVERIFY(item);
    QCOMPARE(item->notes, QStringLiteral("typed just before quitting"));
    QCOMPARE(item->url, QStringLiteral("https://example.org/at-exit"));
}

QTEST_MAIN(ItemEditorTest)
#include "itemeditor_test.moc"
