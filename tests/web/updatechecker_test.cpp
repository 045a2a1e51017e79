/*
 * Tests the update checker end to end by serving canned HTTP responses from a local server and
 * checking each field of the returned UpdateResult. The data-driven tests cover remote version
 * entries, the static version comparison, failing responses, changelog parsing and body charsets.
 * Each call to checkServing builds its own server, network manager and checker, and waits for the
 * check to finish through runTask. init resets Environment before every test, and the dev-flavour
 * test sets the update URL through an environment variable before initializing Environment.
 */
#include "common/environment.h"
#include "common/json.h"
#include "support/http/localhttpserver.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "web/updatechecker.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;
using Changelog = std::optional<QList<ChangelogEntry>>;
// Registering these types lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(Changelog)
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(LocalHttpServer::Response)

namespace QTest {
// Lets QCOMPARE print optional text when it fails, shown as "nothing" when empty; QTest frees the
// returned buffer with delete[], hence qstrdup.
template<>
inline char *toString(const std::optional<QString> &value)
{
    return value ? toString(*value) : qstrdup("nothing");
}
} // namespace QTest

namespace {

// The only path the local server answers on; the checker is pointed at it in checkServing and
// networkFailure.
const QString kPath = u"/apps/workspaces/kelvra_workspaces_versions.json"_s;

// A document whose entry for the running platform is the given one.
Json documentWithEntry(Json entry)
{
    Json document = Json::object();
    // Keyed by the first of platformKeys(), so the checker finds this entry for the running
    // platform.
    document[UpdateChecker::platformKeys().constFirst().toStdString()] = std::move(entry);
    return document;
}

QByteArray bytes(const Json &document)
{
    return QByteArray::fromStdString(document.dump());
}

LocalHttpServer::Response jsonResponse(QByteArray body)
{
    // Status 200 with a JSON content type, which bodyCharset shows is decoded as UTF-8.
    return LocalHttpServer::makeResponse(200, std::move(body), "application/json");
}

// A failed check must set only currentVersion and a non-empty error. The default "0.1.4" matches
// the application version prefix asserted in currentVersionDropsBuildNumber.
void verifyFailed(const UpdateResult &result, const QString &current = u"0.1.4"_s)
{
    QVERIFY(!result.hasUpdate);
    QCOMPARE(result.currentVersion, current);
    QCOMPARE(result.latestVersion, OptionalText());
    QCOMPARE(result.downloadUrl, OptionalText());
    QCOMPARE(result.changelog, Changelog());
    QVERIFY(result.error.has_value());
    QVERIFY(!result.error->isEmpty());
}

} // namespace

class UpdateCheckerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void versions_data();
    void versions();
    void compareVersions_data();
    void compareVersions();
    void failures_data();
    void failures();
    void networkFailure();
    void changelog_data();
    void changelog();
    void bodyCharset_data();
    void bodyCharset();
    void currentVersionDropsBuildNumber();
    void devFlavourReadsUpdateUrl();

private:
    UpdateResult checkServing(const LocalHttpServer::Response &response, QString appVersion = {});

    TempHome m_home;
};

void UpdateCheckerTest::init()
{
    // Runs before each test function, so a flavour set by one test does not carry into the next.
    Environment::resetForTesting();
}

UpdateResult UpdateCheckerTest::checkServing(const LocalHttpServer::Response &response, QString appVersion)
{
    // Server and manager live only for this call; runTask returns the finished result, so both
    // outlive the request.
    LocalHttpServer server;
    server.setResponse(kPath, response);
    QNetworkAccessManager manager;
    // An empty appVersion falls back to the real application version, which the rows treat as
    // 0.1.4.
    const UpdateChecker checker(server.url(kPath), &manager,
                                appVersion.isEmpty() ? UpdateChecker::applicationVersion() : appVersion);
    return runTask(checker.check());
}

