// The workspace tree's rows model at a heavy user's size (100 000 items in 10 000 groups, everything
// expanded), without the panel: UI-thread time of the first fill and of one renamed item, and the rows
// each one touched. The panel's frames are bench_treepanel's.
#include "store/repositories/itemrepository.h"
#include "support/largetree.h"
#include "support/timing.h"
#include "ui/tree/treerowsmodel.h"

#include <QGuiApplication>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// Row tallies per signal kind; `signals_` counts every signal, whatever its kind, so rows touched
// and signal count can be compared.
struct Counts {
    int inserted = 0, removed = 0, moved = 0, changed = 0, resets = 0, signals_ = 0;
};

// The lambdas hold `c` by reference and stay connected for the model's lifetime, so `c` must
// outlive the model; connecting a second `Counts` adds to, and does not replace, the first.
void count(QAbstractItemModel *model, Counts &c)
{
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                     [&c](const QModelIndex &, int f, int l) {
                         // The range is inclusive: first 3, last 7 gives 5 rows.
                         c.inserted += l - f + 1;
                         ++c.signals_;
                     });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [&c](const QModelIndex &, int f, int l) {
        c.removed += l - f + 1;
        ++c.signals_;
    });
    // Moves and resets add one per signal, not per row.
    QObject::connect(model, &QAbstractItemModel::rowsMoved, model, [&c] { ++c.moved, ++c.signals_; });
    QObject::connect(model, &QAbstractItemModel::modelReset, model, [&c] { ++c.resets, ++c.signals_; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [&c](const QModelIndex &a, const QModelIndex &b) {
                         // Counts rows from the top-left to the bottom-right index; columns are
                         // ignored.
                         c.changed += b.row() - a.row() + 1;
                         ++c.signals_;
                     });
}

// UI-thread CPU from the moment the items holder publishes the list that `write` changed until the
// rows are updated. The holder may publish while the write is still being awaited.
template<typename Write>
double uiMillisecondsUntilUpdated(TreeRowsModel &model, ItemsNotifier *items, Write write)
{
    // Stays 0 if the holder never publishes during the wait, which yields -1.
    qint64 start = 0;
    // Connected before `write()` runs, so a publish that happens while the write is awaited is
    // still caught; a later publish overwrites `start`.
    auto connection = QObject::connect(items, &ListNotifierBase::changed, &model,
                                       [&start] { start = threadCpuNanoseconds(); });
    QSignalSpy updated(&model, &TreeRowsModel::updated);
    write();
    // `updated` may already have fired while `write()` ran its own loop, so the spy is only waited
    // on when empty.
    if (updated.isEmpty() && !updated.wait(120000))
        return -1;
    QObject::disconnect(connection);
    return start == 0 ? -1 : double(threadCpuNanoseconds() - start) / 1e6;
}

QString rowsByKind(const TreeRowsModel &model)
{
    // QMap keeps the kinds sorted by name, so the printed order is the same on every run.
    QMap<QString, int> kinds;
    for (int i = 0; i < model.rowCount(); ++i)
        ++kinds[model.index(i).data(TreeRowsModel::KindRole).toString()];
    QStringList parts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        parts.append(it.key() + u'=' + QString::number(it.value()));
    return parts.join(u' ');
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    LargeTree store;
    if (!store.open()) {
        out << u"the store did not load"_s << Qt::endl;
        return 1;
    }
    AppProviders &providers = *store.providers;
    ItemsNotifier *items = providers.itemsNotifier();
    const LargeStoreCounts &sizes = store.sizes;

    // First fill.
    const qint64 fillStart = threadCpuNanoseconds();
    // Construction falls inside the timed span, which ends once the first `updated` signal has
    // arrived.
    TreeRowsModel model(providers.workspacesNotifier(), providers.groupsNotifier(), items,
                        providers.selectionNotifier(), store.settings.get());
    Counts fill;
    count(&model, fill);
    QSignalSpy first(&model, &TreeRowsModel::updated);
    first.wait(120000);
    out << u"tree rows: items=%1 groups=%2 rows=%3 first_fill_ui_ms=%4 (inserted=%5 signals=%6)"_s
               .arg(sizes.items)
               .arg(sizes.groups)
               .arg(model.rowCount())
               .arg(double(threadCpuNanoseconds() - fillStart) / 1e6, 0, 'f', 2)
               .arg(fill.inserted)
               .arg(fill.signals_)
        << Qt::endl
        << u"tree rows by kind: "_s << rowsByKind(model) << Qt::endl;

    // One renamed item, several times.
    const QList<Item> all = items->items();
    std::vector<double> uiTimes;
    Counts last;
    // `fill` stays connected as well, so it keeps counting through the renames after its line is
    // printed.
    count(&model, last);
    for (int run = 0; run < 7; ++run) {
        // Stepping by 9973 modulo the list size spreads the picks: with 100 000 items, run 1 takes
        // index 9973 and run 2 takes 19946.
        const Item &item = all[qsizetype(run) * 9973 % all.size()];
        // Cleared before each run, so the printed row counts are those of the seventh rename only.
        last = Counts{};
        uiTimes.push_back(uiMillisecondsUntilUpdated(model, items, [&] {
            runTask(store.db->itemRepo->updateItem(item.id, item.title + u" renamed"_s));
        }));
    }
    // Median and max are taken over the seven runs, and any run that returned -1 is included as
    // -1.
    out << u"tree rows: one renamed item, ui_ms median=%1 max=%2; rows inserted=%3 removed=%4 moved=%5 "
           u"changed=%6 "
           u"resets=%7"_s.arg(median(uiTimes), 0, 'f', 3)
               .arg(*std::max_element(uiTimes.begin(), uiTimes.end()), 0, 'f', 3)
               .arg(last.inserted)
               .arg(last.removed)
               .arg(last.moved)
               .arg(last.changed)
               .arg(last.resets)
        << Qt::endl;
    return 0;
}
