/*
 * Applies sync replies to a real store opened under a temporary HOME and checks the result.
 * seedStore writes a starting store from a short JSON description, applyReply runs
 * applyServerState inside one transaction over every table, and describeStore plus differences
 * compare the outcome with an expected description. Seed and expected texts name links as
 * workspace, group, parent and item, while replies use the *_sync_id keys; expected texts list
 * each record that must exist but only the fields a row checks. Further tests cover records the
 * store cannot hold, replies that are not a map of lists, rollback on a database failure, repeated
 * replies, last_opened_at parsing, local changes made during a sync, and replacing local data.
 */
#include "storetext.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "sync/localsnapshot.h"
#include "sync/serverstate.h"
#include "sync/syncerrors.h"

#include <QDateTime>
#include <QTest>

#include <SQLiteCpp/Database.h>

using namespace Qt::StringLiterals;

namespace {

// The reply and options are captured by value, so the lambda does not depend on the caller's
// objects; runTask rethrows a failure from the transaction, which the failure tests rely on.
ApplyOutcome applyReply(AppDatabase &db, const Json &reply, ApplyOptions options = {})
{
    return runTask(db.transaction(
        [reply, options](SQLite::Database &c) { return applyServerState(c, reply, options); }, allTables));
}

ApplyOutcome applyReply(AppDatabase &db, const QString &reply, ApplyOptions options = {})
{
    return applyReply(db, Json::parse(reply.toStdString()), std::move(options));
}

Json parsed(const QString &text)
{
    return Json::parse(text.toStdString());
}

QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Two workspaces; w1 holds group g1 with child g2, item i1 in g1 and tab t1; w2 holds item i2 and
// a preview tab that has no sync id, which rows therefore identify by its item.
const QString homeWithContent = uR"({
  "workspaces": [{"sync_id": "w1", "name": "Home", "icon": "star", "sort_order": 1000},
                 {"sync_id": "w2", "name": "Work", "sort_order": 2000}],
  "groups": [{"sync_id": "g1", "workspace": "w1", "name": "Reading"},
             {"sync_id": "g2", "workspace": "w1", "parent": "g1", "name": "Later"}],
  "items": [{"sync_id": "i1", "workspace": "w1", "group": "g1", "title": "Docs", "url": "docs.example"},
            {"sync_id": "i2", "workspace": "w2", "title": "Mail", "url": "mail.example"}],
  "open_states": [{"sync_id": "t1", "item": "i1", "workspace": "w1", "mode": "pinned", "sort_order": 3000},
                  {"sync_id": null, "item": "i2", "workspace": "w2", "mode": "preview"}]
})"_s;

} // namespace

// Writing a full sync reply into a real store: matching by sync id, links, deletions, the rules for
// absent keys, and records the store cannot hold.
class ServerStateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<AppDatabase> m_db;