void UpdateCheckerTest::versions_data()
{
    QTest::addColumn<Json>("entry");
    QTest::addColumn<bool>("hasUpdate");
    QTest::addColumn<OptionalText>("latest");
    QTest::addColumn<OptionalText>("downloadUrl");

    const std::string url = "https://downloads.kelvra.example/0.1.5.exe";
    const OptionalText none;
    QTest::addRow("same version") << Json{{"version", "0.1.4"}} << false << OptionalText(u"0.1.4"_s) << none;
    QTest::addRow("trailing zero") << Json{{"version", "0.1.4.0"}} << false << OptionalText(u"0.1.4.0"_s)
                                   << none;
    QTest::addRow("other build number")
        << Json{{"version", "0.1.4+31"}} << false << OptionalText(u"0.1.4+31"_s) << none;
    QTest::addRow("newer with url") << Json{{"version", "0.1.5"}, {"url", url}} << true
                                    << OptionalText(u"0.1.5"_s) << OptionalText(QString::fromStdString(url));
    QTest::addRow("newer without url")
        << Json{{"version", "0.1.5"}} << true << OptionalText(u"0.1.5"_s) << none;
    QTest::addRow("newer with empty url")
        << Json{{"version", "0.1.5"}, {"url", ""}} << true << OptionalText(u"0.1.5"_s) << none;
    QTest::addRow("newer with null url")
        << Json{{"version", "0.1.5"}, {"url", nullptr}} << true << OptionalText(u"0.1.5"_s) << none;
    // Older remote gives no update, but the url is still reported.
    QTest::addRow("older is no downgrade")
        << Json{{"version", "0.1.3"}, {"url", url}} << false << OptionalText(u"0.1.3"_s)
        << OptionalText(QString::fromStdString(url));
    // A JSON number becomes the text "1", and 1 is newer than 0.1.4.
    QTest::addRow("number 1") << Json{{"version", 1}} << true << OptionalText(u"1"_s) << none;
    QTest::addRow("pre-release and build")
        << Json{{"version", "1.2.3-beta+7"}} << true << OptionalText(u"1.2.3-beta+7"_s) << none;
    // "x" counts as 0, so 2.x is compared as 2.0 and is newer.
    QTest::addRow("non-numeric piece") << Json{{"version", "2.x"}} << true << OptionalText(u"2.x"_s) << none;
    // A numeric url is turned into its text rather than dropped.
    QTest::addRow("url as a number") << Json{{"version", "0.1.5"}, {"url", 7}} << true
                                     << OptionalText(u"0.1.5"_s) << OptionalText(u"7"_s);
}

void UpdateCheckerTest::versions()
{
    QFETCH(Json, entry);
    QFETCH(bool, hasUpdate);
    QFETCH(OptionalText, latest);
    QFETCH(OptionalText, downloadUrl);

    const UpdateResult result = checkServing(jsonResponse(bytes(documentWithEntry(entry))));
    QCOMPARE(result.error, OptionalText());
    QCOMPARE(result.hasUpdate, hasUpdate);
    QCOMPARE(result.currentVersion, u"0.1.4"_s);
    QCOMPARE(result.latestVersion, latest);
    QCOMPARE(result.downloadUrl, downloadUrl);
    // With no changelog key in the document, the changelog is absent rather than an empty list.
    QCOMPARE(result.changelog, Changelog());
}

void UpdateCheckerTest::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::addRow("equal") << u"0.1.4"_s << u"0.1.4"_s << 0;
    QTest::addRow("missing position is 0") << u"1.2"_s << u"1.2.0"_s << 0;
    // Pieces compare as numbers, so 10 beats 9 although "10" sorts before "9" as text.
    QTest::addRow("numeric, not textual") << u"0.1.10"_s << u"0.1.9"_s << 1;
    QTest::addRow("older") << u"0.1.9"_s << u"0.1.10"_s << -1;
    QTest::addRow("longer and newer") << u"1.2.0.1"_s << u"1.2"_s << 1;
    QTest::addRow("first difference decides") << u"2.0.0"_s << u"1.99.99"_s << 1;
    QTest::addRow("suffixes dropped") << u"1.2.3-beta+7"_s << u"1.2.3"_s << 0;
    // Text is cut at the first '+' or '-', leaving 1.2; cutting only at '-' would leave "2+3" as a
    // non-number 0 and give 1.0, which is older.
    QTest::addRow("plus before minus") << u"1.2+3-4"_s << u"1.2.0"_s << 0;
    QTest::addRow("non-number is 0") << u"2.x"_s << u"2.0"_s << 0;
    QTest::addRow("hex is not decimal") << u"0x10"_s << u"0"_s << 0;
    QTest::addRow("white space around pieces") << u" 1 . 2 "_s << u"1.2"_s << 0;
    QTest::addRow("empty is zero") << QString() << u"0.0"_s << 0;
    // Both values exceed 32 bits, so pieces must be held in a wider integer to order them.
    QTest::addRow("beyond 32 bits") << u"5000000000"_s << u"4999999999"_s << 1;
}

void UpdateCheckerTest::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
    // Swapping the arguments must negate the result, so every row also checks the opposite order.
    QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
}

