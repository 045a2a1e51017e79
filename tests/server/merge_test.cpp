// The merge rules over the wire: two devices of one account syncing through a real server.
#include "devicemodel.h"
#include "postgrescluster.h"
#include "serverfixture.h"

#include <QTest>

namespace {

// Every helper stamps the same sort_order and updated_at, so records built on two devices differ
// only where a test sets them apart.
Json workspace(const std::string &id, const std::string &name)
{
    return Json{{"sync_id", id},
                {"name", name},
                {"icon", nullptr},
                {"sort_order", 1000},
                {"updated_at", "2024-03-05T14:07:09.000"}};
}

Json group(const std::string &id, const std::string &ws, const std::string &name)
{
    return Json{{"sync_id", id}, {"workspace_sync_id", ws}, {"parent_group_sync_id", nullptr},
                {"name", name},  {"sort_order", 1000},      {"updated_at", "2024-03-05T14:07:09.000"}};
}

Json item(const std::string &id, const std::string &ws, const std::string &title, Json groupId = nullptr)
{
    return Json{{"sync_id", id},
                {"workspace_sync_id", ws},
                {"group_sync_id", std::move(groupId)},
                {"title", title},
                {"url", "https://example.org/" + id},
                {"icon", nullptr},
                {"sort_order", 1000},
                {"is_pinned", false},
                {"is_title_custom", false},
                {"notes", nullptr},
                {"updated_at", "2024-03-05T14:07:09.000"}};
}

// last_opened_at carries milliseconds (".123") on purpose, so that content has something to trim
// and the form test can send a copy without them.
Json openTab(const std::string &id, const std::string &itemId, const std::string &ws)
{
    return Json{{"sync_id", id},
                {"item_sync_id", itemId},
                {"workspace_sync_id", ws},
                {"mode", "permanent"},
                {"sort_order", 1000},
                {"last_opened_at", "2024-03-05T14:07:09.123"},
                {"updated_at", "2024-03-05T14:07:09.000"}};
}

Json withTitle(Json record, const std::string &title)
{
    record["title"] = title;
    return record;
}

// A device's records without what each device stamps for itself, in a form compared regardless of
// member order.
nlohmann::json content(const DeviceModel &device)
{
    nlohmann::json result = nlohmann::json::object();
    for (const auto &[list, records] : device.lists) {
        result[list] = nlohmann::json::object();
        for (const auto &[id, record] : records) {
            // The record is round-tripped through text to get an independent copy that can be
            // edited without touching the device's own list.
            nlohmann::json copy = nlohmann::json::parse(record.dump());
            copy.erase("updated_at");
            if (copy.contains("last_opened_at"))
                copy["last_opened_at"] = copy["last_opened_at"].get<std::string>().substr(0, 19);
            for (const char *key : {"icon", "notes"}) {
                // An empty icon or notes counts the same as null, because a device may store one
                // where the server has the other.
                if (copy.contains(key) && copy[key] == "")
                    copy[key] = nullptr;
            }
            result[list][id] = copy;
        }
    }
    return result;
}

// Sums the records across the four lists of a sync reply, and a list missing from the reply counts
// as zero. For example, a reply with one workspace and one item gives 2.
qsizetype replyCount(const Json &reply)
{
    qsizetype count = 0;
    for (const char *list : {"workspaces", "groups", "items", "open_states"})
        count += qsizetype(reply.value(list, Json::array()).size());
    return count;
}

// Compares the two dumps as QStrings, so that a failing QCOMPARE prints both devices' content in
// full.
#define CONVERGED(a, b)                                                                                      \
    QCOMPARE(QString::fromStdString(content(a).dump()), QString::fromStdString(content(b).dump()))

} // namespace

// Each test runs against a fresh ServerFixture. Two ProtocolClients signed in with the same email
// act as two devices of one account.
class MergeTest : public QObject
{
    Q_OBJECT

