/*
 * Checks the update dialog model against a local HTTP server that serves a versions document.
 * setUp points the model's check at that server and replaces its minimum busy time with a Gate
 * that the test opens when it chooses. Each test calls open(), waits for finished and reads the
 * rows through linesOf. The data-driven test maps documents to the lines shown. The other tests
 * cover how long busy lasts, results that arrive after close, and which download addresses reach
 * the URL opener. checksDone lets a test see that the check has ended before the model reports
 * anything.
 */
#include "common/json.h"
#include "support/http/localhttpserver.h"
#include "ui/update/updatedialogmodel.h"
#include "web/updatechecker.h"

#include <QAbstractItemModelTester>
#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Registered so a QTest data column can hold whole canned responses.
Q_DECLARE_METATYPE(LocalHttpServer::Response)

namespace {

// Every test sets its response at this path, and setUp builds the checker's URL from it.
const QString kPath = u"/apps/workspaces/kelvra_workspaces_versions.json"_s;

// A versions document whose entry for the running platform is the given one.
LocalHttpServer::Response document(Json entry, Json changelog = nullptr)
{
    // The changelog key is added only when one is given: a null argument leaves it out, while the
    // "empty history" row passes an empty object instead.
    Json document = Json::object();
    if (!changelog.is_null())
        document["changelog"] = std::move(changelog);
    // The entry goes under the first of UpdateChecker::platformKeys(), which is where the checker
    // looks for the running platform.
    document[UpdateChecker::platformKeys().constFirst().toStdString()] = std::move(entry);
    return LocalHttpServer::makeResponse(200, QByteArray::fromStdString(document.dump()), "application/json");
}

// A wait that ends when the test says so.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Returns at once if the gate is already open; otherwise it suspends until opened fires, so a
    // gate opened before the model waits never holds it.
    QCoro::Task<> wait()
    {
        if (!m_open)
            co_await qCoro(this, &Gate::opened);
    }
    void open()
    {
        // The flag is set before the signal, so any wait that starts later also passes straight
        // through.
        m_open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// Each line as the view reads it: "kind: text", with " / detail" when there is one.
QStringList linesOf(const UpdateDialogModel &model)
{
    // Roles are looked up by their names, so the lines do not depend on the model's role numbers.
    const QHash<int, QByteArray> roles = model.roleNames();
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        QString line =
            index.data(roles.key("kind")).toString() + u": "_s + index.data(roles.key("text")).toString();
        // Only rows with a detail get the suffix; a history row, for example, reads "HistoryEntry:
        // 0.1.10 / Ten".
        if (const QString detail = index.data(roles.key("detail")).toString(); !detail.isEmpty())
            line += u" / "_s + detail;
        lines.append(line);
    }
    return lines;
}

} // namespace

class UpdateDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheOutcome_data();
    void showsTheOutcome();
    void staysBusyForTheCheckAndTheMinimum();
    void resultAfterClosingIsDropped();
    void downloadOpensOnlyWebAddresses_data();
    void downloadOpensOnlyWebAddresses();

private:
    // A model checking this server, counting the checks that have ended in checksDone, with the minimum
    // busy time behind the gate.
    void setUp(UpdateDialogModel &model, LocalHttpServer &server, Gate &gate)
    {
        // The test object lives across all test functions, so the count starts again at zero for
        // each one.
        checksDone = 0;
        const QUrl url = server.url(kPath);
        // The check runs a real UpdateChecker, and it counts its end before handing the result to
        // the model.
        model.setCheck([url, this]() -> QCoro::Task<UpdateResult> {
            auto checking = UpdateChecker(url).check();
            UpdateResult result = co_await std::move(checking);
            ++checksDone;
            co_return result;
        });
        // The model's minimum busy time becomes the gate's wait, so it lasts until the test opens
        // the gate.
        model.setMinimumBusy([&gate] { return gate.wait(); });
    }

    // The number of checks whose result has come back, whether or not the model used it.
    int checksDone = 0;
};

