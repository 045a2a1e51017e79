#include "support/http/localhttpserver.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "web/titlefetcher.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using OptionalText = std::optional<QString>;
// Registered so the optional title and the canned responses can sit in QTest data columns.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(LocalHttpServer::Response)

namespace QTest {
// Lets QCOMPARE print an optional title, with "nothing" when it is empty; QTest frees the string
// it gets back, hence the copy from qstrdup.
template<>
inline char *toString(const std::optional<QString> &value)
{
    return value ? toString(*value) : qstrdup("nothing");
}
} // namespace QTest

namespace {

// Answers with status 200; passing an empty content type sends no Content-Type header at all.
LocalHttpServer::Response page(QByteArray body, QByteArray contentType = "text/html")
{
    return LocalHttpServer::makeResponse(200, std::move(body), std::move(contentType));
}

} // namespace

class TitleFetcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void schemeRule_data();
    void schemeRule();
    void fetch_data();
    void fetch();
    void redirects_data();
    void redirects();
    void sendsOneRequestWithUserAgent();
    void missingSchemeUsesHttps();
    void capitalSchemeGivesNothing();
    void unparsableUrlGivesNothing();
    void sloppyUrlsAreFetched_data();
    void sloppyUrlsAreFetched();
    void unreachableHostGivesNothing();

private:
    // Gives the whole test class a fresh home directory for as long as the object lives.
    TempHome m_home;
};

void TitleFetcherTest::schemeRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::addRow("no scheme") << u"example.org/a"_s << u"https://example.org/a"_s;
    QTest::addRow("http") << u"http://example.org/a"_s << u"http://example.org/a"_s;
    QTest::addRow("https") << u"https://example.org/a"_s << u"https://example.org/a"_s;
    QTest::addRow("capital scheme") << u"HTTP://example.org"_s << u"https://HTTP://example.org"_s;
    QTest::addRow("mixed-case https") << u"Https://example.org"_s << u"https://Https://example.org"_s;
    QTest::addRow("other scheme") << u"ftp://example.org"_s << u"https://ftp://example.org"_s;
    // Without the two slashes the input does not count as having a scheme, so it is prefixed too.
    QTest::addRow("scheme without slashes") << u"http:example.org"_s << u"https://http:example.org"_s;
    // An empty input gives just the scheme prefix.
    QTest::addRow("empty") << QString() << u"https://"_s;
}

void TitleFetcherTest::schemeRule()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(titleFetchUrl(url), expected);
}

