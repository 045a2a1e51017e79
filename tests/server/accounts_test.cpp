// Registration, sign-in, tokens and their limits, over the wire; what the store keeps of them.
#include "postgrescluster.h"
#include "serverfixture.h"

#include <QFile>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// Builds the body of a "register" call; the default name is the full_name the first test expects
// back in the user object.
Json registration(const std::string &email, const std::string &password,
                  const std::string &name = "Ann Smith")
{
    return Json{{"email", email}, {"password", password}, {"full_name", name}};
}

Json credentials(const std::string &email, const std::string &password)
{
    return Json{{"email", email}, {"password", password}};
}

// Reads error.code from an answer and gives 0 when the answer has no "error" object or that object
// has no code, so a successful call compares equal to 0.
int errorCode(const Json &answer)
{
    return answer.value("error", Json::object()).value("code", 0);
}

} // namespace

class AccountsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void registerAndLoginAnswerTokenAndUser()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.connect();
        const Json registered =
            client->call("auth", "email", "register", registration(" Ann@Example.org ", "correct horse"));
        QVERIFY2(registered.contains("data"), registered.dump().c_str());
        // The stored address keeps its original case but loses the surrounding blanks that were
        // sent at registration.
        const Json user{{"email", "Ann@Example.org"}, {"full_name", "Ann Smith"}, {"superadmin", false}};
        QCOMPARE(registered.at("data").at("user"), user);
        const std::string first = registered.at("data").at("token").get<std::string>();
        QVERIFY(first.size() >= 40);

        // The address is matched without regard to case or surrounding blanks.
        const Json login =
            client->call("auth", "email", "login", credentials("ann@EXAMPLE.org", "correct horse"));
        QCOMPARE(login.at("data").at("user"), user);
        const std::string second = login.at("data").at("token").get<std::string>();
        // A second sign-in issues a new token instead of returning the first one.
        QVERIFY(second != first);

        // Both tokens are good: one per device.
        for (const std::string &token : {first, second}) {
            // Each token is tried in turn on the same client; an answer carrying "data" shows the
            // server accepted it.
            client->token = token;
            QVERIFY(client->sync("check_status").contains("data"));
        }
    }

    // Each row holds the sub-action, the request body as dumped JSON text (parsed back in
    // refusals) and the expected code: -409 for a taken address, -422 for a malformed value, -400
    // for a missing or wrongly typed field, and -403 for bad credentials.
    void refusals_data()
    {
        QTest::addColumn<QString>("subAction");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("code");
        const auto row = [](const char *name, const char *sub, const Json &data, int code) {
            QTest::addRow("%s", name)
                << QString::fromLatin1(sub) << QByteArray::fromStdString(data.dump()) << code;
        };
        row("address taken, other case", "register", registration("ANN@example.org", "another one"), -409);
        row("no @", "register", registration("ann.example.org", "correct horse"), -422);
        row("empty address", "register", registration("  ", "correct horse"), -422);
        // "seven77" is seven characters long and a 1025-character password is also refused, so an
        // accepted password has between eight and 1024 characters.
        row("short password", "register", registration("bob@example.org", "seven77"), -422);
        row("password too long", "register", registration("bob@example.org", std::string(1025, 'p')), -422);
        row("no full name", "register", credentials("bob@example.org", "correct horse"), -400);
        row("wrong password", "login", credentials("ann@example.org", "wrong horse"), -403);
        row("unknown address", "login", credentials("nobody@example.org", "correct horse"), -403);
        // A numeric password is treated as a malformed request (-400), not as a wrong password.
        row("password is a number", "login", Json{{"email", "ann@example.org"}, {"password", 5}}, -400);
        // 300 + 12 = 312 characters; the length check gives -422 before the password "x" is ever
        // compared.
        row("address too long to be one", "login", credentials(std::string(300, 'a') + "@example.org", "x"),
            -422);
    }

    void refusals()
    {
        QFETCH(QString, subAction);
        QFETCH(QByteArray, data);
        QFETCH(int, code);
        ServerFixture fixture;
        START_SERVER(fixture);
        // The account exists before the call, so the "address taken" and "wrong password" rows hit
        // a real account.
        auto client = fixture.signedIn("ann@example.org");
        // Never -401: clients sign out on that code, which would hide the reason from the dialog.
        QCOMPARE(errorCode(
                     client->call("auth", "email", subAction.toStdString(), Json::parse(data.toStdString()))),
                 code);
    }

    void failedLoginsAreLimitedPerAccount()
    {
        ServerFixture fixture([](syncserver::ServerConfig &config) {
            config.accounts.failedLoginsPerAccount = 3;
            config.accounts.accountWindowMs = 60000;
        });
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org");
        // Three wrong guesses use up failedLoginsPerAccount = 3, and each one still answers -403.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                errorCode(client->call("auth", "email", "login", credentials("ann@example.org", "guess"))),
                -403);
        // Locked, even with the right password, until the window has passed.
        QCOMPARE(errorCode(
                     client->call("auth", "email", "login", credentials("Ann@example.org", "correct horse"))),
                 -429);
        // fixture.now is the server's clock, so moving it 1 ms past the 60000 ms window avoids
        // waiting in real time; the 0 that follows means the sign-in succeeded.
        fixture.now += 60001;
        QCOMPARE(errorCode(
                     client->call("auth", "email", "login", credentials("ann@example.org", "correct horse"))),
                 0);
    }

    // Every call uses a different email from one client, so these limits count per client address,
    // not per account.
    void attemptsAreLimitedPerAddress()
    {
        ServerFixture fixture([](syncserver::ServerConfig &config) {
            config.accounts.loginAttemptsPerAddress = 4;
            config.accounts.addressWindowMs = 60000;
            config.accounts.registrationsPerAddress = 2;
        });
        START_SERVER(fixture);
        auto client = fixture.connect();
        QCOMPARE(errorCode(client->call("auth", "email", "register",
                                        registration("a@example.org", "correct horse"))),
                 0);
        QCOMPARE(errorCode(client->call("auth", "email", "register",
                                        registration("b@example.org", "correct horse"))),
                 0);
        // The third registration goes past registrationsPerAddress = 2.
        QCOMPARE(errorCode(client->call("auth", "email", "register",
                                        registration("c@example.org", "correct horse"))),
                 -429);
        // Four sign-ins to different accounts, then the address is refused for any account.
        for (const char *email : {"a@example.org", "b@example.org", "x@example.org", "y@example.org"})
            QVERIFY(errorCode(client->call("auth", "email", "login", credentials(email, "correct horse"))) !=
                    -429);
        // The fifth attempt goes past loginAttemptsPerAddress = 4; failed sign-ins to x@ and y@,
        // which were never registered, counted too, while the three register calls above did not.
        QCOMPARE(
            errorCode(client->call("auth", "email", "login", credentials("a@example.org", "correct horse"))),
            -429);
        fixture.now += 60001;
        QCOMPARE(
            errorCode(client->call("auth", "email", "login", credentials("a@example.org", "correct horse"))),
            0);
    }

    void storeKeepsNoPasswordOrTokenInTheClear()
    {
        // The checks below open the SQLite file directly, which does not exist on a Postgres run.
        if (testOnPostgres())
            QSKIP("Reads the SQLite file");
        ServerFixture fixture;
        START_SERVER(fixture);
        auto client = fixture.signedIn("ann@example.org", "a very secret phrase");
        {
            SQLite::Database db(fixture.databasePath().toStdString(), SQLite::OPEN_READONLY);
            const std::string hash = db.execAndGet("SELECT password_hash FROM accounts").getString();
            // The hash must be in the encoded argon2id format.
            QVERIFY2(hash.starts_with("$argon2id$"), hash.c_str());
            // The single sign-in left exactly one token row.
            QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM tokens").getInt(), 1);
        }
        // Neither appears anywhere in the files, write-ahead log included.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(fixture.databasePath() + suffix);
            // A file that cannot be opened, such as a write-ahead log that was never created, has
            // nothing to check.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            QVERIFY(!bytes.contains("a very secret phrase"));
            // The raw token string must not appear in the files.
            QVERIFY(!bytes.contains(QByteArray::fromStdString(client->token)));
        }
    }
};

// The tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(AccountsTest)
#include "accounts_test.moc"
