// Devices running the application's own sync engine on real stores, against the real server: random
// edits on every device, some made offline, then syncing until all is quiet. Every store and the server
// must end with the same records, and nothing may be missing that no device deleted.
#include "serverfixture.h"
#include "sync/storetext.h"

#include "common/environment.h"
#include "settings/credentialstore.h"
#include "settings/sessionmanager.h"
#include "store/appdatabase.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/syncserver/testcertificate.h"
#include "support/temphome.h"
#include "sync/authnotifier.h"
#include "sync/authservice.h"
#include "sync/localsnapshot.h"
#include "sync/synclognotifier.h"
#include "sync/syncnotifier.h"
#include "sync/syncservice.h"
#include "sync/wsclient.h"

#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const std::string kEmail = "converge@example.org";
const std::string kPassword = "correct horse";
const std::vector<const char *> kLists{"workspaces", "groups", "items", "open_states"};
// How long a device may take to become quiet. A settled device passes at once, so this only bounds a
// device that never settles; a busy CI machine can take many times the usual second or two.
constexpr int settleLimitMs = 120000;

// The token stays in memory: several devices share this process, and the desktop keyring holds one.
class MemoryCredentials : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> read() override { co_return m_token; }
    QCoro::Task<> write(QString token) override
    {
        m_token = std::move(token);
        co_return;
    }
    QCoro::Task<> remove() override
    {
        m_token.reset();
        co_return;
    }

private:
    std::optional<QString> m_token;
};

// One installation of the application, cut down to the store and the sync stack, wired as at start-up.
struct Device {
    Device(const QString &dataFolder, quint16 port)
        : db(dataFolder)
        , workspaces(&db)
        , groups(&db)
        , items(&db)
        , openStates(&db)
        , settings(std::make_unique<MemoryCredentials>())
    {
        runTask(settings.load());
        runTask(settings.saveSyncLogOpen(true)); // its lines explain a failure
        WsClientOptions options;
        options.endpoint = u"wss://127.0.0.1:%1/v1/socket"_s.arg(port);
        options.extraCaCertificates = {testCertificate().certificate};
        options.heartbeatInterval = std::chrono::hours(1);
        options.reconnectBaseDelay = std::chrono::milliseconds(20);
        options.reconnectMaxDelay = std::chrono::milliseconds(40);
        client = WsClient::msgpack([this] { return settings.syncToken().value_or(QString()); }, options);
        service = std::make_unique<SyncService>(&db, &settings, client.get());
        authService = std::make_unique<AuthService>(client.get(), &settings);
        auth = std::make_unique<AuthNotifier>(authService.get(), &settings, client.get());
        auth->initialize();
        log = std::make_unique<SyncLogNotifier>(&settings, options.endpoint);
        sync = std::make_unique<SyncNotifier>(&groups, &items, &openStates, &settings, log.get(),
                                              service.get(), &workspaces, client.get());
        sync->watchAuth(auth.get());
    }
    ~Device()
    {
        sync->dispose();
        service->dispose();
        client->disconnect();
    }

    [[nodiscard]] bool online() const { return client->state() == WsConnectionState::connected; }
    // Nothing running or waiting: connected, no sync under way, no change queued.
    [[nodiscard]] bool settled() const
    {
        return online() && sync->state() == SyncState::connected && service->queuedChanges() == 0;
    }

    // Where it stands, and its last sync log lines: what a failed wait has to go on.
    [[nodiscard]] QString describe() const
    {
        QStringList lines{u"connection %1, sync %2, %3 changes queued"_s.arg(int(client->state()))
                              .arg(int(sync->state()))
                              .arg(service->queuedChanges())};
        const auto entries = log->entries();
        for (qsizetype n = std::max<qsizetype>(0, entries.size() - 12); n < entries.size(); ++n)
            lines.append((entries[n].isError ? u"! "_s : u"  "_s) + entries[n].message);
        return lines.join(u'\n');
    }

    AppDatabase db;
    WorkspaceRepository workspaces;
    GroupRepository groups;
    ItemRepository items;
    OpenStateRepository openStates;
    SessionManager settings;
    std::unique_ptr<WsClient> client;
    std::unique_ptr<SyncService> service;
    std::unique_ptr<AuthService> authService;
    std::unique_ptr<AuthNotifier> auth;
    std::unique_ptr<SyncLogNotifier> log;
    std::unique_ptr<SyncNotifier> sync;
};

