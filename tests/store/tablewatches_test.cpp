// Whole-table watches patch their previous list with the rows a write changed. These tests hold
// every delivered list against a fresh read of the table, and every delivered delta against the
// two lists it lies between.
#include "storetesting.h"

#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "store/tablewatch.h"
#include "support/temphome.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Keys rows by id, a later duplicate replacing an earlier one; comparing two such maps compares
// contents while ignoring list order, including the order of equal sort orders.
template<typename Record>
QMap<qint64, Record> byId(const QList<Record> &list)
{
    QMap<qint64, Record> rows;
    for (const Record &row : list)
        rows.insert(row.id, row);
    return rows;
}

// True when sort orders never decrease; rows with equal sort orders may stand in any order.
template<typename Record>
bool sortedBySortOrder(const QList<Record> &list)
{
    return std::is_sorted(list.cbegin(), list.cend(),
                          [](const Record &a, const Record &b) { return a.sortOrder < b.sortOrder; });
}

// Duplicates vanish here, so callers that must notice an id named twice also compare list sizes.
QSet<qint64> asSet(const QList<qint64> &ids)
{
    return QSet<qint64>(ids.cbegin(), ids.cend());
}

QString idsText(const QList<qint64> &ids)
{
    QStringList texts;
    for (const qint64 id : ids)
        texts.append(QString::number(id));
    return u"["_s + texts.join(u", "_s) + u"]"_s;
}

// Follows one whole-table watch and notes every way a delivery breaks its promises: the list is
// not in sort order, or its delta does not match the lists before and after it.
template<typename Record>
class ListFollower
{
public:
    // The callback captures this, so the follower must not move or be destroyed while a
    // subscription can still call it.
    typename TableAccess<Record>::ListCallback callback()
    {
        return [this](const QList<Record> &list, const ListDelta &delta) {
            // Checked before previous is replaced, because the check compares the new list with
            // the previous delivery.
            check(list, delta);
            previous = list;
            ++deliveries;
            // allIds keeps every id of every delta in delivery order, duplicates included; only
            // the burst test reads it.
            allIds += delta.inserted;
            allIds += delta.updated;
            allIds += delta.removed;
            Q_EMIT signal.delivered();
        };
    }

    QList<Record> previous;
    int deliveries = 0;
    QStringList faults;
    QList<qint64> allIds; // every id a delta named, in order
    DeliverySignal signal;

private:
    // The first delivery must be a reset and has nothing to compare with. Each later one is
    // compared by id with the previous list: ids only in the new list are inserted, ids only in
    // the old are removed, and ids in both whose record differs by operator== are updated, so a
    // row written with equal values must not be named. For example, before {1, 2} and after {2',
    // 3} with 2 changed give inserted {3}, updated {2}, removed {1}.
    void check(const QList<Record> &list, const ListDelta &delta)
    {
        if (!sortedBySortOrder(list))
            faults.append(u"delivery %1 is not in sort order"_s.arg(deliveries));
        if (deliveries == 0) {
            if (!delta.reset)
                faults.append(u"the first delivery is not a reset"_s);
            return;
        }
        const QMap<qint64, Record> before = byId(previous);
        const QMap<qint64, Record> after = byId(list);
        QSet<qint64> inserted, updated, removed;
        for (auto row = after.cbegin(); row != after.cend(); ++row) {
            if (!before.contains(row.key()))
                inserted.insert(row.key());
            else if (!(before.value(row.key()) == row.value()))
                updated.insert(row.key());
        }
        for (auto row = before.cbegin(); row != before.cend(); ++row) {
            if (!after.contains(row.key()))
                removed.insert(row.key());
        }
        // A later reset counts as wrong too. The size checks catch an id named twice within one
        // list, which the set comparison alone misses.
        if (delta.reset || asSet(delta.inserted) != inserted || asSet(delta.updated) != updated ||
            asSet(delta.removed) != removed || delta.inserted.size() != inserted.size() ||
            delta.updated.size() != updated.size() || delta.removed.size() != removed.size()) {
            faults.append(
                u"delivery %1: delta inserted %2 updated %3 removed %4, the lists differ by %5 %6 %7"_s
                    .arg(deliveries)
                    .arg(idsText(delta.inserted), idsText(delta.updated), idsText(delta.removed),
                         idsText(inserted.values()), idsText(updated.values()), idsText(removed.values())));
        }
    }
};