    // Two devices of one account that have both synced a workspace with one item.
    struct Pair {
        // Members are destroyed in reverse order of declaration. The device models therefore go
        // before the clients they refer to, and the clients go before the fixture's server.
        ServerFixture fixture;
        std::unique_ptr<ProtocolClient> clientA;
        std::unique_ptr<ProtocolClient> clientB;
        std::unique_ptr<DeviceModel> a;
        std::unique_ptr<DeviceModel> b;
    };

    // Returns false when the fixture's start reports an error, which is a non-empty string.
    // withData false gives two devices that have synced an empty account.
    static bool makePair(Pair &pair, bool withData = true)
    {
        if (!pair.fixture.start().isEmpty())
            return false;
        pair.clientA = pair.fixture.signedIn("ann@example.org");
        pair.clientB = pair.fixture.signedIn("ann@example.org");
        pair.a = std::make_unique<DeviceModel>(*pair.clientA);
        pair.b = std::make_unique<DeviceModel>(*pair.clientB);
        if (withData) {
            // The third argument false keeps these records local; they reach the server only
            // through A's full sync below.
            pair.a->put("workspaces", workspace("ws-1", "Home"), false);
            pair.a->put("items", item("it-1", "ws-1", "Docs"), false);
        }
        // A syncs first so its records are on the server when B syncs and receives them.
        pair.a->fullSync();
        pair.b->fullSync();
        // Events produced during setup are drained, so each test counts only the events its own
        // steps cause.
        pair.clientA->takeEvents();
        pair.clientB->takeEvents();
        return true;
    }

private Q_SLOTS:
    void createOnAIsSeenByB()
    {
        Pair pair;
        QVERIFY(makePair(pair, false));
        pair.a->put("workspaces", workspace("ws-1", "Home"), true, "create");
        pair.a->put("items", item("it-1", "ws-1", "Docs"), true, "create");
        // B gets one event for each of the two pushed creates, and the sender A gets none.
        QCOMPARE(pair.clientB->takeEvents(200).size(), 2);
        QVERIFY(pair.clientA->takeEvents().isEmpty());
        const Json reply = pair.b->fullSync();
        QCOMPARE(replyCount(reply), 2);
        CONVERGED(*pair.a, *pair.b);
        // Nothing new: the next syncs carry nothing back and tell nobody.
        QCOMPARE(replyCount(pair.b->fullSync()), 0);
        QCOMPARE(replyCount(pair.a->fullSync()), 0);
        QVERIFY(pair.clientA->takeEvents(100).isEmpty());
        QVERIFY(pair.clientB->takeEvents().isEmpty());
    }