// A record list by sync id, without what each device stamps for itself (updated_at), with date-times
// to the second (the store keeps whole seconds), and the values the server counts as absent left out
// (null, empty text, false, 0, mode "permanent").
std::map<std::string, Json> normalised(const Json &records)
{
    std::map<std::string, Json> byId;
    for (const Json &record : records) {
        Json copy = Json::object();
        for (const auto &[key, value] : record.items()) {
            if (key == "updated_at" || key == "is_deleted" || value.is_null() || value == Json("") ||
                value == Json(false) || value == Json(0) || (key == "mode" && value == Json("permanent")))
                continue;
            const bool dateTime = key.size() > 3 && key.compare(key.size() - 3, 3, "_at") == 0;
            copy[key] = dateTime && value.is_string() ? Json(value.get<std::string>().substr(0, 19)) : value;
        }
        byId[record.value("sync_id", std::string())] = copy;
    }
    return byId;
}

// What a device would send in a full sync, in the server's terms.
Json wireState(Device &device)
{
    const LocalSnapshot snapshot =
        runTask(device.db.run([](SQLite::Database &c) { return readLocalSnapshot(c); }));
    return Json{{"workspaces", snapshot.workspaces},
                {"groups", snapshot.groups},
                {"items", snapshot.items},
                {"open_states", snapshot.openStates}};
}

// Every live record the server keeps for the account: a full sync that sends nothing and names no
// earlier sync deletes nothing and is answered with all of them.
Json serverState(ProtocolClient &client)
{
    Json request{{"last_sync_at", nullptr}};
    for (const char *list : kLists)
        request[list] = Json::array();
    return client.syncData("full_sync", request);
}

// "title: device 0 "a", server "b"; ..." for each key on which two copies differ.
QString keyDifferences(const Json &a, const Json &b, const QString &nameA, const QString &nameB)
{
    QStringList found;
    std::set<std::string> keys;
    for (const auto &[key, value] : a.items())
        keys.insert(key);
    for (const auto &[key, value] : b.items())
        keys.insert(key);
    for (const std::string &key : keys) {
        const Json left = a.value(key, Json());
        const Json right = b.value(key, Json());
        if (left != right)
            found.append(u"%1: %2 %3, %4 %5"_s.arg(QString::fromStdString(key), nameA,
                                                   QString::fromStdString(left.dump()), nameB,
                                                   QString::fromStdString(right.dump())));
    }
    return found.join(u"; "_s);
}

// Empty when both hold the same records, else the first few differences.
QString compareStates(const Json &a, const Json &b, const QString &nameA, const QString &nameB)
{
    QStringList found;
    for (const char *list : kLists) {
        const auto left = normalised(a.value(list, Json::array()));
        const auto right = normalised(b.value(list, Json::array()));
        for (const auto &[id, record] : left) {
            const auto other = right.find(id);
            if (other == right.end())
                found.append(u"%1 %2 only on %3: %4"_s.arg(QLatin1String(list), QString::fromStdString(id),
                                                           nameA, QString::fromStdString(record.dump())));
            else if (other->second != record)
                found.append(u"%1 %2 differs: %3"_s.arg(QLatin1String(list), QString::fromStdString(id),
                                                        keyDifferences(record, other->second, nameA, nameB)));
        }
        for (const auto &[id, record] : right) {
            if (!left.contains(id))
                found.append(u"%1 %2 only on %3: %4"_s.arg(QLatin1String(list), QString::fromStdString(id),
                                                           nameB, QString::fromStdString(record.dump())));
        }
    }
    if (found.size() > 8)
        found = found.mid(0, 8) << u"… and %1 more"_s.arg(found.size() - 8);
    return found.join(u'\n');
}

// What the test has seen of every record: the records it was ever linked to (workspace, item), and
// which records disappeared from a device while that device deleted something.
struct History {
    std::map<std::string, std::set<std::string>> links;
    std::map<std::string, std::string> kinds;
    std::map<std::string, std::string> tabItems; // open tab -> its item
    std::map<std::string, Json> lastCopy;
    std::set<std::string> deleted;

    void observe(const Json &wire)
    {
        for (const char *list : kLists) {
            for (const Json &record : wire.at(list)) {
                const std::string id = record.at("sync_id").get<std::string>();
                kinds[id] = list;
                lastCopy[id] = record;
                if (record.value("item_sync_id", Json()).is_string())
                    tabItems[id] = record.at("item_sync_id").get<std::string>();
                auto &linked = links[id];
                for (const char *key : {"workspace_sync_id", "item_sync_id"}) {
                    const Json target = record.value(key, Json());
                    if (target.is_string())
                        linked.insert(target.get<std::string>());
                }
            }
        }
    }

