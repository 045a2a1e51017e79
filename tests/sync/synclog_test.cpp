/*
 * Tests the sync log notifier against real settings in a fresh temporary home for each test. The
 * log records lines only between start() and stop(), and opening puts an endpoint line first. It
 * keeps 500 entries, mirrors them into a list model that QAbstractItemModelTester watches, and
 * saves its open flag to the settings file. Each test builds and loads its own SessionManager
 * before the notifier, because the last test depends on the flag already being loaded when the
 * notifier is built.
 */
#include "settings/sessionmanager.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "sync/synclognotifier.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Any endpoint text works; the tests only check that it appears after "Endpoint: " in the first
// entry.
const QString endpoint = u"wss://sync.example/v1/socket"_s;

// Flattens the entries to their messages, so a whole log compares as one QStringList; the error
// flag is dropped.
QStringList messages(const SyncLogNotifier &log)
{
    QStringList all;
    for (const SyncLogEntry &entry : log.entries())
        all.append(entry.message);
    return all;
}

// Reads the settings file as it is on disk, or gives an empty string when it does not exist yet,
// so QTRY_VERIFY can poll until a save shows up.
QString settingsFile()
{
    QFile file(SessionManager::filePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The sync log: records only while open, keeps the last 500 lines, and remembers being open.
class SyncLogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private Q_SLOTS:
    // A new temporary home for each test means the settings file starts absent, so a syncLogOpen
    // saved by an earlier test cannot leak in.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void recordsOnlyWhileOpen()
    {
        SessionManager settings;
        runTask(settings.load());
        SyncLogNotifier log(&settings, endpoint);
        // The tester checks the model's rows and change signals for consistency on every change
        // the test makes.
        QAbstractItemModelTester tester(log.model());
        QSignalSpy changed(&log, &SyncLogNotifier::changed);
        // Before start() a logged line is dropped and no change is announced.
        log.log(u"unheard"_s);
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(changed.count(), 0);

        // Opening adds the endpoint line as a non-error entry and saves the open flag.
        log.start();
        QCOMPARE(messages(log), QStringList{u"Endpoint: "_s + endpoint});
        QVERIFY(!log.entries().first().isError);
        QVERIFY(settings.syncLogOpen());
        log.log(u"Failed"_s, true);
        QVERIFY(log.entries().last().isError);
        QCOMPARE(log.model()->rowCount(), 2);
        // Two notifications in all, across start() and the one logged error line.
        QCOMPARE(changed.count(), 2);
        QTRY_VERIFY(settingsFile().contains(u"\"syncLogOpen\":true"_s));

        // Stopping clears every entry as well as the flag, and later lines are ignored again.
        log.stop();
        QVERIFY(log.entries().isEmpty());
        QVERIFY(!log.syncLogOpen());
        log.log(u"unheard again"_s);
        QVERIFY(log.entries().isEmpty());
        QTRY_VERIFY(settingsFile().contains(u"\"syncLogOpen\":false"_s));
    }

    void keepsTheLast500Lines()
    {
        SessionManager settings;
        runTask(settings.load());
        SyncLogNotifier log(&settings, endpoint);
        QAbstractItemModelTester tester(log.model());
        // start() has already added the endpoint line, so the log holds one entry before the loop
        // begins.
        log.start();
        for (int n = 1; n <= 500; ++n)
            log.log(u"line %1"_s.arg(n));
        // The endpoint line plus 500 makes 501: the first goes.
        QCOMPARE(log.entries().size(), 500);
        QCOMPARE(log.entries().first().message, u"line 1"_s);
        QCOMPARE(log.entries().last().message, u"line 500"_s);
        QCOMPARE(log.model()->rowCount(), 500);
    }

    void startsOpenWhenTheSettingsSaySo()
    {
        // Writes the settings file by hand before the SessionManager loads it, so the notifier
        // opens from a saved flag rather than from a call to start().
        QDir().mkpath(QFileInfo(SessionManager::filePath()).absolutePath());
        QFile file(SessionManager::filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"syncLogOpen":true})");
        file.close();
        SessionManager settings;
        runTask(settings.load());
        SyncLogNotifier log(&settings, endpoint);
        QVERIFY(log.syncLogOpen());
        // Opening from the settings still writes the endpoint line.
        QCOMPARE(messages(log), QStringList{u"Endpoint: "_s + endpoint});
    }

    void rowsShowTimeMessageAndKind()
    {
        SessionManager settings;
        runTask(settings.load());
        SyncLogNotifier log(&settings, endpoint);
        // A fixed clock makes the time column exact: 9:05:03 shows zero-padded as "09:05:03".
        log.setClock([] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 3)); });
        log.start();
        log.log(u"Sync failed: no"_s, true);
        const SyncLogModel &model = *log.model();
        // Row 1 is the logged error; row 0 is the endpoint line, which is not an error.
        const QModelIndex row = model.index(1);
        QCOMPARE(model.data(row, SyncLogModel::TimeTextRole).toString(), u"09:05:03"_s);
        QCOMPARE(model.data(row, SyncLogModel::MessageRole).toString(), u"Sync failed: no"_s);
        QCOMPARE(model.data(row, SyncLogModel::IsErrorRole).toBool(), true);
        QCOMPARE(model.data(model.index(0), SyncLogModel::IsErrorRole).toBool(), false);
        // Views look roles up by name, so the name string itself is checked.
        QCOMPARE(model.roleNames().value(SyncLogModel::TimeTextRole), QByteArray("timeText"));
    }
};

QTEST_GUILESS_MAIN(SyncLogTest)
#include "synclog_test.moc"