private Q_SLOTS:
    void init()
    {
        // HOME is replaced before the store is made, so it is made under the fresh folder.
        m_home = std::make_unique<TempHome>();
        m_db = std::make_unique<AppDatabase>();
    }
    void cleanup()
    {
        // The store is closed before HOME is restored and the temporary folder removed.
        m_db.reset();
        m_home.reset();
    }

    void appliesReply_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");

        QTest::addRow("a reply with no lists changes nothing")
            << homeWithContent << u"{}"_s << homeWithContent;

        // Deleting w1 removes g1, g2, i1 and t1 with it; only w2, i2 and i2's tab remain.
        QTest::addRow("a deleted workspace takes its groups, items and tabs along")
            << homeWithContent << uR"({"workspaces": [{"sync_id": "w1", "is_deleted": true}]})"_s
            << uR"({"workspaces": [{"sync_id": "w2"}], "items": [{"sync_id": "i2"}],
                    "open_states": [{"sync_id": null, "item": "i2"}]})"_s;

        // g2 stays in w1 with no parent, and i1 stays in w1 with no group.
        QTest::addRow("a deleted group's items and child groups go to the top level")
            << homeWithContent << uR"({"groups": [{"sync_id": "g1", "is_deleted": true}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}],
                    "groups": [{"sync_id": "g2", "workspace": "w1", "parent": null}],
                    "items": [{"sync_id": "i1", "group": null}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        QTest::addRow("deleting what is not here changes nothing")
            << homeWithContent << uR"({"workspaces": [{"sync_id": "w9", "is_deleted": true}],
                    "items": [{"sync_id": "i9", "is_deleted": true}]})"_s
            << homeWithContent;

        // The child is listed before its parent yet keeps the link, so parents named within the
        // same reply are resolved after all groups of the reply exist; the child gets sort order 0
        // because it gives none.
        QTest::addRow("a new group under a parent listed after it")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})"_s << uR"({"groups": [
                      {"sync_id": "g2", "workspace_sync_id": "w1", "parent_group_sync_id": "g1", "name": "Child"},
                      {"sync_id": "g1", "workspace_sync_id": "w1", "name": "Parent", "sort_order": 2000}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}],
                    "groups": [{"sync_id": "g1", "workspace": "w1", "parent": null, "name": "Parent", "sort_order": 2000},
                               {"sync_id": "g2", "workspace": "w1", "parent": "g1", "name": "Child", "sort_order": 0}]})"_s;

        // The expected item shows the defaults a new record gets for each absent key.
        QTest::addRow("a new item in a group new in the same reply, with the defaults of absent keys")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})"_s
            << uR"({"groups": [{"sync_id": "g1", "workspace_sync_id": "w1", "name": "G"}],
                    "items": [{"sync_id": "i1", "workspace_sync_id": "w1", "group_sync_id": "g1"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}], "groups": [{"sync_id": "g1"}],
                    "items": [{"sync_id": "i1", "workspace": "w1", "group": "g1", "title": "", "url": "",
                               "icon": null, "sort_order": 0, "is_pinned": false, "is_title_custom": false,
                               "notes": ""}]})"_s;

        // Every record here is dropped, yet appliesReply expects no skipped lines: a link to a
        // missing workspace or item, or a group with no workspace, is not reported.
        QTest::addRow("records linked to a workspace or item that is not here are skipped")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})"_s
            << uR"({"groups": [{"sync_id": "g9", "workspace_sync_id": "w9", "name": "G"},
                               {"sync_id": "g8", "name": "No workspace"}],
                    "items": [{"sync_id": "i9", "workspace_sync_id": "w9", "title": "Lost"}],
                    "open_states": [{"sync_id": "t9", "workspace_sync_id": "w1", "item_sync_id": "i9"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}]})"_s;

        // For workspaces, an absent icon clears the stored one while an absent name keeps it;
        // sort_order is updated.
        QTest::addRow("an absent icon clears the local one, an absent name keeps it")
            << homeWithContent << uR"({"workspaces": [{"sync_id": "w1", "sort_order": 5000}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home", "icon": null, "sort_order": 5000},
                                   {"sync_id": "w2", "name": "Work"}],
                    "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}], "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // Moving i1 to w2 drops its group, since g1 belongs to w1; title, left out of the record,
        // is kept.
        QTest::addRow("an item update keeps what the record leaves out and moves what it names")
            << homeWithContent
            << uR"({"items": [{"sync_id": "i1", "workspace_sync_id": "w2", "url": "new.example",
                               "is_pinned": true}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1", "workspace": "w2", "group": null, "title": "Docs",
                               "url": "new.example", "is_pinned": true},
                              {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // g1 belongs to w1, so i2 stays in w2 with no group.
        QTest::addRow("an item's group of another workspace leaves it at its workspace's top level")
            << homeWithContent
            << uR"({"items": [{"sync_id": "i2", "workspace_sync_id": "w2", "group_sync_id": "g1"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1", "group": "g1"}, {"sync_id": "i2", "workspace": "w2", "group": null}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // g2's parent is already g1, so making g1 a child of g2 would form a loop; g1 goes to the
        // top level and g2 keeps its parent.
        QTest::addRow("a parent link that would close a cycle goes to the top level")
            << homeWithContent
            << uR"({"groups": [{"sync_id": "g1", "workspace_sync_id": "w1", "parent_group_sync_id": "g2"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}],
                    "groups": [{"sync_id": "g1", "parent": null}, {"sync_id": "g2", "parent": "g1"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // Moving g1 to w2 carries its whole subtree: g2, g3 and i1 (in g3) move too, while g4 and
        // its item i2 stay in w1.
        QTest::addRow("a group moved to another workspace takes the groups and items below it along")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}, {"sync_id": "w2", "name": "Work"}],
                    "groups": [{"sync_id": "g1", "workspace": "w1", "name": "Top"},
                               {"sync_id": "g2", "workspace": "w1", "parent": "g1", "name": "Middle"},
                               {"sync_id": "g3", "workspace": "w1", "parent": "g2", "name": "Bottom"},
                               {"sync_id": "g4", "workspace": "w1", "name": "Stays"}],
                    "items": [{"sync_id": "i1", "workspace": "w1", "group": "g3"},
                              {"sync_id": "i2", "workspace": "w1", "group": "g4"}]})"_s
            << uR"({"groups": [{"sync_id": "g1", "workspace_sync_id": "w2"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}],
                    "groups": [{"sync_id": "g1", "workspace": "w2", "parent": null},
                               {"sync_id": "g2", "workspace": "w2", "parent": "g1"},
                               {"sync_id": "g3", "workspace": "w2", "parent": "g2"},
                               {"sync_id": "g4", "workspace": "w1"}],
                    "items": [{"sync_id": "i1", "workspace": "w2", "group": "g3"},
                              {"sync_id": "i2", "workspace": "w1", "group": "g4"}]})"_s;

        // g2 was carried to w2 with g1, so g3, which stays in w1, cannot have it as parent and
        // goes to the top level.
        QTest::addRow("a group of the reply under a group carried to another workspace goes to the top level")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}, {"sync_id": "w2", "name": "Work"}],
                    "groups": [{"sync_id": "g1", "workspace": "w1", "name": "Top"},
                               {"sync_id": "g2", "workspace": "w1", "parent": "g1", "name": "Middle"},
                               {"sync_id": "g3", "workspace": "w1", "name": "Other"}]})"_s
            << uR"({"groups": [{"sync_id": "g1", "workspace_sync_id": "w2"},
                               {"sync_id": "g3", "workspace_sync_id": "w1", "parent_group_sync_id": "g2"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}],
                    "groups": [{"sync_id": "g1", "workspace": "w2", "parent": null},
                               {"sync_id": "g2", "workspace": "w2", "parent": "g1"},
                               {"sync_id": "g3", "workspace": "w1", "parent": null}]})"_s;

        // The delete comes after the move, so g1's subtree is not carried: g2 stays in w1, and i1
        // loses its group as in a plain delete.
        QTest::addRow("a group moved and then deleted by the reply leaves the groups below it in place")
            << homeWithContent
            << uR"({"groups": [{"sync_id": "g1", "workspace_sync_id": "w2"}, {"sync_id": "g1", "is_deleted": true}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g2", "workspace": "w1"}],
                    "items": [{"sync_id": "i1", "workspace": "w1", "group": null}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // a is given parent b first; b's parent a would then close the loop a, b, a, so b goes to
        // the top level; c naming itself also goes there.
        QTest::addRow("two new groups naming each other as parent")
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Home"}]})"_s << uR"({"groups": [
                      {"sync_id": "a", "workspace_sync_id": "w1", "parent_group_sync_id": "b", "name": "A"},
                      {"sync_id": "b", "workspace_sync_id": "w1", "parent_group_sync_id": "a", "name": "B"},
                      {"sync_id": "c", "workspace_sync_id": "w1", "parent_group_sync_id": "c", "name": "C"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}],
                    "groups": [{"sync_id": "a", "parent": "b"}, {"sync_id": "b", "parent": null},
                               {"sync_id": "c", "parent": null}]})"_s;

        // A parent in another workspace is refused, leaving g3 at w2's top level.
        QTest::addRow("a parent in another workspace")
            << homeWithContent
            << uR"({"groups": [{"sync_id": "g3", "workspace_sync_id": "w2", "parent_group_sync_id": "g1", "name": "G3"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}],
                    "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}, {"sync_id": "g3", "workspace": "w2", "parent": null}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": null, "item": "i2"}]})"_s;

        // Unlike items, a tab record's absent mode and sort order are not kept: they are reset to
        // permanent and 0.
        QTest::addRow("an open tab without mode or sort order is reset to permanent at 0")
            << homeWithContent
            << uR"({"open_states": [{"sync_id": "t1", "item_sync_id": "i1", "workspace_sync_id": "w1"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1", "mode": "permanent", "sort_order": 0},
                                    {"sync_id": null, "item": "i2", "mode": "preview"}]})"_s;

        // w2 already has the preview tab for i2, so the new preview t3 in w2 is stored as
        // permanent.
        QTest::addRow("a second preview in a workspace is stored as permanent")
            << homeWithContent
            << uR"({"items": [{"sync_id": "i3", "workspace_sync_id": "w2", "title": "Third"}],
                    "open_states": [{"sync_id": "t3", "item_sync_id": "i3", "workspace_sync_id": "w2",
                                     "mode": "preview"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}, {"sync_id": "i3"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": "t3", "mode": "permanent"},
                                    {"sync_id": null, "item": "i2", "mode": "preview"}]})"_s;

        // An item holds at most one tab: the reply's t2 for i2 updates the existing tab of i2,
        // which takes the sync id t2 and the record's mode and order.
        QTest::addRow("a tab new here for an item that has a tab updates that tab")
            << homeWithContent
            << uR"({"open_states": [{"sync_id": "t2", "item_sync_id": "i2", "workspace_sync_id": "w2",
                                     "mode": "pinned", "sort_order": 1000}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1"}, {"sync_id": "t2", "item": "i2", "mode": "pinned", "sort_order": 1000}]})"_s;

        // Moving t1 onto i2 replaces i2's existing tab, and i1 is left without a tab.
        QTest::addRow("a tab moved onto an item that has a tab takes that tab's place")
            << homeWithContent
            << uR"({"open_states": [{"sync_id": "t1", "item_sync_id": "i2", "workspace_sync_id": "w2",
                                     "mode": "pinned"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1", "item": "i2", "workspace": "w2", "mode": "pinned"}]})"_s;

        // Devices that each opened a tab for one item must all settle on one of the two sync ids.
        QTest::addRow("a tab new here for an item whose tab has a greater sync id takes the record's")
            << homeWithContent
            << uR"({"open_states": [{"sync_id": "t0", "item_sync_id": "i1", "workspace_sync_id": "w1",
                                     "mode": "permanent", "sort_order": 1000}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t0", "item": "i1", "mode": "permanent", "sort_order": 1000},
                                    {"sync_id": null, "item": "i2"}]})"_s;
        // The smaller sync id wins: t1 sorts before t5, so the local t1 stays, while in the row
        // above t0 sorts before t1 and replaces it; the record's other fields are applied either
        // way.
        QTest::addRow("a tab new here for an item whose tab has a smaller sync id keeps its own")
            << homeWithContent
            << uR"({"open_states": [{"sync_id": "t5", "item_sync_id": "i1", "workspace_sync_id": "w1",
                                     "mode": "permanent", "sort_order": 1000}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1"}, {"sync_id": "w2"}], "groups": [{"sync_id": "g1"}, {"sync_id": "g2"}],
                    "items": [{"sync_id": "i1"}, {"sync_id": "i2"}],
                    "open_states": [{"sync_id": "t1", "item": "i1", "mode": "permanent", "sort_order": 1000},
                                    {"sync_id": null, "item": "i2"}]})"_s;

        // The second record with w1 updates the one the first inserted, so one workspace remains
        // with the later name.
        QTest::addRow("a sync id listed twice updates the record the first one inserted")
            << u"{}"_s
            << uR"({"workspaces": [{"sync_id": "w1", "name": "First"}, {"sync_id": "w1", "name": "Second"}]})"_s
            << uR"({"workspaces": [{"sync_id": "w1", "name": "Second"}]})"_s;
    }

    void appliesReply()
    {
        QFETCH(QString, seed);
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        seedStore(*m_db, parsed(seed));
        const ApplyOutcome outcome = applyReply(*m_db, reply);
        // None of these rows may produce a skip line.
        QCOMPARE(outcome.skipped, QStringList());
        const QString diff = differences(describeStore(*m_db), parsed(expected));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Each record the store cannot hold is skipped with a line that names it; the others are written.
    void skipsRecordsTheStoreCannotHold()
    {
        // 256 characters, one more than the 255 a name may have.
        const QString longName = QString(256, u'x');
        const ApplyOutcome outcome = applyReply(*m_db, uR"({
          "workspaces": [5, {"name": "no id"}, {"sync_id": 7, "name": "numeric id"},
                         {"sync_id": "w1", "name": "Home", "sort_order": "first"},
                         {"sync_id": "w2"}, {"sync_id": "w3", "name": ""}, {"sync_id": "w4", "name": "%1"},
                         {"sync_id": "w5", "name": "Kept", "is_deleted": "no"},
                         {"sync_id": "w6", "name": "Fine"}],
          "groups": [{"sync_id": "g1", "workspace_sync_id": "w6", "name": ["G"]}],
          "items": [{"sync_id": "i1", "workspace_sync_id": "w6", "is_pinned": 1},
                    {"sync_id": "i2", "workspace_sync_id": "w6", "title": "Fine too"}],
          "open_states": ["t1",
                          {"sync_id": "t2", "workspace_sync_id": "w6", "item_sync_id": "i2", "last_opened_at": 5}]
        })"_s.arg(longName));
        // Lines come in the order of the records, kind by kind: workspaces, groups, items, open
        // tabs. A record without usable sync id, including a numeric one, is named only by its
        // kind; one with a sync id is named by it. w5 is skipped although its name is fine,
        // because is_deleted is not a boolean.
        QCOMPARE(outcome.skipped,
                 (QStringList{u"Skipped a workspace record: it is not a map"_s,
                              u"Skipped a workspace record: it has no sync id"_s,
                              u"Skipped a workspace record: it has no sync id"_s,
                              u"Skipped workspace w1: \"sort_order\" is not an integer"_s,
                              u"Skipped workspace w2: it has no name"_s,
                              u"Skipped workspace w3: its name is empty"_s,
                              u"Skipped workspace w4: its name is longer than 255 characters"_s,
                              u"Skipped workspace w5: \"is_deleted\" is not a boolean"_s,
                              u"Skipped group g1: \"name\" is not a text"_s,
                              u"Skipped item i1: \"is_pinned\" is not a boolean"_s,
                              u"Skipped an open tab record: it is not a map"_s,
                              u"Skipped open tab t2: \"last_opened_at\" is not a text"_s}));
        // Only w6 and i2 survive; t2 was skipped, so i2 has no tab.
        const QString diff = differences(describeStore(*m_db), parsed(uR"({
          "workspaces": [{"sync_id": "w6", "name": "Fine"}],
          "items": [{"sync_id": "i2", "title": "Fine too"}]})"_s));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A list that is not a list, or a top level that is not a map, fails the whole reply instead
    // of skipping records.
    void failsWholeWhenNotAMapOfLists_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addRow("a map under items") << uR"({"workspaces": [], "items": {"sync_id": "i1"}})"_s;
        QTest::addRow("a text under workspaces") << uR"({"workspaces": "all"})"_s;
        QTest::addRow("a list, not a map") << uR"([{"workspaces": []}])"_s;
    }
    void failsWholeWhenNotAMapOfLists()
    {
        QFETCH(QString, reply);
        seedStore(*m_db, parsed(homeWithContent));
        const Json before = describeStore(*m_db);
        // replaceLocalData is set to show that even a reply meant to replace everything, as in
        // replacesLocalDataWhenAsked, leaves the store untouched when its shape is wrong.
        QVERIFY_THROWS_EXCEPTION(FormatException, applyReply(*m_db, reply, {.replaceLocalData = true}));
        QCOMPARE(dumped(describeStore(*m_db)), dumped(before));
    }

    // The apply is one transaction: a failure half-way leaves every earlier write undone.
    void databaseFailureLeavesStoreAsItWas()
    {
        seedStore(*m_db, parsed(homeWithContent));
        // The trigger aborts inserting an item titled boom, so the apply fails after the rename,
        // the new workspace, the group deletion and the first item were already written.
        runTask(m_db->execute("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.title = 'boom' "
                              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        const Json before = describeStore(*m_db);
        try {
            applyReply(*m_db, uR"({
              "workspaces": [{"sync_id": "w1", "name": "Renamed"}, {"sync_id": "w3", "name": "New"}],
              "groups": [{"sync_id": "g1", "is_deleted": true}],
              "items": [{"sync_id": "i5", "workspace_sync_id": "w3", "title": "fine"},
                        {"sync_id": "i6", "workspace_sync_id": "w3", "title": "boom"}]})"_s);
            QFAIL("the apply went through");
        } catch (const DatabaseException &e) {
            QVERIFY(e.message().contains(u"refused by the test"_s));
        }
        // The whole store must match its state before the apply, showing that every earlier write
        // was rolled back.
        QCOMPARE(dumped(describeStore(*m_db)), dumped(before));
    }

    void sameReplyTwiceLeavesTheSameStore()
    {
        seedStore(*m_db, parsed(homeWithContent));
        // The reply lists g3 before its parent g4, so the second apply also meets a forward parent
        // link, on records that now exist.
        const Json reply = parsed(uR"({
          "workspaces": [{"sync_id": "w3", "name": "New", "sort_order": 3000}, {"sync_id": "w2", "is_deleted": true}],
          "groups": [{"sync_id": "g3", "workspace_sync_id": "w3", "parent_group_sync_id": "g4", "name": "Child"},
                     {"sync_id": "g4", "workspace_sync_id": "w3", "name": "Parent"}],
          "items": [{"sync_id": "i3", "workspace_sync_id": "w3", "group_sync_id": "g3", "title": "T"}],
          "open_states": [{"sync_id": "t3", "item_sync_id": "i3", "workspace_sync_id": "w3", "mode": "permanent",
                           "sort_order": 1000, "last_opened_at": "2024-03-05T14:07:09.000"}]})"_s);
        applyReply(*m_db, reply);
        const Json once = describeStore(*m_db);
        // last_opened_at is read through openStates and compared separately, alongside the store
        // description.
        const QList<OpenState> tabsOnce = runTask(m_db->openStates.select());
        applyReply(*m_db, reply);
        QCOMPARE(dumped(describeStore(*m_db)), dumped(once));
        const QList<OpenState> tabsTwice = runTask(m_db->openStates.select());
        QCOMPARE(tabsTwice.size(), tabsOnce.size());
        for (qsizetype n = 0; n < tabsOnce.size(); ++n)
            QCOMPARE(tabsTwice[n].lastOpenedAt, tabsOnce[n].lastOpenedAt);
    }

    void readsLastOpenedAt_data()
    {
        QTest::addColumn<QString>("text");
        // Text without a zone is read as local time, an offset or Z is converted to UTC, and
        // digits below the second are dropped. Text that is not a date-time is not skipped; the
        // apply time is stored instead, while a non-text value is skipped, as
        // skipsRecordsTheStoreCannotHold shows.
        QTest::addColumn<QDateTime>("expected"); // invalid: the time of the apply
        const QDate day(2024, 3, 5);
        QTest::addRow("local time with milliseconds")
            << u"2024-03-05T14:07:09.000"_s << QDateTime(day, QTime(14, 7, 9));
        QTest::addRow("local time with microseconds")
            << u"2024-03-05T14:07:09.000123"_s << QDateTime(day, QTime(14, 7, 9));
        QTest::addRow("with an offset")
            << u"2024-03-05T14:07:09.500+02:00"_s << QDateTime(day, QTime(12, 7, 9), Qt::UTC);
        QTest::addRow("in UTC") << u"2024-03-05T14:07:09Z"_s << QDateTime(day, QTime(14, 7, 9), Qt::UTC);
        QTest::addRow("not a date-time") << u"yesterday"_s << QDateTime();
    }
    void readsLastOpenedAt()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        seedStore(*m_db, parsed(homeWithContent));
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        Json reply = parsed(
            uR"({"open_states": [{"sync_id": "t1", "item_sync_id": "i1", "workspace_sync_id": "w1"}]})"_s);
        reply["open_states"][0]["last_opened_at"] = text.toStdString();
        QCOMPARE(applyReply(*m_db, reply).skipped, QStringList());
        // Compared in whole seconds, so the dropped milliseconds and microseconds do not matter.
        const qint64 stored =
            runTask(m_db->openStates.selectOne(Where("sync_id = 't1'")))->lastOpenedAt.toSecsSinceEpoch();
        if (expected.isValid()) {
            QCOMPARE(stored, expected.toSecsSinceEpoch());
        } else {
            // With no expected time, the stored one must fall between the start of this test and
            // now.
            QVERIFY(stored >= before);
            QVERIFY(stored <= QDateTime::currentSecsSinceEpoch());
        }
    }

    // Records the user changed, created or deleted after the request read the store stay as the user
    // left them, and so do those the repositories reported meanwhile.
    void leavesChangesMadeDuringTheSyncAlone()
    {
        seedStore(*m_db, parsed(homeWithContent));
        // The snapshot is taken before the local edits below, so it still holds i1's old title,
        // i2, and no w3.
        const LocalSnapshot snapshot =
            runTask(m_db->run([](SQLite::Database &c) { return readLocalSnapshot(c); }));
        runTask(m_db->items.update({.title = u"Edited"_s}, Where("sync_id = 'i1'")));
        runTask(m_db->items.remove(Where("sync_id = 'i2'")));
        seedStore(*m_db, R"({"workspaces": [{"sync_id": "w3", "name": "Created"}]})");

        ApplyOptions options;
        options.snapshot = std::make_shared<RecordFingerprints>(snapshot.fingerprints);
        // g1 is named as reported meanwhile, so it is left alone even though it did not change
        // locally.
        options.reported = {u"g1"_s};
        const ApplyOutcome outcome = applyReply(*m_db, uR"({
          "workspaces": [{"sync_id": "w3", "name": "Server"}, {"sync_id": "w2", "name": "Office"}],
          "groups": [{"sync_id": "g1", "workspace_sync_id": "w1", "name": "Server"}],
          "items": [{"sync_id": "i1", "workspace_sync_id": "w1", "title": "Server"},
                    {"sync_id": "i2", "workspace_sync_id": "w2", "title": "Server"}]})"_s,
                                                options);
        // Four records are left alone: w3, created after the snapshot; g1, reported; i1, edited;
        // and i2, deleted and not brought back. w2 did not change since the snapshot, so it takes
        // the server's name.
        QCOMPARE(outcome.leftAlone, 4);
        const QString diff = differences(describeStore(*m_db), parsed(uR"({
          "workspaces": [{"sync_id": "w1"}, {"sync_id": "w2", "name": "Office"}, {"sync_id": "w3", "name": "Created"}],
          "groups": [{"sync_id": "g1", "name": "Reading"}, {"sync_id": "g2"}],
          "items": [{"sync_id": "i1", "title": "Edited"}],
          "open_states": [{"sync_id": "t1"}]})"_s));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void replacesLocalDataWhenAsked()
    {
        seedStore(*m_db, parsed(homeWithContent));
        // Everything seeded is removed and only the reply's workspace remains.
        applyReply(*m_db, uR"({"workspaces": [{"sync_id": "w9", "name": "Server"}]})"_s,
                   {.replaceLocalData = true});
        const QString diff = differences(
            describeStore(*m_db), parsed(uR"({"workspaces": [{"sync_id": "w9", "name": "Server"}]})"_s));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
};

QTEST_GUILESS_MAIN(ServerStateTest)
#include "serverstate_test.moc"