    void deletedBetween(const Json &before, const Json &after)
    {
        for (const char *list : kLists) {
            const auto now = normalised(after.at(list));
            for (const auto &[id, record] : normalised(before.at(list))) {
                if (!now.contains(id))
                    deleted.insert(id);
            }
        }
    }

    // Deleted itself, or ever linked to a record that was (a workspace's contents go with it, an item's
    // tabs with the item).
    [[nodiscard]] bool excused(const std::string &id, int depth = 0) const
    {
        if (deleted.contains(id))
            return true;
        const auto found = links.find(id);
        if (found == links.end() || depth > 4)
            return false;
        for (const std::string &target : found->second) {
            if (excused(target, depth + 1))
                return true;
        }
        return false;
    }
};

// The random edits, each made through the repositories as the screens make them.
class Editor
{
public:
    Editor(std::mt19937 &random, History &history)
        : m_random(random)
        , m_history(history)
    {}

    void edit(Device &device)
    {
        const QList<Workspace> workspaces = runTask(device.db.workspaces.select());
        const QList<Group> groups = runTask(device.db.groups.select());
        const QList<Item> items = runTask(device.db.items.select());
        const QList<OpenState> tabs = runTask(device.db.openStates.select());
        const int kind = pick(workspaces.isEmpty() ? 1 : 100);
        const QString name = u"n%1"_s.arg(++m_names);
        if (workspaces.isEmpty() || kind < 6) {
            runTask(device.workspaces.insert(name));
        } else if (kind < 10) {
            runTask(device.workspaces.rename(any(workspaces).id, name));
        } else if (kind < 12) {
            QList<qint64> ids;
            for (const Workspace &w : workspaces)
                ids.append(w.id);
            std::shuffle(ids.begin(), ids.end(), m_random);
            runTask(device.workspaces.reorder(ids));
        } else if (kind < 14) {
            deleting(device, [&] { (void)runTask(device.workspaces.remove(any(workspaces).id)); });
        } else if (kind < 24) {
            runTask(device.groups.insert(any(workspaces).id, name));
        } else if (groups.isEmpty() || kind < 40) {
            const Workspace &w = any(workspaces);
            std::optional<qint64> group;
            QList<Group> inWorkspace;
            for (const Group &g : groups) {
                if (g.workspaceId == w.id)
                    inWorkspace.append(g);
            }
            if (!inWorkspace.isEmpty() && pick(2) == 0)
                group = any(inWorkspace).id;
            runTask(device.items.insert(name, u"https://example.org/"_s + name, w.id, group));
        } else if (kind < 46) {
            runTask(device.groups.rename(any(groups).id, name));
        } else if (kind < 52) {
            moveGroup(device, workspaces, groups);
        } else if (kind < 55) {
            deleting(device, [&] { deleteGroup(device, any(groups).id); });
        } else if (items.isEmpty()) {
            runTask(device.groups.rename(any(groups).id, name));
        } else if (kind < 65) {
            const Item &item = any(items);
            runTask(device.items.updateItem(item.id, name, std::nullopt,
                                            pick(3) == 0 ? std::optional<QString>(u"note "_s + name)
                                                         : std::nullopt));
        } else if (kind < 72) {
            const Item &item = any(items);
            const Workspace &w = any(workspaces);
            std::optional<qint64> group;
            for (const Group &g : groups) {
                if (g.workspaceId == w.id && pick(3) == 0)
                    group = g.id;
            }
            runTask(device.items.moveTo(item.id, w.id, group));
        } else if (kind < 76) {
            const Item &item = any(items);
            deleting(device, [&] { (void)runTask(device.items.remove(item.id)); });
        } else if (kind < 86 || tabs.isEmpty()) {
            const Item &item = any(items);
            runTask(device.openStates.openPermanent(item.workspaceId, item.id));
        } else if (kind < 92) {
            const OpenState &tab = any(tabs);
            if (tab.mode == u"pinned"_s)
                runTask(device.openStates.unpin(tab.itemId));
            else
                runTask(device.openStates.pin(tab.itemId));
        } else {
            const OpenState &tab = any(tabs);
            deleting(device, [&] { runTask(device.openStates.close(tab.itemId)); });
        }
    }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

private:
    template<typename T>
    const T &any(const QList<T> &list)
    {
        return list.at(pick(int(list.size())));
    }

