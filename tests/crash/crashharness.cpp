// Kills the real program with SIGKILL at random moments while it writes, and checks after every round
// that nothing it stored was damaged or lost: the database passes its integrity and foreign-key checks
// at the current schema version, settings.json is complete JSON, the item count never goes backwards
// (nothing in the stream deletes items), and the next start works.
//
//   kelvra-crash-harness --program PATH [--rounds N] [--creation-rounds N] [--seed S] [--keep-failures DIR]
//
// Creation rounds kill the program during its very first start in an empty home folder; write rounds
// share one home folder and kill it during a stream of writes through the extension socket. With an X
// display (DISPLAY set, xdotool installed) the program runs on it and the stream also writes settings
// the way a user does: the theme button, a workspace row's expansion, the sidebar's divider.

#include "common/json.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStartTimeoutMs = 30'000;
constexpr int kLongestRunMs = 1'500;
constexpr int kSettingsWriteEveryMs = 40;
// Where the window, full-screen on the display, shows what the settings stream clicks.
constexpr int kDefaultSidebarWidth = 280;
constexpr int kFirstWorkspaceRowY = 78;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        spin(5);
    }
    return true;
}

// What kelvra.db holds, as the next start would find it. Looked at in a copy opened read-write: a kill
// can leave a hot rollback journal (during the first creation, before WAL is on) or a WAL, which only a
// read-write connection recovers, while the next start must find the original as the kill left it.
struct StoreState {
    bool exists = false;
    QString problem; // empty when sound
    int version = 0;
    int tables = 0;
    qint64 items = 0;
    qint64 workspaceId = 0; // the first workspace, 0 when there is none
    QList<qint64> itemIds;
    QList<QString> itemUrls;
};

QString firstColumnRows(sqlite3 *db, const char *sql, QList<QString> *rows)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        rows->append(QString::fromUtf8(text ? text : ""));
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
}

StoreState readStore(const QString &path)
{
    StoreState state;
    if (!QFile::exists(path))
        return state;
    state.exists = true;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        state.problem = u"cannot open: "_s + QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return state;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, 5000);
    const auto query = [&](const char *sql) {
        QList<QString> rows;
        const QString error = firstColumnRows(db, sql, &rows);
        if (!error.isEmpty() && state.problem.isEmpty())
            state.problem = QString::fromLatin1(sql) + u": "_s + error;
        return rows;
    };
    const QList<QString> integrity = query("PRAGMA integrity_check");
    if (state.problem.isEmpty() && integrity != QList<QString>{u"ok"_s})
        state.problem = u"integrity_check: "_s + integrity.join(u"; "_s);
    const QList<QString> foreignKeys = query("PRAGMA foreign_key_check");
    if (state.problem.isEmpty() && !foreignKeys.isEmpty())
        state.problem = u"foreign_key_check names %1 rows"_s.arg(foreignKeys.size());
    state.version = query("PRAGMA user_version").value(0).toInt();
    state.tables = query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('workspaces', 'groups', 'items', 'open_states')")
                       .value(0)
                       .toInt();
    if (state.problem.isEmpty() && state.version != 0 && state.version != 6)
        state.problem = u"schema version %1"_s.arg(state.version);
    if (state.problem.isEmpty() && state.version == 6 && state.tables != 4)
        state.problem = u"version 6 with %1 of 4 tables"_s.arg(state.tables);
    if (state.version == 6 && state.tables == 4) {
        state.items = query("SELECT count(*) FROM items").value(0).toLongLong();
        state.workspaceId = query("SELECT id FROM workspaces ORDER BY id LIMIT 1").value(0).toLongLong();
        for (const QString &id : query("SELECT id FROM items ORDER BY id"))
            state.itemIds.append(id.toLongLong());
        state.itemUrls = query("SELECT url FROM items ORDER BY id");
    }
    sqlite3_close(db);
    return state;
}