void UpdateDialogTest::showsTheOutcome_data()
{
    QTest::addColumn<LocalHttpServer::Response>("response");
    QTest::addColumn<QStringList>("lines");

    const Json url = "https://example.org/kelvra-0.1.5.tar.gz";
    const QStringList upToDate{u"UpToDate: You are up to date (0.1.4)."_s};
    const QStringList newer{u"NewVersion: New version available: 0.1.5"_s,
                            u"CurrentVersion: Current version: 0.1.4"_s};
    // With 0.1.4 running, a document naming the same version, a longer form of it or another build
    // of it all count as up to date.
    QTest::addRow("same version") << document({{"version", "0.1.4"}, {"url", url}}) << upToDate;
    QTest::addRow("same version, longer") << document({{"version", "0.1.4.0"}}) << upToDate;
    QTest::addRow("same version, other build") << document({{"version", "0.1.4+31"}}) << upToDate;
    // An older version also reads as up to date, and its address gives no Download line.
    QTest::addRow("older version") << document({{"version", "0.1.3"}, {"url", url}}) << upToDate;
    QTest::addRow("newer with an address")
        << document({{"version", "0.1.5"}, {"url", url}}) << newer + QStringList{u"Download: Download"_s};
    QTest::addRow("newer without an address") << document({{"version", "0.1.5"}}) << newer;
    // An empty address is treated like a missing one, so no Download line appears.
    QTest::addRow("newer with an empty address") << document({{"version", "0.1.5"}, {"url", ""}}) << newer;
    // A numeric version is shown as its text "1" and counted as newer.
    QTest::addRow("version as a number") << document({{"version", 1}})
                                         << QStringList{u"NewVersion: New version available: 1"_s,
                                                        u"CurrentVersion: Current version: 0.1.4"_s};
    // A failure shows a single Error line that carries the exception text.
    QTest::addRow("404") << LocalHttpServer::makeResponse(404)
                         << QStringList{u"Error: Could not check for updates: Exception: HTTP 404"_s};
    // A failure shows only its line, even beside a version history.
    QTest::addRow("no entry for this platform")
        << LocalHttpServer::makeResponse(200, R"({"nowhere":{"version":"9.9.9"},"changelog":{"9.9.9":"x"}})",
                                         "application/json")
        << QStringList{u"Error: Could not check for updates: Exception: No entry for this platform"_s};
    // The keys are given out of order and shown newest first by version, so 0.1.10 comes before
    // 0.1.9 even though it sorts lower as text.
    QTest::addRow("history, newest first")
        << document({{"version", "0.1.4"}}, {{"0.1.2", "Two"}, {"0.1.10", "Ten"}, {"0.1.9", "Nine"}})
        << upToDate + QStringList{u"HistoryTitle: Version History"_s, u"HistoryEntry: 0.1.10 / Ten"_s,
                                  u"HistoryEntry: 0.1.9 / Nine"_s, u"HistoryEntry: 0.1.2 / Two"_s};
    // An empty changelog adds no history title and no entries.
    QTest::addRow("empty history") << document({{"version", "0.1.5"}}, Json::object()) << newer;
}

void UpdateDialogTest::showsTheOutcome()
{
    QFETCH(LocalHttpServer::Response, response);
    QFETCH(QStringList, lines);

    LocalHttpServer server;
    server.setResponse(kPath, response);
    Gate gate;
    // The gate is opened first, so only the check decides when the result appears.
    gate.open();
    UpdateDialogModel model;
    // Reports any broken item-model rule as a QtTest failure while rows appear and vanish.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    setUp(model, server, gate);
    // The spy is made before open() so the finished signal cannot be missed.
    QSignalSpy finished(&model, &UpdateDialogModel::finished);
    model.open();
    // The model is busy with no rows as soon as it opens, before any answer.
    QVERIFY(model.busy());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(finished.wait());
    QVERIFY(!model.busy());
    QCOMPARE(linesOf(model), lines);

    // Opening again empties the dialog until the next result.
    model.close();
    // Reopening clears the rows and runs the check again, so the same lines must come back.
    model.open();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(finished.wait());
    QCOMPARE(linesOf(model), lines);
}