    // Under another group of the target workspace unless that lies inside the moved group, else at
    // its top level.
    void moveGroup(Device &device, const QList<Workspace> &workspaces, const QList<Group> &groups)
    {
        const Group &moved = any(groups);
        const Workspace &target = any(workspaces);
        QHash<qint64, std::optional<qint64>> parents;
        for (const Group &g : groups)
            parents.insert(g.id, g.parentGroupId);
        std::optional<qint64> parent;
        for (const Group &g : groups) {
            if (g.workspaceId != target.id || pick(2) == 0)
                continue;
            bool inside = false;
            for (std::optional<qint64> at = g.id; at && !inside; at = parents.value(*at))
                inside = *at == moved.id;
            if (!inside)
                parent = g.id;
        }
        runTask(device.groups.moveTo(moved.id, target.id, parent));
    }

    // As the tree deletes a group: every group below it too, their items (tabs closed first), then the
    // groups deepest first, so that no group outlives its parent.
    static void deleteGroup(Device &device, qint64 groupId)
    {
        QList<qint64> collected{groupId};
        for (qsizetype i = 0; i < collected.size(); ++i) {
            for (const qint64 child : runTask(device.groups.getChildGroupIds(collected[i]))) {
                if (!collected.contains(child))
                    collected.append(child);
            }
        }
        for (const qint64 id : std::as_const(collected)) {
            for (const Item &item : runTask(device.items.getByGroupId(id)))
                runTask(device.openStates.close(item.id));
            (void)runTask(device.items.deleteByGroupId(id));
        }
        for (auto it = collected.crbegin(); it != collected.crend(); ++it)
            (void)runTask(device.groups.remove(*it));
    }

    template<typename Fn>
    void deleting(Device &device, Fn remove)
    {
        const Json before = wireState(device);
        remove();
        m_history.deletedBetween(before, wireState(device));
    }

    std::mt19937 &m_random;
    History &m_history;
    int m_names = 0;
};

} // namespace

class ConvergenceTest : public QObject
{
    Q_OBJECT

    // The devices, each signed in to one account and synced.
    static void signIn(ServerFixture &fixture, const TempHome &home, int devices,
                       std::vector<std::unique_ptr<Device>> &device)
    {
        for (int n = 0; n < devices; ++n)
            device.push_back(std::make_unique<Device>(home.path() + u"/device%1"_s.arg(n), fixture.port()));
        runTask(device[0]->auth->registerAccount(QString::fromStdString(kEmail), u"Converge"_s,
                                                 QString::fromStdString(kPassword)));
        for (int n = 1; n < devices; ++n)
            runTask(
                device[n]->auth->login(QString::fromStdString(kEmail), QString::fromStdString(kPassword)));
        for (int n = 0; n < devices; ++n) {
            QVERIFY2(device[n]->auth->state() == AuthState::authenticated,
                     qPrintable(device[n]->auth->errorText()));
            QVERIFY2(
                QTest::qWaitFor([&] { return device[n]->settled(); }, settleLimitMs),
                qPrintable(u"device %1 did not reach a synced state:\n"_s.arg(n) + device[n]->describe()));
        }
    }