// The harness's own write between rounds, while no program runs: a workspace for the stream.
bool insertWorkspace(const QString &path)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                  SQLITE_OK &&
              sqlite3_exec(db, "INSERT INTO workspaces (name, sort_order) VALUES ('Crash test', 1000)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QString settingsProblem(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return u"settings.json cannot be read"_s;
    const Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return u"settings.json is not a complete JSON object"_s;
    return {};
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sidebar width the next start shows, which places the buttons the settings stream clicks.
int savedSidebarWidth(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kDefaultSidebarWidth;
    const QJsonValue width = QJsonDocument::fromJson(file.readAll()).object().value(u"sidebarWidth"_s);
    return width.isDouble() ? qRound(width.toDouble()) : kDefaultSidebarWidth;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class Harness
{
public:
    Harness(QString program, quint32 seed, QString keepFailures)
        : m_program(std::move(program))
        , m_random(seed)
        , m_keepFailures(std::move(keepFailures))
        , m_xdotool(qEnvironmentVariableIsEmpty("DISPLAY") ? QString()
                                                           : QStandardPaths::findExecutable(u"xdotool"_s))
    {
        std::printf("settings writes: %s\n",
                    m_xdotool.isEmpty() ? "none (needs DISPLAY and xdotool)" : "through the window");
    }

    // One start in an empty home folder, killed at a random moment of its first start.
    bool creationRound(int round)
    {
        QTemporaryDir home;
        const int killAfter = std::uniform_int_distribution(0, kLongestRunMs)(m_random);
        QProcess process;
        start(process, home.path(), round);
        QWebSocket socket;
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Whatever reaches the store first makes it create the file.
        while (sinceStart.elapsed() < killAfter) {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                socket.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_port)));
            else if (socket.state() == QAbstractSocket::ConnectedState)
                socket.sendTextMessage(u"{\"type\":\"request_refresh\"}"_s);
            spin(2);
        }
        process.kill();
        process.waitForFinished();
        socket.abort();

        QString problem = checkFiles(home.path(), std::nullopt);
        if (problem.isEmpty())
            problem = nextStartWorks(home.path(), round);
        return report(round, u"creation"_s, killAfter, problem, home.path());
    }

    // One start in the shared home folder, killed at a random moment during a stream of writes.
    bool writeRound(int round, const QString &home)
    {
        const QString dbPath = storePath(home);
        StoreState before = readStore(dbPath);
        if (before.workspaceId == 0) {
            // Let the program create the store, then add the workspace the stream writes into.
            QString problem = nextStartWorks(home, round);
            if (problem.isEmpty() && !insertWorkspace(dbPath))
                problem = u"cannot add the workspace"_s;
            if (!problem.isEmpty())
                return report(round, u"writes"_s, 0, problem, home);
            before = readStore(dbPath);
        }

        const QByteArray settingsBefore = fileBytes(settingsPath(home));
        QProcess process;
        start(process, home, round);
        QWebSocket socket;
        QString problem = connect(socket, process);
        const int killAfter = std::uniform_int_distribution(0, kLongestRunMs)(m_random);
        if (problem.isEmpty()) {
            m_before = before;
            m_sentThisRound = 0;
            m_sidebarWidth = savedSidebarWidth(settingsPath(home));
            m_sinceSettingsWrite.start();
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < killAfter && process.state() == QProcess::Running) {
                socket.sendTextMessage(QString::fromStdString(nextWrite(round).dump()));
                ++m_sentThisRound;
                sendSettingsWrites();
                spin(1);
            }
            if (process.state() != QProcess::Running)
                problem = u"the program ended by itself during the stream"_s;
        }
        process.kill();
        process.waitForFinished();
        socket.abort();

        if (problem.isEmpty())
            problem = checkFiles(home, before.items);
        const StoreState after = readStore(dbPath);
        const bool settingsChanged = fileBytes(settingsPath(home)) != settingsBefore;
        m_settingsChangedRounds += settingsChanged ? 1 : 0;
        return report(round, u"writes"_s, killAfter, problem, home,
                      u", %1 messages, items %2 -> %3%4"_s.arg(m_sentThisRound)
                          .arg(before.items)
                          .arg(after.items)
                          .arg(settingsChanged ? u", settings changed"_s : QString()));
    }

    int settingsChangedRounds() const { return m_settingsChangedRounds; }