void UpdateDialogTest::staysBusyForTheCheckAndTheMinimum()
{
    LocalHttpServer server;
    server.setResponse(kPath, document({{"version", "0.1.5"}}));
    UpdateDialogModel model;
    Gate gate;
    setUp(model, server, gate);
    QSignalSpy finished(&model, &UpdateDialogModel::finished);

    // The check is done, the minimum is not: still busy.
    model.open();
    // Waits until the check has returned; the event pass lets any queued step run, and still the
    // closed gate keeps the model busy with nothing finished.
    QTRY_COMPARE(checksDone, 1);
    QCoreApplication::processEvents();
    QVERIFY(model.busy());
    QCOMPARE(finished.count(), 0);
    // Opening the gate ends the minimum, and 0.1.5 counts as an update.
    gate.open();
    QVERIFY(finished.wait());
    QVERIFY(model.result().hasUpdate);

    // The minimum is over, the check is not: still busy until the document arrives.
    server.setResponse(kPath,
                       LocalHttpServer::makeResponse(200, R"({"linux":{"version":"0.1.4"}})",
                                                     "application/json", std::chrono::milliseconds(300)));
    // The gate is still open from before, so this time only the server's 300 ms delay holds the
    // model busy.
    model.close();
    model.open();
    QVERIFY(model.busy());
    // Right after opening, the delayed check has not returned yet.
    QCOMPARE(checksDone, 1);
    QVERIFY(finished.wait());
    QCOMPARE(checksDone, 2);
}

void UpdateDialogTest::resultAfterClosingIsDropped()
{
    LocalHttpServer server;
    server.setResponse(kPath, document({{"version", "0.1.5"}}));
    UpdateDialogModel model;
    Gate gate;
    setUp(model, server, gate);
    QSignalSpy finished(&model, &UpdateDialogModel::finished);
    // Counts the requests that reach the server, so the test can close only after the check is
    // under way.
    QSignalSpy requests(&server, &LocalHttpServer::requestReceived);

    model.open();
    QVERIFY(requests.wait());
    // Closing while the check is in flight, then opening the gate, lets both waits end after the
    // close.
    model.close();
    gate.open();
    // Both waits are over; the result is not taken.
    QTRY_COMPARE(checksDone, 1);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(model.busy());
    QCOMPARE(model.rowCount(), 0);

    // Every opening checks afresh.
    server.setResponse(kPath, document({{"version", "0.1.6"}}));
    model.open();
    QVERIFY(finished.wait());
    QCOMPARE(model.result().latestVersion, u"0.1.6"_s);
    // Two requests in total: one for the dropped check and one for the check that was shown.
    QCOMPARE(requests.count(), 2);
}

void UpdateDialogTest::downloadOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");

    // Only http and https addresses that have a host are offered for download.
    QTest::addRow("https") << u"https://example.org/kelvra.tar.gz"_s << true;
    QTest::addRow("http") << u"http://example.org/kelvra.tar.gz"_s << true;
    QTest::addRow("a local file") << u"file:///home/user/run.desktop"_s << false;
    QTest::addRow("script") << u"javascript:alert(1)"_s << false;
    // This address has a scheme but no host, so it is refused like the other schemes.
    QTest::addRow("no host") << u"https://"_s << false;
}

// Another scheme could hand a file or program of the server's choosing to the desktop.
void UpdateDialogTest::downloadOpensOnlyWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);

    LocalHttpServer server;
    server.setResponse(kPath, document({{"version", "0.1.5"}, {"url", url.toStdString()}}));
    UpdateDialogModel model;
    Gate gate;
    gate.open();
    setUp(model, server, gate);
    QList<QUrl> opened;
    // Records each address it is handed and reports failure, so nothing leaves the test.
    model.setUrlOpener([&opened](const QUrl &address) {
        opened.append(address);
        return false; // the system could not open it: nothing else happens
    });
    QSignalSpy finished(&model, &UpdateDialogModel::finished);
    model.open();
    QVERIFY(finished.wait());
    // The Download line appears exactly when the address would be opened.
    QCOMPARE(linesOf(model).contains(u"Download: Download"_s), opens);
    // For a refused address the opener is never called; an allowed one is passed on unchanged.
    model.download();
    QCOMPARE(opened, opens ? QList<QUrl>{QUrl(url)} : QList<QUrl>());
    // A failed open leaves the model idle instead of busy.
    QVERIFY(!model.busy());
}

QTEST_MAIN(UpdateDialogTest)
#include "updatedialog_test.moc"
