/*
 * Checks SessionManager against a settings file in a temporary home. Missing, malformed or
 * oversized files fall back to defaults. Saves rewrite the whole in-memory map in compact form,
 * keeping key order, and reads see a new value before its save finishes. The sync token stays out
 * of the file when a credential store takes it, is moved from the file when found there, and stays
 * in the file only while no store will hold it. Keyring tests skip when the no-keyring variable is
 * set, and that variant's own test runs only then.
 */
#include "settings/sessionmanager.h"
#include "support/credentials/refusingcredentialstore.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// A missing file reads as an empty array, so comparing against expected contents fails the test
// instead of aborting.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeSettings(const TempHome &home, const QByteArray &bytes)
{
    QDir().mkpath(home.dataFolder());
    QFile f(home.dataFolder() + QStringLiteral("/settings.json"));
    // QVERIFY here returns only from this helper: the test is marked failed, but the caller
    // carries on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

bool expectNoKeyring()
{
    return qEnvironmentVariableIsSet("KELVRA_EXPECT_NO_KEYRING");
}

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultsWhenFileMissingOrBroken_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QByteArray>("afterSave");
        // Every row whose file is not taken in ends the same way: the save writes a map holding
        // only themeMode.
        const QByteArray darkOnly = R"({"themeMode":"dark"})";
        QTest::addRow("no file") << QByteArray() << darkOnly;
        QTest::addRow("array") << QByteArray("[1,2]") << darkOnly;
        QTest::addRow("truncated") << QByteArray("{") << darkOnly;
        // Nulls read as absent but stay in the map. The save writes them back, with themeMode
        // replaced in its original place.
        QTest::addRow("nulls") << QByteArray(R"({"verticalTabsWidth":null,"themeMode":null,"syncUser":null})")
                               << QByteArray(
                                      R"({"verticalTabsWidth":null,"themeMode":"dark","syncUser":null})");
        // Past the depth or size a settings file can have: not taken in, not even in part.
        QTest::addRow("nested too deep") << QByteArray(R"({"themeMode":"light","x":)") +
                                                QByteArray(100'000, '[') + QByteArray(100'000, ']') + '}'
                                         << darkOnly;
        // A string of kMaxFileBytes characters plus the surrounding text puts the file just over
        // the limit.
        QTest::addRow("too large") << QByteArray(R"({"themeMode":"light","x":")") +
                                          QByteArray(SessionManager::kMaxFileBytes, 'x') + "\"}"
                                   << darkOnly;
        // A syncUser that is not an object reads as no user, yet it stays in the map and is
        // written back.
        QTest::addRow("user not an object") << QByteArray(R"({"syncUser":"alice"})")
                                            << QByteArray(R"({"syncUser":"alice","themeMode":"dark"})");
    }
    void defaultsWhenFileMissingOrBroken()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArray, afterSave);
        TempHome home;
        // A null contents value, as in the "no file" row, leaves the data folder untouched.
        if (!contents.isNull())
            writeSettings(home, contents);
        SessionManager settings;
        runTask(settings.load());
        QCOMPARE(settings.lastActiveItemId(), std::nullopt);
        QCOMPARE(settings.verticalTabs(), false);
        QCOMPARE(settings.verticalTabsWidth(), 220.0);
        QCOMPARE(settings.sidebarWidth(), std::nullopt);
        QVERIFY(settings.collapsedTabGroups().isEmpty());
        QVERIFY(settings.expandedKeys().isEmpty());
        QCOMPARE(settings.themeMode(), QStringLiteral("system"));
        QCOMPARE(settings.syncLogOpen(), false);
        QVERIFY(!settings.syncUser());
        QCOMPARE(settings.lastSyncAt(), std::nullopt);

        // The next save replaces whatever was there with the map in memory.
        runTask(settings.saveThemeMode(QStringLiteral("dark")));
        QCOMPARE(readFile(SessionManager::filePath()), afterSave);
    }

    void numbersReadAsReals()
    {
        TempHome home;
        writeSettings(home, R"({"verticalTabsWidth":250,"sidebarWidth":180.5})");
        SessionManager settings;
        runTask(settings.load());
        // A whole number in the file reads back as a double. A later save of an integer width is
        // written as a real, as the reload below confirms.
        QCOMPARE(settings.verticalTabsWidth(), 250.0);
        QCOMPARE(settings.sidebarWidth(), 180.5);
        runTask(settings.saveSidebarWidth(300));
        QCOMPARE(settings.sidebarWidth(), 300.0);

        // A second manager reading the file shows the save reached disk by the time runTask
        // returned.
        SessionManager reloaded;
        runTask(reloaded.load());
        QCOMPARE(reloaded.sidebarWidth(), 300.0);
    }

    void keyOrderAndCompactForm()
    {
        TempHome home;
        // The loose spacing is dropped on save. Existing keys keep their place (themeMode stays
        // first even after changing), and new keys go at the end in the order first saved.
        writeSettings(home, R"({ "themeMode": "light",  "verticalTabs": true })");
        SessionManager settings;
        runTask(settings.load());
        // {3, 1, 3} is stored as [3,1]: repeats drop and first occurrences keep their order.
        runTask(settings.saveCollapsedTabGroups({3, 1, 3}));
        runTask(settings.saveThemeMode(QStringLiteral("dark")));
        runTask(settings.saveLastActiveItemId(42));
        QCOMPARE(
            readFile(SessionManager::filePath()),
            QByteArray(
                R"({"themeMode":"dark","verticalTabs":true,"collapsedTabGroups":[3,1],"lastActiveItemId":42})"));
        QCOMPARE(settings.collapsedTabGroups(), (QList<qint64>{3, 1}));
    }

    void setsCollapseRepeats()
    {
        TempHome home;
        // The same collapse of repeats happens on load, for both the string set and the id set.
        writeSettings(home,
                      R"({"expandedKeys":["group_2","workspace_1","group_2"],"collapsedTabGroups":[5,5,2]})");
        SessionManager settings;
        runTask(settings.load());
        QCOMPARE(settings.expandedKeys(),
                 (QStringList{QStringLiteral("group_2"), QStringLiteral("workspace_1")}));
        QCOMPARE(settings.collapsedTabGroups(), (QList<qint64>{5, 2}));
    }

    void readersSeeWritesBeforeTheFileDoes()
    {
        TempHome home;
        SessionManager settings;
        runTask(settings.load());
        // The new value is visible as soon as the save is called, before its task runs.
        auto pending = settings.saveVerticalTabs(true);
        QCOMPARE(settings.verticalTabs(), true);
        runTask(std::move(pending));
    }

    void overlappingSavesEndWithTheLatestMap()
    {
        TempHome home;
        SessionManager settings;
        runTask(settings.load());
        std::vector<QCoro::Task<>> saves;
        // Fifty-one width saves and a theme save are queued before any runs. However their writes
        // interleave, the file must end with the last width and the theme.
        for (int width = 100; width <= 150; ++width)
            saves.push_back(settings.saveSidebarWidth(width));
        saves.push_back(settings.saveThemeMode(QStringLiteral("light")));
        for (auto &save : saves)
            runTask(std::move(save));
        QCOMPARE(readFile(SessionManager::filePath()),
                 QByteArray(R"({"sidebarWidth":150.0,"themeMode":"light"})"));
    }

    void saveFailureIsRaisedAndMemoryKeepsTheValue()
    {
        TempHome home;
        // A plain file where the .config folder should be makes the folder impossible to create.
        QFile blocker(home.path() + QStringLiteral("/.config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SessionManager settings;
        runTask(settings.load());
        // The failed write surfaces as std::runtime_error from the save task, while the value
        // already set in memory stays.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(settings.saveVerticalTabs(true)));
        QCOMPARE(settings.verticalTabs(), true);
    }

    void signOutLeavesNullsAndNoToken()
    {
        if (expectNoKeyring())
            QSKIP("needs the credential store");
        TempHome home;
        SessionManager settings;
        runTask(settings.load());
        runTask(settings.saveSyncToken(QStringLiteral("tok-1")));
        runTask(settings.saveSyncUser(Json{{"id", 7}, {"email", "a@example.com"}}));
        runTask(settings.saveLastSyncAt(QStringLiteral("2024-03-05T14:07:09.000Z")));
        // The token lands in the credential store. The file check after sign-out shows it never
        // appears in the file.
        QCOMPARE(runTask(CredentialStore().read()), std::optional<QString>(QStringLiteral("tok-1")));

        // Sign-out removes the token from the store entirely. The user and last-sync time are
        // saved as null, so those keys stay in the file.
        runTask(settings.saveSyncToken(std::nullopt));
        runTask(settings.saveSyncUser(Json()));
        runTask(settings.saveLastSyncAt(std::nullopt));
        QCOMPARE(readFile(SessionManager::filePath()), QByteArray(R"({"syncUser":null,"lastSyncAt":null})"));
        QCOMPARE(runTask(CredentialStore().read()), std::nullopt);
        QCOMPARE(settings.syncToken(), std::nullopt);
    }

    void legacyTokenMovesToCredentialStore()
    {
        if (expectNoKeyring())
            QSKIP("needs the credential store");
        TempHome home;
        // The store is emptied first, so the token read afterwards can only have come from the
        // file.
        runTask(CredentialStore().remove());
        writeSettings(home, R"({"themeMode":"dark","syncToken":"legacy-secret","syncUser":{"id":1}})");
        SessionManager settings;
        runTask(settings.load());
        QCOMPARE(settings.syncToken(), std::optional<QString>(QStringLiteral("legacy-secret")));
        // Once the store holds the token, load rewrites the file without syncToken and keeps the
        // other keys in order.
        QCOMPARE(readFile(SessionManager::filePath()),
                 QByteArray(R"({"themeMode":"dark","syncUser":{"id":1}})"));
        QCOMPARE(runTask(CredentialStore().read()), std::optional<QString>(QStringLiteral("legacy-secret")));

        // A later run finds the token in the store and the user still signed in.
        SessionManager next;
        runTask(next.load());
        QCOMPARE(next.syncToken(), std::optional<QString>(QStringLiteral("legacy-secret")));
        QVERIFY(next.syncUser());
        // The credential store is shared outside the temporary home, so it is emptied for later
        // tests.
        runTask(CredentialStore().remove());
    }

    void tokenWithoutCredentialStore()
    {
        if (!expectNoKeyring())
            QSKIP("run by the no-keyring variant of this test");
        TempHome home;
        const QByteArray legacy = R"({"syncToken":"legacy-secret","syncUser":{"id":1}})";
        writeSettings(home, legacy);
        SessionManager settings;
        runTask(settings.load());
        // With no keyring the manager falls back to an in-memory store.
        QVERIFY(settings.credentialStore().usingMemoryFallback());
        QCOMPARE(settings.syncToken(), std::optional<QString>(QStringLiteral("legacy-secret")));
        // No store took the token, so the file keeps its only lasting copy: the next start is signed in.
        QCOMPARE(readFile(SessionManager::filePath()), legacy);
        SessionManager next;
        runTask(next.load());
        QCOMPARE(next.syncToken(), std::optional<QString>(QStringLiteral("legacy-secret")));

        // A new token lives in memory only, and the stale one leaves the file.
        runTask(settings.saveSyncToken(QStringLiteral("fresh")));
        QCOMPARE(settings.syncToken(), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(runTask(settings.credentialStore().read()), std::optional<QString>(QStringLiteral("fresh")));
        QCOMPARE(readFile(SessionManager::filePath()), QByteArray(R"({"syncUser":{"id":1}})"));
    }

    void legacyTokenStaysWhenTheStoreRefuses_data()
    {
        QTest::addColumn<bool>("signOut"); // else a new sign-in
        QTest::addRow("then sign-out") << true;
        QTest::addRow("then a new sign-in") << false;
    }

    void legacyTokenStaysWhenTheStoreRefuses()
    {
        QFETCH(bool, signOut);
        TempHome home;
        const QByteArray legacy = R"({"themeMode":"dark","syncToken":"legacy-secret"})";
        writeSettings(home, legacy);
        // This store refuses writes, so the legacy token cannot move. Load leaves the file as it
        // was.
        SessionManager settings(
            std::make_unique<RefusingCredentialStore>(RefusingCredentialStore::Refuse{.write = true}));
        runTask(settings.load());
        QCOMPARE(settings.syncToken(), std::optional<QString>(QStringLiteral("legacy-secret")));
        QCOMPARE(readFile(SessionManager::filePath()), legacy);
        runTask(settings.saveSidebarWidth(300));
        // An unrelated save still writes the token back, since the file holds its only lasting
        // copy.
        QVERIFY(readFile(SessionManager::filePath()).contains("legacy-secret"));

        // Whatever replaces the token, the old one must not come back at the next start.
        if (signOut)
            runTask(settings.saveSyncToken(std::nullopt));
        else
            QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                     runTask(settings.saveSyncToken(QStringLiteral("new"))));
        // In both rows syncToken is gone from the file. Sign-out clears it, and a refused new
        // token throws but still drops the old one.
        QCOMPARE(readFile(SessionManager::filePath()),
                 QByteArray(R"({"themeMode":"dark","sidebarWidth":300.0})"));
    }

    void invalidUtf8NeverStopsSaving()
    {
        TempHome home;
        SessionManager settings;
        runTask(settings.load());
        // A byte that is not valid UTF-8 inside the user object is written as the replacement
        // character. The theme save after it still succeeds.
        runTask(settings.saveSyncUser(Json{{"name", "Ann \xff"}}));
        runTask(settings.saveThemeMode(QStringLiteral("dark")));
        QCOMPARE(readFile(SessionManager::filePath()),
                 QByteArray("{\"syncUser\":{\"name\":\"Ann \xef\xbf\xbd\"},\"themeMode\":\"dark\"}"));
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "sessionmanager_test.moc"