private:
    static QString storePath(const QString &home) { return home + u"/.config/kelvra-workspaces/kelvra.db"_s; }
    static QString settingsPath(const QString &home)
    {
        return home + u"/.config/kelvra-workspaces/settings.json"_s;
    }

    void start(QProcess &process, const QString &home, int round)
    {
        m_port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"QT_QPA_PLATFORM"_s, m_xdotool.isEmpty() ? u"offscreen"_s : u"xcb"_s);
        env.insert(u"KELVRA_BRIDGE_PORT"_s, QString::number(m_port));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(home + u"/program-round-%1.log"_s.arg(round), QIODevice::Append);
        process.start(m_program, {});
    }

    QString connect(QWebSocket &socket, QProcess &process)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QAbstractSocket::ConnectedState) {
            if (process.state() == QProcess::NotRunning)
                return u"the program ended during start-up (exit code %1)"_s.arg(process.exitCode());
            if (timer.elapsed() > kStartTimeoutMs)
                return u"the extension socket did not open within %1 ms"_s.arg(kStartTimeoutMs);
            if (socket.state() == QAbstractSocket::UnconnectedState)
                socket.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_port)));
            spin(20);
        }
        return {};
    }

    // Starts the program again in that home folder and checks that its store takes a write.
    QString nextStartWorks(const QString &home, int round)
    {
        QProcess process;
        start(process, home, round);
        QWebSocket socket;
        QString problem = connect(socket, process);
        if (problem.isEmpty()) {
            const StoreState before = readStore(storePath(home));
            socket.sendTextMessage(u"{\"type\":\"request_refresh\"}"_s);
            if (before.workspaceId != 0) {
                const Json tab{{"type", "add_current_tab"},
                               {"url", "https://crash.example/restart"},
                               {"title", "After restart"},
                               {"workspaceId", before.workspaceId}};
                socket.sendTextMessage(QString::fromStdString(tab.dump()));
            }
            const bool stored = waitUntil(
                [&] {
                    const StoreState now = readStore(storePath(home));
                    return now.version == 6 && now.tables == 4 &&
                           (before.workspaceId == 0 || now.items > before.items);
                },
                kStartTimeoutMs);
            if (!stored)
                problem = u"after a restart the store took no write"_s;
        }
        process.kill();
        process.waitForFinished();
        socket.abort();
        return problem.isEmpty() ? checkFiles(home, std::nullopt) : problem;
    }

    QString checkFiles(const QString &home, std::optional<qint64> itemsBefore)
    {
        const StoreState state = readStore(storePath(home));
        if (!state.problem.isEmpty())
            return u"kelvra.db: "_s + state.problem;
        if (itemsBefore && state.items < *itemsBefore)
            return u"items went from %1 to %2"_s.arg(*itemsBefore).arg(state.items);
        return settingsProblem(settingsPath(home));
    }

    // Inserts, title and URL updates, tabs opened and closed, reorders: what a browser sends.
    Json nextWrite(int round)
    {
        const QList<qint64> &ids = m_before.itemIds;
        const int kind = ids.isEmpty() ? 0 : std::uniform_int_distribution(0, 99)(m_random);
        const auto anyId = [&] {
            return ids.at(std::uniform_int_distribution<qsizetype>(0, ids.size() - 1)(m_random));
        };
        const std::string url =
            "https://crash.example/" + std::to_string(round) + "/" + std::to_string(++m_sent);
        if (kind < 40) {
            return Json{{"type", "add_current_tab"},
                        {"url", url},
                        {"title", "Tab " + std::to_string(m_sent)},
                        {"workspaceId", m_before.workspaceId}};
        }
        if (kind < 65) {
            return Json{{"type", "tab_updated"},
                        {"itemId", anyId()},
                        {"title", "Updated " + std::to_string(m_sent)},
                        {"url", url}};
        }
        if (kind < 80) {
            // Opens permanent tabs for items whose URL it matches.
            const QList<QString> &urls = m_before.itemUrls;
            const QString known =
                urls.at(std::uniform_int_distribution<qsizetype>(0, urls.size() - 1)(m_random));
            Json tabs = Json::array();
            tabs.push_back(Json{{"url", known.toStdString()}, {"workspaceId", m_before.workspaceId}});
            return Json{{"type", "pull_tabs_response"}, {"tabs", tabs}};
        }
        if (kind < 90)
            return Json{{"type", "tab_closed"}, {"itemId", anyId()}};
        Json order = Json::array();
        const int count = std::uniform_int_distribution(1, 50)(m_random);
        for (int i = 0; i < count; ++i)
            order.push_back(anyId());
        return Json{{"type", "tabs_reordered"}, {"itemIds", order}};
    }

    // One user action that saves a setting, now and then. Not waited for, so the kill can land in
    // the middle of its save.
    void sendSettingsWrites()
    {
        if (m_xdotool.isEmpty() || m_sinceSettingsWrite.elapsed() < kSettingsWriteEveryMs)
            return;
        m_sinceSettingsWrite.restart();
        const auto at = [](int x, int y) {
            return QStringList{u"mousemove"_s, QString::number(x), QString::number(y)};
        };
        QStringList args;
        switch (std::uniform_int_distribution(0, 2)(m_random)) {
        case 0: // the theme button, right-aligned in the sidebar's header
            args = at(m_sidebarWidth - 23, 23) + QStringList{u"click"_s, u"1"_s};
            break;
        case 1: // expands or collapses the first workspace
            args = at(80, kFirstWorkspaceRowY) + QStringList{u"click"_s, u"1"_s};
            break;
        default: { // drags the divider to a new width
            const int width = std::uniform_int_distribution(240, 420)(m_random);
            args = at(m_sidebarWidth, 400) + QStringList{u"mousedown"_s, u"1"_s} +
                   at((m_sidebarWidth + width) / 2, 400) + at(width, 400) + QStringList{u"mouseup"_s, u"1"_s};
            m_sidebarWidth = width;
            break;
        }
        }
        QProcess::startDetached(m_xdotool, args);
    }

    bool report(int round, const QString &kind, int killAfter, const QString &problem, const QString &home,
                const QString &detail = {})
    {
        std::printf("round %d (%s): killed after %d ms%s: %s\n", round, qPrintable(kind), killAfter,
                    qPrintable(detail), problem.isEmpty() ? "ok" : qPrintable(problem));
        std::fflush(stdout);
        if (!problem.isEmpty() && !m_keepFailures.isEmpty()) {
            const QString kept = m_keepFailures + u"/round-%1"_s.arg(round);
            QDir().mkpath(kept);
            QProcess::execute(u"cp"_s, {u"-a"_s, home + u"/."_s, kept});
            std::printf("  files kept in %s\n", qPrintable(kept));
        }
        return problem.isEmpty();
    }

    QString m_program;
    std::mt19937 m_random;
    QString m_keepFailures;
    QString m_xdotool; // empty: no settings writes
    int m_sidebarWidth = kDefaultSidebarWidth;
    int m_settingsChangedRounds = 0;
    QElapsedTimer m_sinceSettingsWrite;
    quint16 m_port = 0;
    StoreState m_before;
    qint64 m_sent = 0;
    int m_sentThisRound = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption program(u"program"_s, u"The dev flavour of the program."_s, u"path"_s);
    const QCommandLineOption rounds(u"rounds"_s, u"Write rounds."_s, u"n"_s, u"4"_s);
    const QCommandLineOption creationRounds(u"creation-rounds"_s, u"First-start rounds."_s, u"n"_s, u"2"_s);
    const QCommandLineOption seed(u"seed"_s, u"Random seed (default: random)."_s, u"n"_s);
    const QCommandLineOption keep(u"keep-failures"_s, u"Copy the files of failed rounds here."_s, u"dir"_s);
    parser.addOptions({program, rounds, creationRounds, seed, keep});
    parser.process(app);
    if (!parser.isSet(program) || !QFile::exists(parser.value(program))) {
        std::fprintf(stderr, "--program must name the dev flavour's executable\n");
        return 2;
    }

    const quint32 seedValue = parser.isSet(seed) ? parser.value(seed).toUInt() : std::random_device{}();
    std::printf("seed %u\n", seedValue);
    Harness harness(parser.value(program), seedValue, parser.value(keep));
    int passed = 0;
    int failed = 0;
    int round = 0;
    for (int i = 0; i < parser.value(creationRounds).toInt(); ++i)
        (harness.creationRound(++round) ? passed : failed)++;
    QTemporaryDir home;
    for (int i = 0; i < parser.value(rounds).toInt(); ++i)
        (harness.writeRound(++round, home.path()) ? passed : failed)++;
    std::printf("crash rounds: %d passed, %d failed; settings.json changed in %d write rounds\n", passed,
                failed, harness.settingsChangedRounds());
    return failed == 0 ? 0 : 1;
}