// The four whole-table watches of the list holders, on one database.
struct Watched {
    // Members are initialized in declaration order, not initializer order, so the four followers
    // already exist when their callbacks are taken.
    explicit Watched(AppDatabase &db)
        : workspaces(db.workspaces.watchAll(workspaceLists.callback()))
        , groups(db.groups.watchAll(groupLists.callback()))
        , items(db.items.watchAll(itemLists.callback()))
        , tabs(db.openStates.watchAll(tabLists.callback()))
    {}

    ListFollower<Workspace> workspaceLists;
    ListFollower<Group> groupLists;
    ListFollower<Item> itemLists;
    ListFollower<OpenState> tabLists;
    // Declared after the followers, the subscriptions are destroyed before the objects their
    // callbacks capture.
    WatchSubscription workspaces, groups, items, tabs;
};

// Waits until the watch has delivered exactly the rows of a fresh read of the table.
template<typename Record>
bool catchesUp(TableAccess<Record> &table, ListFollower<Record> &follower)
{
    // Reads the table afresh, then lets the event loop run a millisecond at a time until the
    // follower's latest list holds the same rows by id, giving up after 10 s; order is left to the
    // follower's own check.
    const QList<Record> fresh = runTask(table.select({}, "sort_order ASC"));
    const QMap<qint64, Record> expected = byId(fresh);
    QElapsedTimer waited;
    waited.start();
    while (byId(follower.previous) != expected) {
        if (waited.elapsed() > 10000)
            return false;
        QTest::qWait(1);
    }
    return true;
}

// An empty list yields 0, an id no listed row has; callers then act on no row or skip the step.
qint64 pick(QRandomGenerator &random, const QList<qint64> &ids)
{
    return ids.isEmpty() ? 0 : ids[random.bounded(int(ids.size()))];
}

template<typename Record>
QList<qint64> idsOf(const QList<Record> &list)
{
    QList<qint64> ids;
    for (const Record &row : list)
        ids.append(row.id);
    return ids;
}

// A store under random writes of every kind the application makes, and a few it could make.
class RandomWriter
{
public:
    // Seeding the generator makes the random choices repeat for a given seed.
    RandomWriter(AppDatabase &db, quint32 seed)
        : m_db(db)
        , m_random(seed)
        , m_workspaceRepo(&db)
        , m_groupRepo(&db)
        , m_itemRepo(&db)
        , m_tabRepo(&db)
    {}