void TitleFetcherTest::fetch_data()
{
    QTest::addColumn<LocalHttpServer::Response>("response");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<OptionalText>("expected");

    // The time-out in milliseconds for rows that are not about timing.
    const int normal = 5000;
    QTest::addRow("plain title") << page("<html><head><title>Hello</title></head></html>") << normal
                                 << OptionalText(u"Hello"_s);
    // Any status other than 200 gives nothing, even when the body holds a title.
    QTest::addRow("404 with a title")
        << LocalHttpServer::makeResponse(404, "<title>Gone</title>", "text/html") << normal << OptionalText();
    QTest::addRow("201 is not 200") << LocalHttpServer::makeResponse(201, "<title>Made</title>", "text/html")
                                    << normal << OptionalText();
    QTest::addRow("no title element") << page("<html><body>hi</body></html>") << normal << OptionalText();
    // A title with no closing tag gives nothing.
    QTest::addRow("unclosed title") << page("<title>Hello") << normal << OptionalText();
    // Tag names match in any case, attributes are allowed, and white space is trimmed at both
    // ends.
    QTest::addRow("capitals, attribute, white space, &amp;")
        << page("<HTML><TITLE lang=\"en\">\n   Tom &amp; Jerry \t\n</TITLE>") << normal
        << OptionalText(u"Tom & Jerry"_s);
    // "&amp;lt;" comes out as "<", so the text produced by decoding &amp; is decoded again.
    QTest::addRow("escaped twice") << page("<title>&amp;lt;</title>") << normal << OptionalText(u"<"_s);
    // A non-breaking space entity becomes a plain space.
    QTest::addRow("nbsp") << page("<title>A&nbsp;B</title>") << normal << OptionalText(u"A B"_s);
    QTest::addRow("the listed entities")
        << page("<title>&gt;&quot;&#39;&apos;&#x27;</title>") << normal << OptionalText(u">\"'''"_s);
    // Only the listed entities are decoded; named, decimal and upper-case hexadecimal forms
    // outside that list stay as written.
    QTest::addRow("other entities stay")
        << page("<title>&copy; &#233; &#X27;</title>") << normal << OptionalText(u"&copy; &#233; &#X27;"_s);
    // An empty or blank title gives an empty string, which is different from finding no title.
    QTest::addRow("empty title") << page("<title></title>") << normal << OptionalText(QString());
    QTest::addRow("blank title") << page("<title>  \n </title>") << normal << OptionalText(QString());
    // Line breaks inside the title are kept and only the ends are trimmed.
    QTest::addRow("two lines") << page("<title>\n  First\nSecond  \n</title>") << normal
                               << OptionalText(u"First\nSecond"_s);
    // The first title element wins, and its match ends at the first closing tag.
    QTest::addRow("first and shortest")
        << page("<title>One</title><title>Two</title>") << normal << OptionalText(u"One"_s);
    // With no charset, an HTML body is read as Latin-1, so UTF-8 bytes turn into two characters
    // each.
    QTest::addRow("no charset is Latin-1")
        << page("<title>Caf\xE9</title>") << normal << OptionalText(u"Caf\u00E9"_s);
    QTest::addRow("no charset, UTF-8 bytes read as Latin-1")
        << page("<title>Caf\xC3\xA9</title>") << normal << OptionalText(u"Caf\u00C3\u00A9"_s);
    // A missing Content-Type header gets the same Latin-1 default.
    QTest::addRow("no Content-Type at all")
        << page("<title>Caf\xE9</title>", {}) << normal << OptionalText(u"Caf\u00E9"_s);
    QTest::addRow("utf-8") << page("<title>Caf\xC3\xA9</title>", "text/html; charset=utf-8") << normal
                           << OptionalText(u"Caf\u00E9"_s);
    // The charset parameter name matches in any case, and quotes around its value are removed.
    QTest::addRow("quoted upper-case charset")
        << page("<title>Caf\xC3\xA9</title>", "text/html; Charset=\"UTF-8\"") << normal
        << OptionalText(u"Caf\u00E9"_s);
    // JSON without a charset defaults to UTF-8, and the title is still found because the search
    // runs over the decoded text whatever the type.
    QTest::addRow("json without charset is UTF-8")
        << page("{\"t\":\"<title>Caf\xC3\xA9</title>\"}", "application/json") << normal
        << OptionalText(u"Caf\u00E9"_s);
    // A declared charset overrides the default for the content type.
    QTest::addRow("declared latin-1 over UTF-8 default")
        << page("<title>Caf\xE9</title>", "application/json; charset=iso-8859-1") << normal
        << OptionalText(u"Caf\u00E9"_s);
    // Bytes that are invalid in the declared charset give nothing rather than a partial title.
    QTest::addRow("invalid utf-8") << page("<title>Caf\xE9</title>", "text/html; charset=utf-8") << normal
                                   << OptionalText();
    // A declared windows-1252 is used as declared instead of being treated as Latin-1.
    QTest::addRow("windows-1252 quotes and euro")
        << page("<title>\x93"
                "Caf\xE9\x94 \x80</title>",
                "text/html; charset=windows-1252")
        << normal << OptionalText(u"\u201CCaf\u00E9\u201D \u20AC"_s);
    QTest::addRow("us-ascii") << page("<title>Plain</title>", "text/html; charset=US-ASCII") << normal
                              << OptionalText(u"Plain"_s);
    // Every charset the decoder knows by name, not only the few built into Qt.
    QTest::addRow("Shift_JIS") << page("<title>\x93\xFA\x96{\x8C\xEA\x82\xCC\x83y\x81[\x83W</title>",
                                       "text/html; charset=Shift_JIS")
                               << normal << OptionalText(u"\u65E5\u672C\u8A9E\u306E\u30DA\u30FC\u30B8"_s);
    QTest::addRow("windows-1251")
        << page("<title>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0</title>", "text/html; charset=windows-1251")
        << normal << OptionalText(u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"_s);
    QTest::addRow("ISO-8859-2") << page("<title>\xAElu\xBBou\xE8k\xFD k\xF9\xF2</title>",
                                        "text/html; charset=ISO-8859-2")
                                << normal << OptionalText(u"\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148"_s);
    QTest::addRow("GBK") << page("<title>\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3</title>", "text/html; charset=GBK")
                         << normal << OptionalText(u"\u4E2D\u6587\u7F51\u9875"_s);
    QTest::addRow("EUC-KR") << page("<title>\xC7\xD1\xB1\xB9\xBE\xEE \xC6\xE4\xC0\xCC\xC1\xF6</title>",
                                    "text/html; charset=euc-kr")
                            << normal << OptionalText(u"\uD55C\uAD6D\uC5B4 \uD398\uC774\uC9C0"_s);
    // A quoted, lower-case charset name is found the same way.
    QTest::addRow("KOI8-R") << page("<title>\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2</title>",
                                    "text/html; charset=\"koi8-r\"")
                            << normal
                            << OptionalText(u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"_s);
    // A charset name the decoder does not know gives nothing.
    QTest::addRow("unknown charset") << page("<title>Hi</title>", "text/html; charset=x-klingon") << normal
                                     << OptionalText();

    // A title at the very start does not save a page larger than kMaxPageBytes.
    QTest::addRow("page over the size limit")
        << page("<title>Big</title>" + QByteArray(kMaxPageBytes, ' ')) << normal << OptionalText();

    // The response is held back 100 ms, which is well inside the 3 s time-out.
    QTest::addRow("body late but in time")
        << LocalHttpServer::makeResponse(200, "<title>Slow but in time</title>", "text/html", 100ms) << 3000
        << OptionalText(u"Slow but in time"_s);
    // The time-out applies to the whole fetch: a response held back 6 s against a 300 ms time-out
    // gives nothing.
    QTest::addRow("body stalled past the time-out")
        << LocalHttpServer::makeResponse(200, "<title>Too late</title>", "text/html", 6s) << 300
        << OptionalText();
}

void TitleFetcherTest::fetch()
{
    QFETCH(LocalHttpServer::Response, response);
    QFETCH(int, timeoutMs);
    QFETCH(OptionalText, expected);

    LocalHttpServer server;
    QVERIFY(server.isListening());
    server.setResponse(u"/page"_s, response);
    QNetworkAccessManager manager;

    // Each row passes its own manager and the row's time-out.
    const OptionalText title = runTask(
        fetchTitleFromUrl(server.url(u"/page"_s).toString(), &manager, std::chrono::milliseconds(timeoutMs)));
    QCOMPARE(title, expected);
    // Each fetch sends exactly one request, including fetches that fail or time out.
    QCOMPARE(server.requests().size(), 1);
}

void TitleFetcherTest::redirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<OptionalText>("expected");
    // Redirects are followed, including a chain of two.
    QTest::addRow("to a titled page") << u"/moved"_s << OptionalText(u"Final"_s);
    QTest::addRow("chain of two") << u"/first"_s << OptionalText(u"Final"_s);
    // A redirect that ends in a missing page gives nothing.
    QTest::addRow("to a missing page") << u"/dead"_s << OptionalText();
    // A redirect to itself, or a cycle between two pages, ends with nothing rather than looping
    // forever.
    QTest::addRow("to itself") << u"/loop"_s << OptionalText();
    QTest::addRow("between two pages") << u"/ping"_s << OptionalText();
}

void TitleFetcherTest::redirects()
{
    QFETCH(QString, path);
    QFETCH(OptionalText, expected);

    LocalHttpServer server;
    server.setPage(u"/final"_s, "<title>Final</title>", "text/html");
    server.setRedirect(u"/moved"_s, u"/final"_s);
    // These routes use explicit 301 and 307 statuses; the others use the server's default redirect
    // code.
    server.setRedirect(u"/first"_s, u"/moved"_s, 301);
    server.setRedirect(u"/dead"_s, u"/missing"_s, 307);
    server.setRedirect(u"/loop"_s, u"/loop"_s);
    server.setRedirect(u"/ping"_s, u"/pong"_s);
    server.setRedirect(u"/pong"_s, u"/ping"_s);
    QNetworkAccessManager manager;

    QCOMPARE(runTask(fetchTitleFromUrl(server.url(path).toString(), &manager)), expected);
}

void TitleFetcherTest::sendsOneRequestWithUserAgent()
{
    // Also goes through the shared manager and follows a redirect to the final page.
    LocalHttpServer server;
    server.setRedirect(u"/old"_s, u"/new"_s, 301);
    server.setPage(u"/new"_s, "<title>Moved here</title>", "text/html");

    // No manager is passed, so the fetcher uses its shared one.
    const OptionalText title = runTask(fetchTitleFromUrl(server.url(u"/old"_s).toString()));
    QCOMPARE(title, OptionalText(u"Moved here"_s));
    // One request for the redirect and one for the final page.
    QCOMPARE(server.requests().size(), 2);
    for (const LocalHttpServer::Request &request : server.requests()) {
        QCOMPARE(request.method, "GET");
        // Every request, including the one after the redirect, is a GET with the fixed User-Agent.
        QCOMPARE(request.header("User-Agent"), "Kelvra/1.0");
    }
}

void TitleFetcherTest::missingSchemeUsesHttps()
{
    // Without a TLS backend no handshake is ever sent, so the test has nothing to observe.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend: the https attempt cannot be observed");
    LocalHttpServer server;
    server.setPage(u"/page"_s, "<title>Plain</title>", "text/html");
    QSignalSpy handshakes(&server, &LocalHttpServer::nonHttpConnection);

    // A manager that ends with the test: Qt warns when a TLS backend is torn down at process exit.
    QNetworkAccessManager manager;

    // The plain-HTTP server receives a TLS handshake, so the fetch fails instead of reading the page.
    const QString url = u"127.0.0.1:%1/page"_s.arg(server.port());
    QCOMPARE(runTask(fetchTitleFromUrl(url, &manager)), OptionalText());
    // The handshake may already have been seen while runTask ran, so the count is checked before
    // waiting.
    QVERIFY(handshakes.count() > 0 || handshakes.wait());
    // The server never parsed an HTTP request, so the page was never served.
    QVERIFY(server.requests().isEmpty());
}

void TitleFetcherTest::capitalSchemeGivesNothing()
{
    LocalHttpServer server;
    server.setPage(u"/page"_s, "<title>Plain</title>", "text/html");
    const QString url = u"HTTP://127.0.0.1:%1/page"_s.arg(server.port());

    // https://HTTP://… names the host "http", which is not this server.
    QCOMPARE(runTask(fetchTitleFromUrl(url, nullptr, 2s)), OptionalText());
    QVERIFY(server.requests().isEmpty());
}

void TitleFetcherTest::unparsableUrlGivesNothing()
{
    // A space in the host or an unclosed IPv6 bracket makes the URL unparsable, and the fetch
    // gives nothing.
    QCOMPARE(runTask(fetchTitleFromUrl(u"http://exa mple.org/"_s)), OptionalText());
    QCOMPARE(runTask(fetchTitleFromUrl(u"http://[::1/"_s)), OptionalText());
}

void TitleFetcherTest::sloppyUrlsAreFetched_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sentPath");
    // Characters that are not allowed in a path are percent-encoded before sending.
    QTest::addRow("space") << u"/a b"_s << u"/a%20b"_s;
    QTest::addRow("braces") << u"/{id}"_s << u"/%7Bid%7D"_s;
    QTest::addRow("bar") << u"/a|b"_s << u"/a%7Cb"_s;
    // A percent sign that starts no valid escape is itself encoded as %25.
    QTest::addRow("bad percent escape") << u"/100%zz"_s << u"/100%25zz"_s;
}

// Read as a browser reads what is pasted into its address bar.
void TitleFetcherTest::sloppyUrlsAreFetched()
{
    QFETCH(QString, path);
    QFETCH(QString, sentPath);
    LocalHttpServer server;
    // The page exists only at the encoded path, so a title comes back only if the request was sent
    // encoded.
    server.setPage(sentPath, "<title>Found</title>", "text/html");
    QNetworkAccessManager manager;
    const QString url = u"http://127.0.0.1:%1"_s.arg(server.port()) + path;
    QCOMPARE(runTask(fetchTitleFromUrl(url, &manager)), OptionalText(u"Found"_s));
}

void TitleFetcherTest::unreachableHostGivesNothing()
{
    // Listening on port 0 obtains a free port, and the scope closes it again, so a connection to
    // it is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // A refused connection gives nothing.
    QCOMPARE(runTask(fetchTitleFromUrl(u"http://127.0.0.1:%1/"_s.arg(closedPort))), OptionalText());
}

// Runs without a GUI application, since only networking and the event loop are needed.
QTEST_GUILESS_MAIN(TitleFetcherTest)
#include "titlefetcher_test.moc"
