// What one ordinary write costs once the list holders follow a heavy user's store (100 000 items,
// 10 000 groups, 5 000 open tabs): an item edited, an item inserted, a group and its items deleted
// as the tree deletes them. For each, until every holder has delivered the write: the CPU time of the
// database worker, the CPU time of the UI thread, and the wall time from the call to the last
// delivery. With the watches patching their lists in place, patching copies of them, and reading
// whole tables after every write, in the same run.
#include "common/detach.h"
#include "common/logging.h"
#include "state/listnotifiers.h"
#include "store/appdatabase.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/largestore.h"
#include "support/runtask.h"
#include "support/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 15;
// New items go to the last group, which is never deleted here; groups are deleted from the first on.
constexpr qint64 lastWorkspace = 100;
constexpr qint64 lastGroup = 10000;
std::vector<double> itemsPerGroup;

struct Cost {
    double workerMs = 0;
    double uiMs = 0;
    double endToEndMs = 0;
};

// The database and the four holders, as the application has them.
enum class Mode { inPlace, copied, wholeTables };

struct Holders {
    explicit Holders(const QString &folder, Mode mode)
        : db(folder)
    {
        db.setIncrementalWatches(mode != Mode::wholeTables);
        db.setListReuse(mode == Mode::inPlace);
        workspaces = std::make_unique<WorkspacesNotifier>(workspaceRepo);
        groups = std::make_unique<GroupsNotifier>(groupRepo);
        items = std::make_unique<ItemsNotifier>(itemRepo);
        tabs = std::make_unique<OpenStatesNotifier>(tabRepo);
        noteChanges();
    }

    AppDatabase db;
    WorkspaceRepository workspaceRepo{&db};
    GroupRepository groupRepo{&db};
    ItemRepository itemRepo{&db};
    OpenStateRepository tabRepo{&db};
    std::unique_ptr<WorkspacesNotifier> workspaces;
    std::unique_ptr<GroupsNotifier> groups;
    std::unique_ptr<ItemsNotifier> items;
    std::unique_ptr<OpenStatesNotifier> tabs;

    // What the holders' notifications named since forget(), as a view that patches its rows sees
    // it; `reset` when a notification gave a whole new list instead.
    struct Named {
        QSet<qint64> items, groups;
        int insertedItems = 0;
        bool reset = false;
    } named;
    void forget() { named = {}; }
    void noteChanges()
    {
        const auto note = [this](const ListNotifierBase *holder, QSet<qint64> &ids) {
            const ListDelta &change = holder->lastChange();
            named.reset = named.reset || change.reset;
            for (const QList<qint64> *list : {&change.inserted, &change.updated, &change.removed})
                ids.unite(QSet<qint64>(list->cbegin(), list->cend()));
        };
        QObject::connect(items.get(), &ListNotifierBase::changed, items.get(), [this, note] {
            note(items.get(), named.items);
            named.insertedItems += int(items->lastChange().inserted.size());
        });
        QObject::connect(groups.get(), &ListNotifierBase::changed, groups.get(),
                         [this, note] { note(groups.get(), named.groups); });
    }
};

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs until done() holds, re-checking at every notification of a holder.
void waitUntil(Holders &h, const std::function<bool()> &done)
{
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    for (ListNotifierBase *holder : std::initializer_list<ListNotifierBase *>{
             h.workspaces.get(), h.groups.get(), h.items.get(), h.tabs.get()})
        QObject::connect(holder, &ListNotifierBase::changed, &loop, check);
    if (!done())
        loop.exec();
}

// CPU time the worker has spent so far, read by a job of its own: every job between two readings
// ran in between, so the difference is their cost.
double workerCpuMs(AppDatabase &db)
{
    return double(runTask(db.run([](SQLite::Database &) { return threadCpuNanoseconds(); }))) / 1e6;
}

// Starts the write, as a panel does, and waits until done() holds for the holders. done() reads
// what the notifications named, as a view does; `delivered` checks the lists themselves afterwards,
// outside the measured time (scanning 100 000 records costs more than the delivery).
Cost measure(Holders &h, const std::function<void()> &write, const std::function<bool()> &done,
             const std::function<bool()> &delivered)
{
    // A frame's rest, so that no delivery of the previous round holds this one back.
    spin(std::chrono::milliseconds(40));
    h.forget();
    const auto doneOrReset = [&] { return h.named.reset ? delivered() : done(); };
    const double workerBefore = workerCpuMs(h.db);
    const qint64 uiBefore = threadCpuNanoseconds();
    QElapsedTimer wall;
    wall.start();
    write();
    waitUntil(h, doneOrReset);
    Cost cost;
    cost.endToEndMs = milliseconds(wall);
    cost.uiMs = double(threadCpuNanoseconds() - uiBefore) / 1e6;
    cost.workerMs = workerCpuMs(h.db) - workerBefore;
    if (!delivered())
        qFatal("the holders named the write, but their lists do not show it");
    return cost;
}

