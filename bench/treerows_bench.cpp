// The workspace tree's rows at a heavy user's size (100 000 items in 10 000 groups, everything
// expanded): UI-thread time of the first fill and of one renamed item, the rows each one touched, and
// UI-thread time per frame while the panel scrolls through the whole list.
#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "support/largestore.h"
#include "support/runtask.h"
#include "support/timing.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"
#include "ui/tree/treerowsmodel.h"

#include <QGuiApplication>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace Qt::StringLiterals;

namespace {

struct Counts {
    int inserted = 0, removed = 0, moved = 0, changed = 0, resets = 0, signals_ = 0;
};

void count(QAbstractItemModel *model, Counts &c)
{
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                     [&c](const QModelIndex &, int f, int l) {
                         c.inserted += l - f + 1;
                         ++c.signals_;
                     });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [&c](const QModelIndex &, int f, int l) {
        c.removed += l - f + 1;
        ++c.signals_;
    });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, model, [&c] { ++c.moved, ++c.signals_; });
    QObject::connect(model, &QAbstractItemModel::modelReset, model, [&c] { ++c.resets, ++c.signals_; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [&c](const QModelIndex &a, const QModelIndex &b) {
                         c.changed += b.row() - a.row() + 1;
                         ++c.signals_;
                     });
}

// UI-thread CPU from the moment the items holder publishes the list that `write` changed until the
// rows are updated. The holder may publish while the write is still being awaited.
template<typename Write>
double uiMillisecondsUntilUpdated(TreeRowsModel &model, ItemsNotifier *items, Write write)
{
    qint64 start = 0;
    auto connection = QObject::connect(items, &ListNotifierBase::changed, &model,
                                       [&start] { start = threadCpuNanoseconds(); });
    QSignalSpy updated(&model, &TreeRowsModel::updated);
    write();
    if (updated.isEmpty() && !updated.wait(120000))
        return -1;
    QObject::disconnect(connection);
    return start == 0 ? -1 : double(threadCpuNanoseconds() - start) / 1e6;
}

QString rowsByKind(const TreeRowsModel &model)
{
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
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const LargeStoreCounts sizes = generateLargeStore(home.path() + u"/.config/kelvra-workspaces"_s);

    DatabaseProvider db;
    WebSocketServer server(0);
    ExtensionBridge bridge(&server, db.itemRepo, db.openStateRepo, db.workspaceRepo);
    SessionManager settings;
    runTask(settings.load());
    AppProviders providers(
        {.database = &db, .server = &server, .bridge = &bridge, .sessionManager = &settings});
    ItemsNotifier *items = providers.itemsNotifier();
    const bool loaded = QTest::qWaitFor(
        [&providers] {
            return providers.workspacesNotifier()->count() > 0 && providers.groupsNotifier()->count() > 0 &&
                   providers.itemsNotifier()->count() > 0;
        },
        120000);
    if (!loaded) {
        out << u"the store did not load"_s << Qt::endl;
        return 1;
    }
    QStringList keys;
    for (const Workspace &w : providers.workspacesNotifier()->workspaces())
        keys.append(u"workspace_%1"_s.arg(w.id));
    for (const Group &g : providers.groupsNotifier()->groups())
        keys.append(u"group_%1"_s.arg(g.id));
    runTask(settings.saveExpandedKeys(keys));

    // First fill.
    const qint64 fillStart = threadCpuNanoseconds();
    TreeRowsModel model(providers.workspacesNotifier(), providers.groupsNotifier(), items,
                        providers.selectionNotifier(), &settings);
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
    count(&model, last);
    for (int run = 0; run < 7; ++run) {
        const Item &item = all[qsizetype(run) * 9973 % all.size()];
        last = Counts{};
        uiTimes.push_back(uiMillisecondsUntilUpdated(
            model, items, [&] { runTask(db.itemRepo->updateItem(item.id, item.title + u" renamed"_s)); }));
    }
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

    // Scrolling the real panel through every row.
    Theme theme;
    theme.setFonts(loadAppFonts());
    Theme::setInstance(&theme);
    AppProviders::setInstance(&providers);
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    // From creating the panel until its first frame shows rows.
    const qint64 shownAt = threadCpuNanoseconds();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kelvra\nWindow {\n width: 320; height: 800; visible: true\n"
                      " WorkspaceTree { anchors.fill: parent }\n}",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        out << component.errorString() << Qt::endl;
        return 1;
    }
    auto *list = window->findChild<QQuickItem *>(u"treeList"_s);
    // Frames are swapped on the render thread; count them on this one, so that none is missed
    // between asking for a frame and waiting for it.
    int frameCount = 0;
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, &app, [&frameCount] { ++frameCount; },
        Qt::QueuedConnection);
    const auto nextFrame = [&frameCount](int seen) {
        return QTest::qWaitFor([&frameCount, seen] { return frameCount > seen; }, 5000);
    };
    if (!QTest::qWaitFor([list] { return list->property("count").toInt() > 0; }, 120000)) {
        out << u"the panel showed no rows"_s << Qt::endl;
        return 1;
    }
    if (!nextFrame(frameCount)) {
        out << u"the panel drew no frame"_s << Qt::endl;
        return 1;
    }
    out << u"tree panel: first frame with all rows, ui_ms=%1"_s.arg(
               double(threadCpuNanoseconds() - shownAt) / 1e6, 0, 'f', 2)
        << Qt::endl;

    std::vector<double> frames;
    const qreal step = 1600;
    qint64 before = threadCpuNanoseconds();
    for (;;) {
        const qreal contentY = list->property("contentY").toReal();
        const qreal end = list->property("contentHeight").toReal() - list->height();
        if (contentY >= end - 1)
            break;
        const int seen = frameCount;
        list->setProperty("contentY", std::min(end, contentY + step));
        if (!nextFrame(seen)) {
            out << u"tree panel: no frame within 5 s at contentY=%1 of %2"_s.arg(contentY).arg(end)
                << Qt::endl;
            break;
        }
        const qint64 now = threadCpuNanoseconds();
        frames.push_back(double(now - before) / 1e6);
        before = now;
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double q) {
        return sorted.empty() ? 0.0 : sorted[size_t(q * double(sorted.size() - 1))];
    };
    out << u"tree panel: scroll through all rows in %1 px steps, frames=%2 ui_ms_per_frame median=%3 p99=%4 "
           u"max=%5 "
           u"(platform %6)"_s.arg(step)
               .arg(frames.size())
               .arg(at(0.5), 0, 'f', 2)
               .arg(at(0.99), 0, 'f', 2)
               .arg(sorted.empty() ? 0.0 : sorted.back(), 0, 'f', 2)
               .arg(QGuiApplication::platformName())
        << Qt::endl;
    window.reset();
    AppProviders::setInstance(nullptr);
    Theme::setInstance(nullptr);
    return 0;
}