void UpdateCheckerTest::failures_data()
{
    QTest::addColumn<LocalHttpServer::Response>("response");
    QTest::addColumn<OptionalText>("error");

    const auto json = jsonResponse;
    const Json changelog = {{"0.1.5", "Fixes"}};
    // The changelog is valid but only a "plan9" entry exists, so a changelog alone does not make
    // the check succeed.
    Json otherPlatform = {{"changelog", changelog}, {"plan9", {{"version", "9.0"}}}};
    Json notAnObject = documentWithEntry("0.1.5");
    notAnObject["changelog"] = changelog;
    Json emptyVersion = documentWithEntry({{"version", ""}, {"url", "https://x.example"}});
    emptyVersion["changelog"] = changelog;

    // The body is a valid newer entry, so the status must be checked before the body is used.
    QTest::addRow("404") << LocalHttpServer::makeResponse(404, bytes(documentWithEntry({{"version", "9"}})),
                                                          "application/json")
                         << OptionalText(u"Exception: HTTP 404"_s);
    QTest::addRow("500") << LocalHttpServer::makeResponse(500) << OptionalText(u"Exception: HTTP 500"_s);
    QTest::addRow("array") << json("[{\"version\": \"0.1.5\"}]")
                           << OptionalText(u"Exception: Invalid payload format"_s);
    QTest::addRow("string") << json("\"0.1.5\"") << OptionalText(u"Exception: Invalid payload format"_s);
    QTest::addRow("other platform only")
        << json(bytes(otherPlatform)) << OptionalText(u"Exception: No entry for this platform"_s);
    QTest::addRow("entry not an object")
        << json(bytes(notAnObject)) << OptionalText(u"Exception: No entry for this platform"_s);
    QTest::addRow("empty version") << json(bytes(emptyVersion))
                                   << OptionalText(u"Exception: Missing remote version"_s);
    QTest::addRow("no version") << json(bytes(documentWithEntry({{"url", "https://x.example"}})))
                                << OptionalText(u"Exception: Missing remote version"_s);
    QTest::addRow("null version") << json(bytes(documentWithEntry({{"version", nullptr}})))
                                  << OptionalText(u"Exception: Missing remote version"_s);
    // Failures of decoding and parsing carry their own text, not the check's "Exception: ".
    QTest::addRow("not JSON") << json("<html>maintenance</html>") << OptionalText();
    QTest::addRow("truncated JSON") << json("{\"changelog\": {") << OptionalText();
    QTest::addRow("invalid UTF-8") << json("{\"a\": \"\xFF\"}") << OptionalText();
    // 100,000 nested arrays must be refused by the 32-level depth limit rather than parsed.
    QTest::addRow("nested too deep")
        << json("{\"a\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}")
        << OptionalText(u"The versions document is nested deeper than 32 levels"_s);
    // The string alone fills kMaxDocumentBytes, so with quotes and braces the body is over the
    // limit.
    QTest::addRow("too large") << json("{\"a\":\"" + QByteArray(UpdateChecker::kMaxDocumentBytes, 'x') +
                                       "\"}")
                               << OptionalText(u"The versions document is larger than 1048576 bytes"_s);
}

void UpdateCheckerTest::failures()
{
    QFETCH(LocalHttpServer::Response, response);
    QFETCH(OptionalText, error);

    const UpdateResult result = checkServing(response);
    verifyFailed(result);
    // Rows without expected text only require that the message did not come from the check's own
    // "Exception: " path.
    if (error)
        QCOMPARE(result.error, error);
    else
        QVERIFY2(!result.error->startsWith(u"Exception: "_s), qPrintable(*result.error));
}

void UpdateCheckerTest::networkFailure()
{
    // Binding port 0 picks a free port; the probe closes at the brace, leaving nothing listening
    // there, so the request fails at connect.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QNetworkAccessManager manager;
    // No version is passed, so the default current version matches verifyFailed's "0.1.4".
    const UpdateChecker checker(QUrl(u"http://127.0.0.1:%1%2"_s.arg(closedPort).arg(kPath)), &manager);
    const UpdateResult result = runTask(checker.check());
    verifyFailed(result);
}

void UpdateCheckerTest::changelog_data()
{
    QTest::addColumn<Json>("changelog");
    QTest::addColumn<Changelog>("expected");

    QTest::addRow("absent") << Json() << Changelog();
    // A changelog of the wrong type is ignored rather than failing the check.
    QTest::addRow("not an object") << Json("0.1.5: fixes") << Changelog();
    QTest::addRow("list") << Json::array({"0.1.5"}) << Changelog();
    // An empty object gives an empty list that is present, unlike an absent key.
    QTest::addRow("empty") << Json::object() << Changelog(QList<ChangelogEntry>{});
    // Sorted newest first by version value: 0.1.10, 0.1.9, 0.1.2.
    QTest::addRow("newest first") << Json{{"0.1.2", "Two"}, {"0.1.10", "Ten"}, {"0.1.9", "Nine"}}
                                  << Changelog(QList<ChangelogEntry>{{u"0.1.10"_s, u"Ten"_s},
                                                                     {u"0.1.9"_s, u"Nine"_s},
                                                                     {u"0.1.2"_s, u"Two"_s}});
    // 1.2 and 1.2.0 compare equal, so A must stay before C while 1.3 moves to the front.
    QTest::addRow("equal versions keep document order")
        << Json{{"1.2", "A"}, {"1.3", "B"}, {"1.2.0", "C"}}
        << Changelog(QList<ChangelogEntry>{{u"1.3"_s, u"B"_s}, {u"1.2"_s, u"A"_s}, {u"1.2.0"_s, u"C"_s}});
    // Non-text descriptions are kept as their compact JSON text.
    QTest::addRow("non-text descriptions")
        << Json{{"3", 3}, {"2", true}, {"1", {{"k", "v"}}}}
        << Changelog(
               QList<ChangelogEntry>{{u"3"_s, u"3"_s}, {u"2"_s, u"true"_s}, {u"1"_s, u"{\"k\":\"v\"}"_s}});
}