    // One random operation; returns its name for the failure message.
    QString step()
    {
        // Each step lists the three tables afresh, so the ids it picks are rows that exist at that
        // moment, not ones earlier steps or cascades removed.
        const QList<Workspace> workspaces = runTask(m_db.workspaces.select());
        const QList<Group> groups = runTask(m_db.groups.select());
        const QList<Item> items = runTask(m_db.items.select());
        const QList<qint64> workspaceIds = idsOf(workspaces);
        const QList<qint64> groupIds = idsOf(groups);
        const QList<qint64> itemIds = idsOf(items);
        // Until two workspaces exist a step only inserts one.
        if (workspaceIds.size() < 2) {
            runTask(m_workspaceRepo.insert(u"W%1"_s.arg(++m_counter)));
            return u"insert workspace"_s;
        }
        const qint64 workspace = pick(m_random, workspaceIds);
        const qint64 group = pick(m_random, groupIds);
        const qint64 item = pick(m_random, itemIds);
        // No group when there are none, and one time in three otherwise, so items also land
        // outside groups.
        const std::optional<qint64> someGroup =
            groupIds.isEmpty() || m_random.bounded(3) == 0 ? std::nullopt : std::optional(group);

        // bounded(20) draws 0 to 19, so cases are weighted by how many labels they share: item
        // inserts take 3 in 20, item edits 2 in 20, and the default, failedTransaction, only the
        // draw 19.
        switch (m_random.bounded(20)) {
        case 0:
        case 1:
        case 2: {
            // An item placed in a group goes into that group's workspace, so the two always agree.
            const qint64 inWorkspace = someGroup ? groupWorkspace(groups, *someGroup) : workspace;
            const int n = ++m_counter;
            runTask(m_itemRepo.insert(u"Item %1"_s.arg(n), u"https://example.org/%1"_s.arg(n), inWorkspace,
                                      someGroup));
            return u"insert item"_s;
        }
        case 3:
        case 4: {
            const int n = ++m_counter;
            runTask(m_itemRepo.updateItem(item, u"Edited %1"_s.arg(n), std::nullopt, u"notes %1"_s.arg(n)));
            return u"update item %1"_s.arg(item);
        }
        case 5: {
            const qint64 inWorkspace = someGroup ? groupWorkspace(groups, *someGroup) : workspace;
            runTask(m_itemRepo.moveTo(item, inWorkspace, someGroup));
            return u"move item %1"_s.arg(item);
        }
        case 6:
            runTask(m_itemRepo.remove(item));
            return u"delete item %1 (its tabs go too)"_s.arg(item);
        case 7: {
            const QList<qint64> some = someOf(itemIds, 1 + m_random.bounded(8));
            runTask(m_itemRepo.reorder(some));
            return u"reorder %1 items"_s.arg(some.size());
        }
        case 8:
            runTask(m_groupRepo.insert(workspace, u"G%1"_s.arg(++m_counter)));
            return u"insert group"_s;
        case 9:
            if (groupIds.isEmpty())
                return u"nothing"_s;
            runTask(m_groupRepo.moveTo(group, workspace, std::nullopt));
            return u"move group %1 with its items"_s.arg(group);
        case 10:
            if (groupIds.isEmpty())
                return u"nothing"_s;
            runTask(m_groupRepo.remove(group));
            return u"delete group %1 (its items stay, without a group)"_s.arg(group);
        case 11:
            // A quarter of these draws, 1 step in 80, deletes a whole workspace; the rest rename
            // it.
            if (m_random.bounded(4) == 0) {
                runTask(m_workspaceRepo.remove(workspace));
                return u"delete workspace %1 with everything in it"_s.arg(workspace);
            }
            runTask(m_workspaceRepo.rename(workspace, u"Renamed %1"_s.arg(++m_counter)));
            return u"rename workspace"_s;
        case 12:
            if (itemIds.isEmpty())
                return u"nothing"_s;
            runTask(m_tabRepo.openPreview(itemWorkspace(items, item), item));
            return u"preview tab of item %1"_s.arg(item);
        case 13:
            if (itemIds.isEmpty())
                return u"nothing"_s;
            runTask(m_tabRepo.openPermanent(itemWorkspace(items, item), item));
            return u"permanent tab of item %1"_s.arg(item);
        case 14:
            // item is any listed item, or 0 when there are none, whether or not it has a tab.
            runTask(m_tabRepo.close(item));
            return u"close the tab of item %1"_s.arg(item);
        case 15:
            // Up to five item ids, in random order, some of which may have no tab.
            runTask(m_tabRepo.reorderByItemIds(someOf(itemIds, 5)));
            return u"reorder tabs"_s;
        case 16:
            return undeclaredTransaction(items);
        case 17:
            return bulkTransaction(items);
        case 18:
            if (m_random.bounded(3) == 0) {
                // No WHERE: SQLite would empty the table in one step the update hook does not see.
                runTask(m_db.execute("DELETE FROM open_states"));
                return u"delete every tab, nothing declared"_s;
            }
            return burst(itemIds);
        default:
            return failedTransaction(item);
        }
    }

private:
    // Up to `count` of the ids, in random order.
    QList<qint64> someOf(QList<qint64> ids, qsizetype count)
    {
        // ids is taken by value, so shuffling and truncating never touch the caller's list;
        // QRandomGenerator serves as the random bit generator of std::shuffle.
        std::shuffle(ids.begin(), ids.end(), m_random);
        ids.resize(std::min(ids.size(), count));
        return ids;
    }
    // Returns 0 for an unknown id; the callers only pass ids taken from the same list.
    static qint64 groupWorkspace(const QList<Group> &groups, qint64 id)
    {
        for (const Group &g : groups) {
            if (g.id == id)
                return g.workspaceId;
        }
        return 0;
    }
    static qint64 itemWorkspace(const QList<Item> &items, qint64 id)
    {
        for (const Item &i : items) {
            if (i.id == id)
                return i.workspaceId;
        }
        return 0;
    }