template<typename Record>
bool has(const QList<Record> &list, const std::function<bool(const Record &)> &match)
{
    return std::any_of(list.cbegin(), list.cend(), match);
}

struct Figures {
    std::vector<double> worker, ui, endToEnd;
    void add(const Cost &c)
    {
        worker.push_back(c.workerMs);
        ui.push_back(c.uiMs);
        endToEnd.push_back(c.endToEndMs);
    }
};

// One ordinary write of each kind per round.
void runRounds(Holders &h, Figures &edit, Figures &insert, Figures &deleteGroup, qint64 &nextGroup, int tag)
{
    for (int round = 0; round <= rounds; ++round) {
        const QString title = u"Edited %1 %2"_s.arg(tag).arg(round);
        const qint64 edited = 100000 - round * 97 - tag;
        const Cost e = measure(
            h, [&] { detach(h.itemRepo.updateItem(edited, title), "bench edit", lcStore); },
            [&] { return h.named.items.contains(edited); },
            [&] {
                return has<Item>(h.items->items(),
                                 [&](const Item &i) { return i.id == edited && i.title == title; });
            });

        const QString url = u"https://bench.example.org/%1/%2"_s.arg(tag).arg(round);
        const Cost i = measure(
            h,
            [&] {
                detach(h.itemRepo.insert(u"New"_s, url, lastWorkspace, lastGroup), "bench insert", lcStore);
            },
            [&] { return h.named.insertedItems > 0; },
            [&] { return has<Item>(h.items->items(), [&](const Item &item) { return item.url == url; }); });

        // As the tree deletes a group: its items first, then the group.
        const qint64 group = nextGroup++;
        QList<qint64> inGroup;
        for (const Item &item : h.items->items()) {
            if (item.groupId == group)
                inGroup.append(item.id);
        }
        itemsPerGroup.push_back(double(inGroup.size()));
        const Cost d = measure(
            h,
            [&] {
                detach(
                    [](Holders *holders, qint64 id) -> QCoro::Task<> {
                        auto items = holders->itemRepo.deleteByGroupId(id);
                        co_await items;
                        auto groupGone = holders->groupRepo.remove(id);
                        co_await groupGone;
                    }(&h, group),
                    "bench delete group", lcStore);
            },
            [&] {
                return h.named.groups.contains(group) &&
                       std::all_of(inGroup.cbegin(), inGroup.cend(),
                                   [&](qint64 id) { return h.named.items.contains(id); });
            },
            [&] {
                return !has<Group>(h.groups->groups(), [&](const Group &g) { return g.id == group; }) &&
                       !has<Item>(h.items->items(), [&](const Item &item) { return item.groupId == group; });
            });
        if (round == 0)
            continue; // warms the caches
        edit.add(e);
        insert.add(i);
        deleteGroup.add(d);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/data"_s;
    const LargeStoreCounts written = generateLargeStore(folder);
    out << u"watches store: %1 workspaces, %2 groups, %3 items, %4 tabs\n"_s.arg(written.workspaces)
               .arg(written.groups)
               .arg(written.items)
               .arg(written.openTabs);
    out.flush();

    // Groups are deleted from the first on; each holds 10 items.
    qint64 nextGroup = 1;
    const auto report = [&](const QString &what, const Figures &f) {
        out << u"watches %1: worker %2 ms, UI thread %3 ms, end to end %4 ms (medians of %5; CPU, CPU, wall)\n"_s
                   .arg(what)
                   .arg(median(f.worker), 0, 'f', 2)
                   .arg(median(f.ui), 0, 'f', 2)
                   .arg(median(f.endToEnd), 0, 'f', 2)
                   .arg(rounds);
        out.flush();
    };
    // "in-place" as the argument measures only the application's own mode, e.g. under a profiler.
    const bool onlyInPlace = app.arguments().contains(u"in-place"_s);
    int tag = 0;
    for (const Mode mode : {Mode::inPlace, Mode::copied, Mode::wholeTables}) {
        if (onlyInPlace && mode != Mode::inPlace)
            continue;
        Holders h(folder, mode);
        waitUntil(h, [&] {
            return h.items->count() > 0 && h.groups->count() > 0 && h.tabs->count() > 0 &&
                   h.workspaces->count() > 0;
        });
        Figures edit, insert, deleteGroup;
        runRounds(h, edit, insert, deleteGroup, nextGroup, ++tag);
        const QString name = mode == Mode::inPlace  ? u"patched in place"_s
                             : mode == Mode::copied ? u"patched copies"_s
                                                    : u"whole tables read again"_s;
        report(u"updateItem (%1)"_s.arg(name), edit);
        report(u"insert item (%1)"_s.arg(name), insert);
        report(u"delete group of 10 items (%1)"_s.arg(name), deleteGroup);
    }
    out << u"watches deleted groups held %1 items (median)\n"_s.arg(median(itemsPerGroup));
    out << u"watches goals: end to end < 10 ms, UI thread < 2 ms\n"_s;
    return 0;
}