void UpdateCheckerTest::changelog()
{
    QFETCH(Json, changelog);
    QFETCH(Changelog, expected);

    // 0.1.10 is newer than 0.1.4, so every row takes the success path where the changelog is
    // filled.
    Json document = documentWithEntry({{"version", "0.1.10"}});
    // A null Json leaves the key out of the document.
    if (!changelog.is_null())
        document["changelog"] = changelog;
    const UpdateResult result = checkServing(jsonResponse(bytes(document)));
    QCOMPARE(result.error, OptionalText());
    QVERIFY(result.hasUpdate);
    QCOMPARE(result.changelog, expected);
}

void UpdateCheckerTest::bodyCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<OptionalText>("expected");
    // application/json defaults to UTF-8, so the two bytes C3 A9 become é.
    QTest::addRow("json is UTF-8") << "application/json"_ba
                                   << "Caf\xC3\xA9"_ba << OptionalText(u"Caf\u00E9"_s);
    // Other types default to Latin-1, so the single byte E9 becomes é.
    QTest::addRow("other types are Latin-1") << "text/plain"_ba
                                             << "Caf\xE9"_ba << OptionalText(u"Caf\u00E9"_s);
    QTest::addRow("declared charset") << "text/plain; charset=utf-8"_ba
                                      << "Caf\xC3\xA9"_ba << OptionalText(u"Caf\u00E9"_s);
    // An unknown charset fails the whole check rather than guessing an encoding.
    QTest::addRow("unknown charset") << "application/json; charset=x-klingon"_ba
                                     << "Cafe"_ba << OptionalText();
}

void UpdateCheckerTest::bodyCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, description);
    QFETCH(OptionalText, expected);

    // Built by hand instead of through Json so the description bytes reach the wire unchanged in
    // the chosen encoding.
    const QByteArray body = "{\"changelog\": {\"0.1.5\": \"" + description + "\"}, \"" +
                            UpdateChecker::platformKeys().constFirst().toUtf8() +
                            "\": {\"version\": \"0.1.5\"}}";
    const UpdateResult result = checkServing(LocalHttpServer::makeResponse(200, body, contentType));
    if (!expected) {
        verifyFailed(result);
        return;
    }
    QCOMPARE(result.error, OptionalText());
    QVERIFY(result.changelog);
    QCOMPARE(result.changelog->size(), 1);
    QCOMPARE(result.changelog->constFirst().description, *expected);
}

void UpdateCheckerTest::currentVersionDropsBuildNumber()
{
    const UpdateResult result =
        checkServing(jsonResponse(bytes(documentWithEntry({{"version", "0.1.5"}}))), u"0.2.0+17"_s);
    QCOMPARE(result.error, OptionalText());
    QCOMPARE(result.currentVersion, u"0.2.0"_s);
    QVERIFY(!result.hasUpdate);

    QVERIFY(UpdateChecker::applicationVersion().startsWith(u"0.1.4+"_s));
}

void UpdateCheckerTest::devFlavourReadsUpdateUrl()
{
    LocalHttpServer server;
    server.setResponse(
        u"/dev/versions.json"_s,
        jsonResponse(bytes(documentWithEntry({{"version", "0.1.5"}, {"url", "https://dl.example"}}))));
    // Environment::initialize reads this variable for the dev flavour; unsetting it right after
    // shows the value is kept from initialization.
    qputenv("KELVRA_UPDATE_URL", server.url(u"/dev/versions.json"_s).toEncoded());
    Environment::initialize(Flavor::dev);
    qunsetenv("KELVRA_UPDATE_URL");

    // A default-constructed checker takes its URL from Environment.
    const UpdateResult result = runTask(UpdateChecker().check());
    QCOMPARE(result.error, OptionalText());
    QVERIFY(result.hasUpdate);
    QCOMPARE(result.downloadUrl, OptionalText(u"https://dl.example"_s));
    // Exactly one request must reach the dev URL.
    QCOMPARE(server.requests().size(), 1);
    Environment::resetForTesting();
}

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "updatechecker_test.moc"