    // Several rows of two tables in one transaction that declares none of its writes.
    QString undeclaredTransaction(const QList<Item> &items)
    {
        // Each item is chosen with chance 1 in 4, so the transaction may touch no item at all.
        QList<qint64> chosen;
        for (const Item &item : items) {
            if (m_random.bounded(4) == 0)
                chosen.append(item.id);
        }
        // bounded(1, 6) draws 1 to 5, so the new sort order is 1000 to 5000.
        const qint64 newSortOrder = 1000 * qint64(m_random.bounded(1, 6));
        runTask(m_db.transaction([chosen, newSortOrder](SQLite::Database &c) {
            // Chosen items at indexes 0, 3, 6 and so on are deleted; the others get the new sort
            // order.
            for (qsizetype i = 0; i < chosen.size(); ++i) {
                if (i % 3 == 0)
                    deleteRows<Item>(c, Where::id(chosen[i]));
                else
                    updateRows(c, ItemsCompanion{.sortOrder = newSortOrder}, Where::id(chosen[i]));
            }
            // A raw statement in the same transaction changes the second table too.
            executeSql(c, "UPDATE open_states SET mode = 'pinned' WHERE mode = 'permanent'");
        }));
        return u"transaction over %1 items and the tabs, nothing declared"_s.arg(chosen.size());
    }

    // More rows than are worth reading one by one.
    QString bulkTransaction(const QList<Item> &items)
    {
        if (items.isEmpty())
            return u"nothing"_s;
        // All bulk rows go into the first listed item's workspace.
        const qint64 workspace = items.first().workspaceId;
        runTask(m_db.transaction(
            [workspace, seed = m_random.generate()](SQLite::Database &c) {
                for (int i = 0; i < 80; ++i)
                    insertRow(c,
                              ItemsCompanion{.workspaceId = workspace,
                                             .title = u"Bulk %1"_s.arg(i),
                                             .sortOrder = qint64((seed + quint32(i) * 7919U) % 20) * 1000});
                // The raw update then moves every even-id item by 1000, including rows this
                // transaction did not insert; Table::items names the table written.
                executeSql(c, "UPDATE items SET sort_order = sort_order + 1000 WHERE id % 2 = 0");
            },
            Table::items));
        return u"bulk transaction over every item"_s;
    }

    // Several writes queued before any of them completes.
    QString burst(const QList<qint64> &itemIds)
    {
        // All four tasks are created before the first is run to completion, so their writes are
        // queued together; with no items there are none.
        std::vector<QCoro::Task<>> writes;
        for (int i = 0; i < 4 && !itemIds.isEmpty(); ++i)
            writes.push_back(m_itemRepo.updateItem(pick(m_random, itemIds), u"Burst %1"_s.arg(++m_counter)));
        for (auto &write : writes)
            runTask(std::move(write));
        return u"burst of %1 updates"_s.arg(writes.size());
    }

    QString failedTransaction(qint64 item)
    {
        // The third insert fails, so the transaction must roll back as a whole: the item keeps its
        // title and the first new workspace never appears, which the catchesUp checks after the
        // step hold against fresh reads.
        const QString error = errorOf(m_db.transaction(
            [item](SQLite::Database &c) {
                updateRows(c, ItemsCompanion{.title = u"never seen"_s}, Where::id(item));
                insertRow(c, WorkspacesCompanion{.name = u"never seen"_s});
                insertRow(c, WorkspacesCompanion{.name = QString()}); // fails the name check
            },
            allTables));
        // This text is matched exactly in everyDeliveryEqualsAFreshRead, where it fails the step.
        return error.isEmpty() ? u"a transaction that should have failed went through"_s
                               : u"rolled-back transaction"_s;
    }