    void editsOnBothLastArrivalWins()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        // Both edits are pushed, A's before B's. The server therefore keeps B's title, because it
        // arrived last.
        pair.a->put("items", withTitle(item("it-1", "ws-1", "Docs"), "From A"), true);
        pair.b->put("items", withTitle(item("it-1", "ws-1", "Docs"), "From B"), true);
        pair.a->fullSync();
        pair.b->fullSync();
        QCOMPARE(pair.a->find("items", "it-1")->at("title"), Json("From B"));
        CONVERGED(*pair.a, *pair.b);
    }

    void deleteOnAWhileBEdits_data()
    {
        QTest::addColumn<bool>("bPushes"); // B online (edit pushed) or offline (edit only in its full sync)
        QTest::addRow("B online") << true;
        QTest::addRow("B offline") << false;
    }

    void deleteOnAWhileBEdits()
    {
        // In both rows A's pushed deletion reaches the server before B acts.
        QFETCH(bool, bPushes);
        Pair pair;
        QVERIFY(makePair(pair));
        pair.a->remove("items", "it-1", true);
        if (bPushes) {
            const Json answer = pair.b->pushChange("items", "it-1", "update", Json{{"title", "Edited"}});
            // An update to a record the server already has as deleted is answered with applied
            // false.
            QCOMPARE(answer.at("applied"), Json(false)); // deletion wins
        }
        // B's local copy is edited in both rows, so its full sync carries the edited item. The
        // reply still holds only the deletion, and B drops the item.
        pair.b->lists["items"]["it-1"]["title"] = "Edited";
        const Json reply = pair.b->fullSync();
        QCOMPARE(reply.at("items"), Json::array({Json{{"sync_id", "it-1"}, {"is_deleted", true}}}));
        QVERIFY(pair.b->find("items", "it-1") == nullptr);
        CONVERGED(*pair.a, *pair.b);
    }

    void offlineEditsOnBoth_data()
    {
        QTest::addColumn<bool>("sameRecord");
        QTest::addColumn<bool>("pushed"); // queued changes flushed before the full sync, or lost
        QTest::addColumn<QString>("itemTitle");
        QTest::addColumn<QString>("workspaceName");
        QTest::addRow("different records, flushed") << false << true << "From A"
                                                    << "From B";
        QTest::addRow("different records, queue lost") << false << false << "From A"
                                                       << "From B";
        // The same record: the flush that arrives last wins; without flushes, the device that syncs
        // first wins, since the second has not seen that newer copy.
        QTest::addRow("same record, flushed") << true << true << "From B"
                                              << "Home";
        QTest::addRow("same record, queue lost") << true << false << "From A"
                                                 << "Home";
    }

    void offlineEditsOnBoth()
    {
        // A edits the item in every row. B edits either the same item or the workspace, and both
        // edits start out local.
        QFETCH(bool, sameRecord);
        QFETCH(bool, pushed);
        QFETCH(QString, itemTitle);
        QFETCH(QString, workspaceName);
        Pair pair;
        QVERIFY(makePair(pair));
        pair.a->put("items", withTitle(item("it-1", "ws-1", "Docs"), "From A"), false);
        if (sameRecord)
            pair.b->put("items", withTitle(item("it-1", "ws-1", "Docs"), "From B"), false);
        else
            pair.b->put("workspaces", workspace("ws-1", "From B"), false);
        // Both come back online, A first: each flushes its queue (unless it was lost) and syncs; then A
        // syncs again for B's update event.
        if (pushed)
            pair.a->pushChange("items", "it-1", "update", pair.a->lists["items"]["it-1"]);
        pair.a->fullSync();
        // B's push comes after A's full sync. With the same record, B's flush is the last to
        // arrive and wins, which gives "From B".
        if (pushed && sameRecord)
            pair.b->pushChange("items", "it-1", "update", pair.b->lists["items"]["it-1"]);
        else if (pushed)
            pair.b->pushChange("workspaces", "ws-1", "update", pair.b->lists["workspaces"]["ws-1"]);
        pair.b->fullSync();
        // A syncs once more to pick up whatever B's sync or push changed on the server.
        pair.a->fullSync();
        QCOMPARE(QString::fromStdString(pair.a->find("items", "it-1")->at("title").get<std::string>()),
                 itemTitle);
        QCOMPARE(QString::fromStdString(pair.a->find("workspaces", "ws-1")->at("name").get<std::string>()),
                 workspaceName);
        CONVERGED(*pair.a, *pair.b);
    }

    void firstSyncWithDataOnBothSides_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QStringList>("workspaces");
        QTest::addRow("combine") << "combine" << QStringList{QStringLiteral("ws-1"), QStringLiteral("ws-b")};
        QTest::addRow("push local data")
            << "push" << QStringList{QStringLiteral("ws-1"), QStringLiteral("ws-b")};
        QTest::addRow("pull server data") << "pull" << QStringList{QStringLiteral("ws-1")};
    }

    void firstSyncWithDataOnBothSides()
    {
        // resolution picks what B does with its local data, and workspaces lists the ids B should
        // hold afterwards.
        QFETCH(QString, resolution);
        QFETCH(QStringList, workspaces);
        ServerFixture fixture;
        START_SERVER(fixture);
        auto clientA = fixture.signedIn("ann@example.org");
        DeviceModel a(*clientA);
        a.put("workspaces", workspace("ws-1", "Home"), false);
        a.put("items", item("it-1", "ws-1", "Docs"), false);
        // Only A's data is on the server before B connects.
        a.fullSync();

        auto clientB = fixture.signedIn("ann@example.org");
        DeviceModel b(*clientB);
        b.put("workspaces", workspace("ws-b", "Laptop"), false);
        b.put("items", item("it-b", "ws-b", "Notes"), false);
        // check_status describes the server's copy of the account, that is A's one workspace and
        // one item, not B's unsent local records.
        QCOMPARE(clientB->syncData("check_status"),
                 (Json{{"has_data", true}, {"workspace_count", 1}, {"group_count", 0}, {"item_count", 1}}));
        if (resolution == QStringLiteral("pull")) {
            // Pull throws away B's local lists and sends an empty full sync with no marker, so B
            // ends up with the server's ws-1 alone.
            b.lists = {{"workspaces", {}}, {"groups", {}}, {"items", {}}, {"open_states", {}}};
            b.send(Json{{"last_sync_at", nullptr},
                        {"workspaces", Json::array()},
                        {"groups", Json::array()},
                        {"items", Json::array()}});
        } else {
            b.fullSync(); // both resolutions that keep local data send it with no marker
        }
        QStringList names;
        // Collects the ids B holds after its first sync, compared against the expected list for
        // the row.
        for (const auto &[id, record] : b.lists["workspaces"])
            names.append(QString::fromStdString(id));
        QCOMPARE(names, workspaces);
        // A syncs afterwards to pick up B's ws-b in the combine and push rows, after which both
        // devices hold the same content.
        a.fullSync();
        CONVERGED(a, b);
    }

    void recordGoneFromADeviceIsDeletedOnlyIfItHadSeenIt()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        // B adds an item A has not seen yet; A loses its item without a report (a lost queue).
        pair.b->put("items", item("it-2", "ws-1", "New on B"), true, "create");
        // A drops it-1 locally without telling the server.
        pair.a->lists["items"].erase("it-1");
        // A's marker is past it-1 but not past it-2. The server therefore treats the missing it-1
        // as deleted by A and hands back only it-2, which A had never seen.
        const Json reply = pair.a->fullSync();
        QCOMPARE(reply.at("items").size(), 1u);
        QCOMPARE(reply.at("items")[0].at("sync_id"), Json("it-2"));
        // B is told of the deletion with one event.
        QCOMPARE(pair.clientB->takeEvents(200).size(), 1);
        const Json replyB = pair.b->fullSync();
        // B's own reply carries the deletion of it-1 as a bare id with is_deleted.
        QCOMPARE(replyB.at("items"), Json::array({Json{{"sync_id", "it-1"}, {"is_deleted", true}}}));
        CONVERGED(*pair.a, *pair.b);
    }

    void recordsWaitingForTheirWorkspaceAreNeitherDeletedNorMissed()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        // A's new workspace never reached the server (its single change was lost); its item and tab did.
        pair.a->lists["workspaces"]["ws-2"] = workspace("ws-2", "Offline");
        pair.a->put("items", item("it-2", "ws-2", "Waiting"), true, "create");
        pair.a->put("open_states", openTab("t-2", "it-2", "ws-2"), true, "create");
        // B could not keep them without their workspace: they are not sent to it, and B's marker, past
        // their revisions, does not count them as deleted by B.
        QCOMPARE(replyCount(pair.b->fullSync()), 0);
        QCOMPARE(replyCount(pair.b->fullSync()), 0);
        // Both it-1 and the waiting it-2 are still counted on the server.
        QCOMPARE(pair.clientA->syncData("check_status").at("item_count"), Json(2));

        // Once the workspace arrives, B gets all three although its marker is past the item and tab.
        pair.a->fullSync();
        const Json news = pair.b->fullSync();
        QCOMPARE(news.at("workspaces").size(), 1u);
        QCOMPARE(news.at("items").size(), 1u);
        QCOMPARE(news.at("open_states").size(), 1u);
        // A further sync brings nothing, so the three records were delivered only once.
        QCOMPARE(replyCount(pair.b->fullSync()), 0);
        CONVERGED(*pair.a, *pair.b);
    }

    void markerNotIssuedForThisStateDeletesNothing_data()
    {
        QTest::addColumn<QString>("marker");
        // Three markers the server never issued: a bare timestamp, a well-formed marker with a
        // future revision, and a revision prefix without digits.
        QTest::addRow("garbage") << QStringLiteral("2024-03-05T14:07:09.000");
        QTest::addRow("from the future") << QStringLiteral("r999999@2030-01-01T00:00:00.000Z");
        QTest::addRow("no digits") << QStringLiteral("r@x");
    }

    void markerNotIssuedForThisStateDeletesNothing()
    {
        QFETCH(QString, marker);
        Pair pair;
        QVERIFY(makePair(pair));
        // A sends an empty item list. With a valid marker that would count as deleting it-1.
        pair.a->lists["items"].clear();
        pair.a->lastSyncAt = marker.toStdString();
        const Json reply = pair.a->fullSync();
        // Because the marker is not recognised, the server returns it-1 to A and keeps it.
        QCOMPARE(reply.at("items").size(), 1u); // handed back, not deleted
        QCOMPARE(pair.clientA->syncData("check_status").at("item_count"), Json(1));
    }

    void workspaceDeletionTakesItsContentAlong()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        // The workspace is given a group, an item inside that group and an open tab, so that its
        // deletion has content of every kind to take with it.
        pair.a->put("groups", group("g-1", "ws-1", "Reading"), true, "create");
        pair.a->put("items", item("it-2", "ws-1", "In group", "g-1"), true, "create");
        pair.a->put("open_states", openTab("t-1", "it-1", "ws-1"), true, "create");
        pair.b->fullSync();
        QCOMPARE(pair.b->lists["open_states"].size(), 1u);

        pair.a->remove("workspaces", "ws-1", true);
        // B, not yet told, adds an item to the deleted workspace: it is deleted on arrival.
        pair.b->pushChange("items", "it-3", "create", item("it-3", "ws-1", "Late"));
        pair.b->lists["items"]["it-3"] = item("it-3", "ws-1", "Late");
        const Json reply = pair.b->fullSync();
        for (const char *list : {"workspaces", "groups", "items", "open_states"}) {
            for (const Json &record : reply.at(list))
                QVERIFY2(record.at("is_deleted") == Json(true), record.dump().c_str());
        }
        // Three item deletions come back: the original it-1, the grouped it-2 and the late it-3.
        QCOMPARE(reply.at("items").size(), 3u);
        // Nothing of the account is left on the server.
        QCOMPARE(pair.clientA->syncData("check_status"),
                 (Json{{"has_data", false}, {"workspace_count", 0}, {"group_count", 0}, {"item_count", 0}}));
        CONVERGED(*pair.a, *pair.b);
    }

    void groupDeletionMovesItsContentsToTheTop()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        pair.a->put("groups", group("g-1", "ws-1", "Reading"), true, "create");
        Json child = group("g-2", "ws-1", "Later");
        // g-2 is nested under g-1, so deleting g-1 must move a group as well as an item.
        child["parent_group_sync_id"] = "g-1";
        pair.a->put("groups", child, true, "create");
        // Without a "create" action this pushes A's item moved into g-1.
        pair.a->put("items", item("it-1", "ws-1", "Docs", "g-1"), true);
        pair.b->fullSync();
        QCOMPARE(pair.b->find("groups", "g-2")->at("parent_group_sync_id"), Json("g-1"));
        pair.a->remove("groups", "g-1", true);
        // B, not yet told, puts a new group under the deleted one: it lands at the top level.
        Json late = group("g-3", "ws-1", "Late");
        late["parent_group_sync_id"] = "g-1";
        pair.b->put("groups", late, true, "create");
        pair.b->fullSync();
        // A default-constructed Json is null, meaning no group or parent, which is the top level.
        QCOMPARE(pair.b->find("items", "it-1")->at("group_sync_id"), Json());
        QCOMPARE(pair.b->find("groups", "g-2")->at("parent_group_sync_id"), Json());
        QCOMPARE(pair.b->find("groups", "g-3")->at("parent_group_sync_id"), Json());
        QVERIFY(pair.b->find("groups", "g-1") == nullptr);
        // A syncs once to learn of the changes B made or caused (g-3 and the moves), and the sync
        // after that must bring nothing.
        pair.a->fullSync();
        // A moved its item locally too; its next sync changes nothing.
        QCOMPARE(replyCount(pair.a->fullSync()), 0);
        CONVERGED(*pair.a, *pair.b);
    }

    void copiesThatDifferOnlyInFormAreOneRecord()
    {
        Pair pair;
        QVERIFY(makePair(pair));
        pair.a->put("open_states", openTab("t-1", "it-1", "ws-1"), true, "create");
        pair.b->fullSync();
        // A's event from creating the tab is drained, so the check below sees only what B's sync
        // causes.
        pair.clientA->takeEvents(100);
        // What a device stores and sends back: empty texts for nulls, whole seconds, its own stamps.
        Json &tab = pair.b->lists["open_states"]["t-1"];
        // This copy differs from the server's ".123" only below the second.
        tab["last_opened_at"] = "2024-03-05T14:07:09.000";
        tab["updated_at"] = "2025-01-01T00:00:00.000";
        Json &it = pair.b->lists["items"]["it-1"];
        it["icon"] = "";
        it["notes"] = "";
        // No record comes back and A receives no event, so the server took B's copy as unchanged.
        QCOMPARE(replyCount(pair.b->fullSync()), 0);
        QVERIFY(pair.clientA->takeEvents(100).isEmpty());
        // Setting notes to null where B's copy holds "" is no change, so the update is not
        // applied.
        QCOMPARE(pair.b->pushChange("items", "it-1", "update", Json{{"notes", nullptr}}).at("applied"),
                 Json(false));
    }

    void updatesGoToTheAccountsOtherConnectionsOnly()
    {
        ServerFixture fixture;
        START_SERVER(fixture);
        auto first = fixture.signedIn("ann@example.org");
        auto second = fixture.signedIn("ann@example.org");
        auto stranger = fixture.signedIn("bob@example.org");
        // Each connection subscribes, so the test checks who is left out of the events, not who
        // failed to subscribe.
        for (auto *client : {first.get(), second.get(), stranger.get()})
            QVERIFY(client->sync("subscribe").contains("data"));
        DeviceModel device(*first);
        device.put("workspaces", workspace("ws-1", "Home"), true, "create");
        // Only the account's other connection gets the sync_update event. The pushing connection
        // and the other account's connection get nothing.
        const QList<Json> events = second->takeEvents(200);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].at("service"), Json("sync"));
        QCOMPARE(events[0].at("event_type"), Json("sync_update"));
        QVERIFY(events[0].at("data").is_object());
        QVERIFY(first->takeEvents().isEmpty());
        QVERIFY(stranger->takeEvents().isEmpty());
        QCOMPARE(stranger->syncData("check_status").at("has_data"), Json(false));
    }

    void aSyncIdListedTwiceCountsOnce()
    {
        Pair pair;
        QVERIFY(makePair(pair, false));
        // One request that lists ws-1 twice, first named "First" and then "Second".
        Json request{{"last_sync_at", nullptr},
                     {"workspaces", Json::array({workspace("ws-1", "First"), workspace("ws-1", "Second")})},
                     {"groups", Json::array()},
                     {"items", Json::array()},
                     {"open_states", Json::array()}};
        const Json reply = pair.clientA->syncData("full_sync", request);
        // No workspaces come back to A, whose request already held ws-1.
        QCOMPARE(reply.at("workspaces").size(), 0u);
        const Json fromB = pair.b->fullSync();
        QCOMPARE(fromB.at("workspaces").size(), 1u);
        // Only one ws-1 is stored, and it keeps the first entry's name.
        QCOMPARE(fromB.at("workspaces")[0].at("name"), Json("First"));
    }

    void changesPushedAtOnceAllLandInOrder()
    {
        // Five devices each send a burst without waiting for answers: the server stores them in shared
        // commits, and each device's changes in the order sent (a rename, then the final name).
        ServerFixture fixture;
        START_SERVER(fixture);
        std::vector<std::unique_ptr<ProtocolClient>> devices;
        std::vector<std::pair<ProtocolClient *, Json>> sent;
        devices.push_back(fixture.signedIn("ann@example.org"));
        for (int d = 1; d < 5; ++d) {
            // The four extra connections reuse the first one's token, so all five act for the same
            // account.
            devices.push_back(fixture.connect());
            devices.back()->token = devices.front()->token;
        }
        // Twenty ids for each of five devices, with three posts per id, gives 300 posts. All are
        // sent before any answer is read.
        for (int n = 0; n < 20; ++n) {
            for (std::size_t d = 0; d < devices.size(); ++d) {
                const std::string id = "ws-" + std::to_string(d) + "-" + std::to_string(n);
                const auto change = [&](const char *action, const char *name) {
                    return Json{{"entity_type", "workspace"},
                                {"sync_id", id},
                                {"action", action},
                                {"data", {{"name", name}, {"icon", nullptr}, {"sort_order", 1000}}}};
                };
                for (const Json &body :
                     {change("create", "First"), change("update", "Second"), change("update", "Final")})
                    sent.emplace_back(devices[d].get(), devices[d]->post("push_change", body));
            }
        }
        // Answers are collected by message id only after everything has been sent.
        for (const auto &[device, msgId] : sent)
            QCOMPARE(device->answerTo(msgId).at("data").at("applied"), Json(true));
        const Json reply = devices.front()->syncData("full_sync", Json{{"last_sync_at", nullptr},
                                                                       {"workspaces", Json::array()},
                                                                       {"groups", Json::array()},
                                                                       {"items", Json::array()},
                                                                       {"open_states", Json::array()}});
        // 5 devices times 20 ids gives 100 workspaces, and each must end with the last name sent
        // for it.
        QCOMPARE(reply.at("workspaces").size(), 100u);
        for (const Json &record : reply.at("workspaces"))
            QCOMPARE(record.at("name"), Json("Final"));
    }

    void serverCopiesSharingADatabaseTellEachOther()
    {
        if (!testOnPostgres())
            QSKIP("One SQLite file serves one server process");
        ServerFixture fixture;
        START_SERVER(fixture);
        // startCopy returns the second server's port, and 0 means it did not start.
        const quint16 otherPort = fixture.startCopy();
        QVERIFY(otherPort != 0);
        auto first = fixture.signedIn("ann@example.org");
        ProtocolClient second;
        QVERIFY(second.open(otherPort));
        // The second connection reuses the first one's token, so it belongs to the same account on
        // the other server copy.
        second.token = first->token;
        QVERIFY(second.sync("subscribe").contains("data"));
        DeviceModel a(*first);
        DeviceModel b(second);
        a.put("workspaces", workspace("ws-1", "Home"), true, "create");
        // QTRY_COMPARE keeps checking while events are processed, because the event must travel
        // from one server copy to the other first.
        QTRY_COMPARE(second.eventCount(), 1);
        b.fullSync();
        CONVERGED(a, b);
        // And back: a change through the second copy reaches the first copy's connection.
        b.put("workspaces", workspace("ws-1", "Renamed"), true);
        QTRY_COMPARE(first->eventCount(), 1);
        a.fullSync();
        QCOMPARE(a.find("workspaces", "ws-1")->at("name"), Json("Renamed"));
    }
};

// Builds a main that runs MergeTest without a GUI application.
QTEST_GUILESS_MAIN(MergeTest)
#include "merge_test.moc"