    // Full syncs on every device, one after the other, each waited for.
    static void syncInTurn(std::vector<std::unique_ptr<Device>> &device)
    {
        for (auto &d : device) {
            QVERIFY2(QTest::qWaitFor([&] { return d->settled(); }, settleLimitMs),
                     qPrintable(u"a device did not settle:\n"_s + d->describe()));
            runTask(d->sync->syncNow());
            QVERIFY2(QTest::qWaitFor([&] { return d->settled(); }, settleLimitMs),
                     qPrintable(u"a device did not settle after its sync:\n"_s + d->describe()));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        Environment::initialize(Flavor::prod);
        // A few hundred edits make many lines of the engine's own debug output.
        QLoggingCategory::setFilterRules(u"kelvra.sync.debug=false\nkelvra.store.debug=false"_s);
    }

    void devicesConverge_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<int>("edits");
        QTest::addColumn<quint32>("seed");
        // KELVRA_CONVERGE_SEED=N replays a failed run; KELVRA_CONVERGE_SEEDS=FIRST-LAST runs many, each
        // with two and three devices (each seed takes seconds, so the ordinary run takes two).
        const QStringList range = qEnvironmentVariable("KELVRA_CONVERGE_SEEDS").split(u'-');
        bool firstValid = false, lastValid = false;
        const uint first = range.value(0).toUInt(&firstValid);
        const uint last = range.value(1).toUInt(&lastValid);
        if (range.size() == 2 && firstValid && lastValid) {
            for (uint seed = first; seed <= last; ++seed) {
                QTest::addRow("two devices, seed %u", seed) << 2 << 300 << quint32(seed);
                QTest::addRow("three devices, seed %u", seed) << 3 << 300 << quint32(seed);
            }
            return;
        }
        if (qEnvironmentVariableIsSet("KELVRA_CONVERGE_SEEDS"))
            qFatal("KELVRA_CONVERGE_SEEDS must read FIRST-LAST, for example 1-30");
        const bool replay = qEnvironmentVariableIsSet("KELVRA_CONVERGE_SEED");
        const auto replayed = quint32(qEnvironmentVariableIntValue("KELVRA_CONVERGE_SEED"));
        QTest::addRow("two devices") << 2 << 300 << (replay ? replayed : 20261217u);
        QTest::addRow("three devices") << 3 << 300 << (replay ? replayed : 424242u);
    }
    void devicesConverge()
    {
        QFETCH(int, devices);
        QFETCH(int, edits);
        QFETCH(quint32, seed);
        const QString run = u"seed %1: "_s.arg(seed);

        ServerFixture fixture;
        START_SERVER(fixture);
        TempHome home;
        std::vector<std::unique_ptr<Device>> device;
        signIn(fixture, home, devices, device);
        if (QTest::currentTestFailed())
            return;

        std::mt19937 random(seed);
        History history;
        Editor editor(random, history);
        int offlineEdits = 0;
        for (int step = 0; step < edits; ++step) {
            Device &d = *device[editor.pick(devices)];
            // Now and then a device drops off the network, or comes back and syncs what it queued.
            if (editor.pick(20) == 0) {
                if (d.online())
                    d.client->disconnect();
                else
                    runTask(d.client->connect());
            }
            if (!d.online())
                ++offlineEdits;
            try {
                editor.edit(d);
            } catch (const std::exception &e) {
                // The record picked may have gone meanwhile, removed by a sync that ran in between.
                qInfo("%s edit refused: %s", qPrintable(run), e.what());
            }
            history.observe(wireState(d));
            if (editor.pick(4) == 0)
                QTest::qWait(editor.pick(30));
        }
        QVERIFY2(offlineEdits > 10, qPrintable(run + u"too few offline edits to test anything"_s));

        // Everybody back online, then full syncs until two rounds in a row change nothing.
        for (auto &d : device) {
            if (!d->online())
                runTask(d->client->connect());
        }
        auto observer = fixture.signedIn(kEmail, kPassword);
        QString mismatch;
        bool converged = false;
        for (int round = 0; round < 10 && !converged; ++round) {
            for (auto &d : device) {
                QVERIFY2(QTest::qWaitFor([&] { return d->settled(); }, settleLimitMs),
                         qPrintable(run + u"a device did not settle:\n"_s + d->describe()));
                runTask(d->sync->syncNow());
            }
            for (auto &d : device)
                QVERIFY2(QTest::qWaitFor([&] { return d->settled(); }, settleLimitMs),
                         qPrintable(run + u"a device did not settle after its sync:\n"_s + d->describe()));
            const Json server = serverState(*observer);
            mismatch.clear();
            for (int n = 0; n < devices && mismatch.isEmpty(); ++n) {
                const Json mine = wireState(*device[n]);
                history.observe(mine);
                mismatch = compareStates(mine, server, u"device %1"_s.arg(n), u"server"_s);
            }
            converged = mismatch.isEmpty();
        }
        QVERIFY2(converged, qPrintable(run + u"the stores never agreed with the server:\n"_s + mismatch));

        // Every device's store equal field by field, links included.
        const Json first = describeStore(device[0]->db);
        for (int n = 1; n < devices; ++n)
            QVERIFY2(differences(describeStore(device[n]->db), first).isEmpty(),
                     qPrintable(run + differences(describeStore(device[n]->db), first)));

        // Nothing gone that nobody deleted.
        const Json final = serverState(*observer);
        std::set<std::string> present;
        for (const char *list : kLists) {
            for (const auto &[id, record] : normalised(final.at(list)))
                present.insert(id);
        }
        // Devices keep one tab per item: tabs opened for one item on two devices become one, under one
        // of the two sync ids. So a tab is kept while its item has one, and closing either closes both.
        std::set<std::string> itemsWithTab, itemsClosed;
        for (const Json &tab : final.at("open_states"))
            itemsWithTab.insert(tab.value("item_sync_id", std::string()));
        for (const auto &[tab, item] : history.tabItems) {
            if (history.deleted.contains(tab))
                itemsClosed.insert(item);
        }
        QStringList lost;
        std::vector<std::string> lostIds;
        for (const auto &[id, linked] : history.links) {
            const auto tabItem = history.tabItems.find(id);
            const bool tabKept =
                tabItem != history.tabItems.end() &&
                (itemsWithTab.contains(tabItem->second) || itemsClosed.contains(tabItem->second));
            if (present.contains(id) || tabKept || history.excused(id))
                continue;
            lostIds.push_back(id);
            lost.append(u"%1 %2 (linked to %3)"_s.arg(QString::fromStdString(history.kinds[id]),
                                                      QString::fromStdString(id),
                                                      QString::fromStdString(Json(linked).dump())));
        }
        if (!lost.isEmpty()) {
            // Whether the server deleted them or never had them: sent again with no marker, a record
            // the server deleted comes back as a tombstone, one it never had is stored.
            Json probe{{"last_sync_at", nullptr}};
            for (const char *list : kLists)
                probe[list] = Json::array();
            for (const std::string &id : lostIds)
                probe[history.kinds[id]].push_back(history.lastCopy[id]);
            const Json answer = observer->syncData("full_sync", probe);
            for (const char *list : kLists) {
                for (const Json &record : answer.value(list, Json::array())) {
                    if (std::ranges::count(lostIds, record.value("sync_id", std::string())) > 0)
                        qInfo().noquote() << "on the server:" << QString::fromStdString(record.dump());
                }
            }
            for (int n = 0; n < devices; ++n) {
                for (const SyncLogEntry &entry : device[n]->log->entries())
                    qInfo().noquote() << "device" << n << (entry.isError ? "!" : "") << entry.message;
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable(run + u"lost without a deletion: "_s + lost.join(u", "_s)));
        QVERIFY2(!final.at("items").empty(), qPrintable(run + u"the edits left no items to compare"_s));
    }

    // Both devices open a tab for one item while offline: each store keeps one tab per item, so each
    // device ends holding the two records as one row. Syncing in turn must not take either device's
    // missing sync id for a closed tab and close the tab everywhere.
    void tabOpenedOnTwoDevicesSurvives()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        TempHome home;
        std::vector<std::unique_ptr<Device>> device;
        signIn(fixture, home, 2, device);
        if (QTest::currentTestFailed())
            return;
        const qint64 workspace = runTask(device[0]->workspaces.insert(u"Home"_s));
        runTask(device[0]->items.insert(u"Docs"_s, u"https://example.org/docs"_s, workspace, std::nullopt));
        syncInTurn(device);
        if (QTest::currentTestFailed())
            return;

        for (auto &d : device) {
            const QList<Item> items = runTask(d->db.items.select());
            QCOMPARE(items.size(), 1);
            d->client->disconnect();
            runTask(d->openStates.openPermanent(items.first().workspaceId, items.first().id));
        }
        // One after the other: each takes the other's tab in while its own is already on the server.
        for (auto &d : device) {
            runTask(d->client->connect());
            QVERIFY2(QTest::qWaitFor([&] { return d->settled(); }, settleLimitMs),
                     qPrintable(u"a device did not settle:\n"_s + d->describe()));
        }
        for (int round = 0; round < 3; ++round) {
            syncInTurn(device);
            if (QTest::currentTestFailed())
                return;
        }

        auto observer = fixture.signedIn(kEmail, kPassword);
        const Json server = serverState(*observer);
        QCOMPARE(server.at("open_states").size(), 1u);
        for (auto &d : device) {
            const QList<OpenState> tabs = runTask(d->db.openStates.select());
            QCOMPARE(tabs.size(), 1);
            QCOMPARE(tabs.first().syncId.value_or(QString()).toStdString(),
                     server.at("open_states").at(0).at("sync_id").get<std::string>());
        }
    }
};

QTEST_MAIN(ConvergenceTest)
#include "convergence_test.moc"