    AppDatabase &m_db;
    QRandomGenerator m_random;
    WorkspaceRepository m_workspaceRepo;
    GroupRepository m_groupRepo;
    ItemRepository m_itemRepo;
    OpenStateRepository m_tabRepo;
    // Only grows, so every generated name and title differs from the ones before it.
    int m_counter = 0;
};

// A small items list for patching: ids 1..8 in ascending sort order, with ties.
QList<Item> smallItems()
{
    // Ties: ids 1 and 2 share 1000, and ids 4, 5 and 6 share 3000.
    QList<Item> items;
    const qint64 sortOrders[] = {1000, 1000, 2000, 3000, 3000, 3000, 4000, 5000};
    for (qint64 id = 1; id <= 8; ++id)
        items.append(
            Item{.id = id, .workspaceId = 1, .title = u"Item %1"_s.arg(id), .sortOrder = sortOrders[id - 1]});
    return items;
}

Item itemWith(qint64 id, qint64 sortOrder, const QString &title)
{
    return Item{.id = id, .workspaceId = 1, .title = title, .sortOrder = sortOrder};
}

// A copy in storage of its own: whatever happens to the storage of `list` leaves it as it was.
QList<Item> frozen(const QList<Item> &list)
{
    // Building from an iterator range allocates new storage, whereas copying a QList would share
    // it under implicit sharing.
    return QList<Item>(list.cbegin(), list.cend());
}

} // namespace

class TableWatchesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Patching a list in its own storage gives the very list that patching a copy gives, order of
    // equal sort orders included, and the same delta; a list shared with another holder is left
    // as that holder saw it.
    void patchingInPlaceMatchesPatchingACopy_data()
    {
        // changed names the ids a write touched and current holds those rows as they read now, in
        // any order; a changed id missing from current was deleted, and one missing from the list
        // too, like 30, names no row at all.
        QTest::addColumn<QList<qint64>>("changed");
        QTest::addColumn<QList<Item>>("current");
        QTest::addRow("title edited") << QList<qint64>{4} << QList<Item>{itemWith(4, 3000, u"New"_s)};
        QTest::addRow("written, but equal") << QList<qint64>{2} << QList<Item>{smallItems()[1]};
        // Item 7 drops from 4000 to 0, ahead of every other row.
        QTest::addRow("moved to the front") << QList<qint64>{7} << QList<Item>{itemWith(7, 0, u"Item 7"_s)};
        // Item 8 drops from 5000 to 3000, joining items 4, 5 and 6.
        QTest::addRow("moved among equals")
            << QList<qint64>{8} << QList<Item>{itemWith(8, 3000, u"Item 8"_s)};
        QTest::addRow("moved to the end") << QList<qint64>{1} << QList<Item>{itemWith(1, 9000, u"Item 1"_s)};
        QTest::addRow("inserted among equals")
            << QList<qint64>{20, 21} << QList<Item>{itemWith(21, 3000, u"B"_s), itemWith(20, 3000, u"A"_s)};
        QTest::addRow("inserted at both ends")
            << QList<qint64>{20, 21} << QList<Item>{itemWith(20, 0, u"A"_s), itemWith(21, 9000, u"B"_s)};
        QTest::addRow("deleted first and last") << QList<qint64>{1, 8} << QList<Item>{};
        QTest::addRow("deleted, some spread out") << QList<qint64>{2, 4, 5, 7, 30} << QList<Item>{};
        QTest::addRow("deleted, inserted, moved, edited at once")
            << QList<qint64>{1, 3, 5, 6, 20}
            << QList<Item>{itemWith(3, 1000, u"Three"_s), itemWith(5, 500, u"Item 5"_s),
                           itemWith(6, 6000, u"Six"_s), itemWith(20, 2000, u"Twenty"_s)};
        QTest::addRow("every row deleted") << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8} << QList<Item>{};
    }

    // patchList gives the expected list and delta. patchInPlace must give the identical list, tie
    // order included, and deltaOf the same ids as patchList's delta, compared as sets, with the
    // same emptiness.
    void patchingInPlaceMatchesPatchingACopy()
    {
        QFETCH(QList<qint64>, changed);
        QFETCH(QList<Item>, current);
        const QSet<qint64> ids = asSet(changed);
        const QList<Item> before = smallItems();
        const ListSnapshot<Item> expected = patchList(before, ids, current);
        QVERIFY(sortedBySortOrder(expected.list));

        // own shares storage with nothing, so it can be patched in place.
        QList<Item> own = frozen(before);
        patchInPlace(own, ids, current);
        QVERIFY2(own == expected.list,
                 qPrintable(idsText(idsOf(own)) + u" for "_s + idsText(idsOf(expected.list))));

        const ListDelta delta = deltaOf(before, ids, current);
        QCOMPARE(asSet(delta.inserted), asSet(expected.delta.inserted));
        QCOMPARE(asSet(delta.updated), asSet(expected.delta.updated));
        QCOMPARE(asSet(delta.removed), asSet(expected.delta.removed));
        QCOMPARE(delta.isEmpty(), expected.delta.isEmpty());

        QList<Item> shared = frozen(before);
        // otherHolder shares storage with shared, so patching shared must leave otherHolder equal
        // to before.
        const QList<Item> otherHolder = shared;
        patchInPlace(shared, ids, current);
        QVERIFY(shared == expected.list);
        QVERIFY(otherHolder == before);
    }

    // Lists are reused once no one holds them: one still held must stay exactly as delivered while
    // later writes arrive, and the lists let go must still come back right.
    void deliveredListsNeverChangeWhileHeld()
    {
        TempHome home;
        AppDatabase db;
        db.setDeliveryInterval(0ms);
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        QList<qint64> ids;
        for (int i = 0; i < 12; ++i)
            ids.append(runTask(db.items.insert({.workspaceId = workspace, .sortOrder = (i % 4) * 1000})));

        ListFollower<Item> follower;
        QList<std::pair<QList<Item>, QList<Item>>> held; // as delivered, and a deep copy of it
        const WatchSubscription watch = db.items.watchAll(
            [&, follow = follower.callback()](const QList<Item> &list, const ListDelta &delta) {
                // deliveries is read before follow counts the current one, so deliveries 1, 4, 7
                // and so on are held, each both as delivered and as a deep copy.
                if (follower.deliveries % 3 == 1)
                    held.append({list, frozen(list)});
                follow(list, delta);
            });
        QVERIFY(catchesUp(db.items, follower));
        // Steps cycle through a title edit, a sort order change, and a delete followed by an
        // insert.
        for (int step = 0; step < 30; ++step) {
            const qint64 id = ids[step % ids.size()];
            switch (step % 3) {
            case 0:
                runTask(db.items.update({.title = u"Edited %1"_s.arg(step)}, Where::id(id)));
                break;
            case 1:
                runTask(db.items.update({.sortOrder = qint64(step % 5) * 1000}, Where::id(id)));
                break;
            default:
                runTask(db.items.remove(Where::id(id)));
                // The new id takes the deleted one's slot, so ids keeps 12 entries and step % 12
                // stays valid.
                ids.replace(step % ids.size(),
                            runTask(db.items.insert({.workspaceId = workspace,
                                                     .title = u"New %1"_s.arg(step),
                                                     .sortOrder = qint64(step % 4) * 1000})));
            }
            QVERIFY(catchesUp(db.items, follower));
        }
        QVERIFY2(follower.faults.isEmpty(), qPrintable(follower.faults.join(u"; "_s)));
        // Held deliveries are those counted 1, 4, 7 and so on, so ten of them need at least 29
        // deliveries.
        QVERIFY(held.size() >= 10);
        // A held list still equal to its deep copy was not written into by later patches.
        for (const auto &[asDelivered, copy] : std::as_const(held))
            QVERIFY(asDelivered == copy);
    }

    void everyDeliveryEqualsAFreshRead_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("intervalMs");
        QTest::addRow("seed 19, a delivery per write") << 19U << 0;
        QTest::addRow("seed 4242, a delivery per frame") << 4242U << 16;
    }

    // After each of 300 random steps all four watches must catch up with fresh reads of their
    // tables, and no delivery so far may have broken sort order or the delta rules.
    void everyDeliveryEqualsAFreshRead()
    {
        QFETCH(quint32, seed);
        QFETCH(int, intervalMs);
        TempHome home;
        AppDatabase db;
        db.setDeliveryInterval(std::chrono::milliseconds(intervalMs));
        Watched w(db);
        RandomWriter writer(db, seed);
        for (int step = 0; step < 300; ++step) {
            const QString what = writer.step();
            // The failing transaction reports through this text, which must never appear.
            QVERIFY2(what != u"a transaction that should have failed went through"_s, qPrintable(what));
            const QByteArray where = u"step %1: %2"_s.arg(step).arg(what).toUtf8();
            QVERIFY2(catchesUp(db.workspaces, w.workspaceLists), where.constData());
            QVERIFY2(catchesUp(db.groups, w.groupLists), where.constData());
            QVERIFY2(catchesUp(db.items, w.itemLists), where.constData());
            QVERIFY2(catchesUp(db.openStates, w.tabLists), where.constData());
            const QStringList faults =
                w.workspaceLists.faults + w.groupLists.faults + w.itemLists.faults + w.tabLists.faults;
            QVERIFY2(faults.isEmpty(), qPrintable(QString::fromUtf8(where) + u": "_s + faults.join(u"; "_s)));
        }
        // The run must have reached the interesting states at all.
        QVERIFY(w.itemLists.deliveries > 100);
        QVERIFY(w.tabLists.deliveries > 20);
    }

    // With a 50 ms interval, 60 inserts, 20 title edits and a delete arrive far faster than
    // deliveries may; consecutive deliveries must still be about the interval apart, and no
    // surviving row may go unnamed.
    void burstsDeliverAtMostOncePerInterval()
    {
        constexpr auto interval = 50ms;
        TempHome home;
        AppDatabase db;
        db.setDeliveryInterval(interval);
        const qint64 workspace = runTask(db.workspaces.insert({.name = u"Home"_s}));
        ListFollower<Item> follower;
        QList<qint64> deliveredAt;
        QElapsedTimer clock;
        clock.start();
        const WatchSubscription watch = db.items.watchAll(
            [&, follow = follower.callback()](const QList<Item> &list, const ListDelta &delta) {
                // Time is taken on entry to the callback, before the follower's checks run.
                deliveredAt.append(clock.nsecsElapsed());
                follow(list, delta);
            });
        // Waits for the initial delivery before any write.
        QTRY_COMPARE(follower.deliveries, 1);

        QList<qint64> written;
        for (int i = 0; i < 60; ++i) {
            written.append(runTask(db.items.insert({.workspaceId = workspace, .sortOrder = (i % 7) * 1000})));
            // i = 0, 3, ..., 57 gives 20 edits of the first inserted item.
            if (i % 3 == 0)
                runTask(db.items.update({.title = u"again %1"_s.arg(i)}, Where::id(written.first())));
        }
        runTask(db.items.remove(Where::id(written.last())));
        QVERIFY(catchesUp(db.items, follower));

        QVERIFY2(follower.faults.isEmpty(), qPrintable(follower.faults.join(u"; "_s)));
        for (qsizetype i = 1; i < deliveredAt.size(); ++i) {
            // Gaps are in nanoseconds; 50 ms less 2,000,000 ns leaves a floor of 48 ms.
            const qint64 gap = deliveredAt[i] - deliveredAt[i - 1];
            // Less a little for the clock read after the delivery began.
            QVERIFY2(gap >= std::chrono::nanoseconds(interval).count() - 2'000'000,
                     qPrintable(u"deliveries %1 and %2 came %3 ms apart"_s.arg(i - 1).arg(i).arg(gap / 1e6)));
        }
        // Nothing lost on the way: every id still there was named by some delta. The last one may
        // have come and gone within one frame, which no delivery shows.
        const QSet<qint64> named = asSet(follower.allIds);
        // All but the last of the 60 written ids, 59 in all, must appear in some delta.
        for (const qint64 id : written.first(written.size() - 1))
            QVERIFY2(named.contains(id), qPrintable(u"item %1 was never named"_s.arg(id)));
    }
};

QTEST_GUILESS_MAIN(TableWatchesTest)
#include "tablewatches_test.moc"
