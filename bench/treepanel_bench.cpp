// The workspace tree panel over a heavy user's store (100 000 items in 10 000 groups, everything
// expanded): UI-thread time per frame for the panel's first frames, for one renamed item arriving from
// the store, and for scrolling through the whole list (a page per frame, as the scroll bar or Page Down
// jump) and through part of it at flick speed.
#include "state/appproviders.h"
#include "store/repositories/itemrepository.h"
#include "support/framemeter.h"
#include "support/largetree.h"
#include "support/timing.h"
#include "ui/imagenetwork.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/theme.h"
#include "ui/tree/treerowsmodel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace Qt::StringLiterals;

namespace {

QString describe(const char *what, const std::vector<FrameMeter::Frame> &frames)
{
    const FrameMeter::Stats s = FrameMeter::stats(frames);
    const FrameMeter::Stats render = FrameMeter::stats(frames, &FrameMeter::Frame::render);
    const auto over = std::count_if(frames.cbegin(), frames.cend(), [](const auto &f) { return f.ui > 16; });
    return u"tree panel: %1, frames=%2 ui_ms_per_frame max=%3 p95=%4 median=%5 over_16ms=%6 "
           u"(drawing on the UI thread: max=%7 median=%8)"_s.arg(QLatin1String(what))
               .arg(s.frames)
               .arg(s.max, 0, 'f', 2)
               .arg(s.p95, 0, 'f', 2)
               .arg(s.median, 0, 'f', 2)
               .arg(over)
               .arg(render.max, 0, 'f', 2)
               .arg(render.median, 0, 'f', 2);
}

// Runs the loop until `frames` more frames have been drawn; false after a minute without them.
bool waitFrames(const FrameMeter &meter, size_t frames)
{
    const size_t until = meter.frameCount() + frames;
    return QTest::qWaitFor([&] { return meter.frameCount() >= until; }, 60000);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Phases to run: any of "rename", "pages", "flick" (all when none is named); the first frames are
    // always measured.
    const QStringList phases = app.arguments().mid(1);
    const auto runs = [&phases](const QString &phase) { return phases.isEmpty() || phases.contains(phase); };
    QQuickStyle::setStyle(u"Material"_s);
    QTextStream out(stdout);
    LargeTree store;
    if (!store.open()) {
        out << u"the store did not load"_s << Qt::endl;
        return 1;
    }
    AppProviders &providers = *store.providers;

    Theme theme;
    theme.setFonts(loadAppFonts());
    Theme::setInstance(&theme);
    AppProviders::setInstance(&providers);
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    ImageNetworkFactory images(store.home() + u"/images"_s);
    engine.setNetworkAccessManagerFactory(&images);

    // The window first, drawn once: a process's first window sets up the platform's windows and
    // graphics (under Xvfb, Mesa's OpenGL), its first item the accessibility bridge, and each window
    // on its first frame a surface and context of its own, all of which the app does once for its
    // main window, where the panel then lives.
    qint64 started = threadCpuNanoseconds();
    QQmlComponent host(&engine);
    host.setData("import QtQuick\nWindow { width: 320; height: 800\n Item { width: 10; height: 10 }\n}",
                 QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(host.create()));
    if (!window) {
        out << host.errorString() << Qt::endl;
        return 1;
    }
    FrameMeter meter(window.get());
    meter.setTicking(true);
    window->show();
    if (!waitFrames(meter, 1)) {
        out << u"the window drew no frame"_s << Qt::endl;
        return 1;
    }
    const double windowMs = double(threadCpuNanoseconds() - started) / 1e6;
    // Asynchronous creation runs in the window's spare time, as the app's QQmlApplicationEngine arranges
    // for its window; a plain engine would create everything at once.
    engine.setIncubationController(window->incubationController());

    // The panel as the sidebar holds it.
    meter.restart();
    started = threadCpuNanoseconds();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kelvra\nWorkspaceTree { anchors.fill: parent }", QUrl());
    std::unique_ptr<QQuickItem> tree(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{u"parent"_s, QVariant::fromValue(window->contentItem())}})));
    if (!tree) {
        out << component.errorString() << Qt::endl;
        return 1;
    }
    const double createMs = double(threadCpuNanoseconds() - started) / 1e6;
    auto *state = tree->property("treeState").value<QObject *>();
    auto *model = state ? state->property("rows").value<TreeRowsModel *>() : nullptr;
    if (!model) {
        out << u"the panel has no rows model"_s << Qt::endl;
        return 1;
    }
    size_t rowsArrived = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &meter,
                     [&] { rowsArrived = rowsArrived ? rowsArrived : meter.frameCount(); });

    // First frames: until the rows are shown, then a second of frames while the list settles.
    QQuickItem *list = nullptr;
    const auto shown = [&] {
        list = list ? list : tree->findChild<QQuickItem *>(u"treeList"_s);
        return list && list->property("count").toInt() > 0 && !list->childItems().isEmpty() &&
               !list->childItems().constFirst()->childItems().isEmpty();
    };
    if (!QTest::qWaitFor(shown, 120000)) {
        out << u"the panel showed no rows"_s << Qt::endl;
        return 1;
    }
    const size_t rowsShown = meter.frameCount();
    if (!waitFrames(meter, 60)) {
        out << u"the panel stopped drawing"_s << Qt::endl;
        return 1;
    }
    const std::vector<FrameMeter::Frame> first = meter.frames();
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    out << u"tree panel: rows=%1 platform=%2 graphics=%3 sync_and_draw_on=%4"_s.arg(model->rowCount())
               .arg(QGuiApplication::platformName(),
                    api == QSGRendererInterface::Software ? u"software"_s
                    : api == QSGRendererInterface::OpenGL ? u"opengl"_s
                                                          : QString::number(int(api)),
                    meter.threaded() ? u"render thread"_s : u"UI thread"_s)
        << Qt::endl;
    out << u"tree panel: the window before it, made and drawn once, ui_ms=%1"_s.arg(windowMs, 0, 'f', 2)
        << Qt::endl;
    out << u"tree panel: creating the panel (before its first frame) ui_ms=%1"_s.arg(createMs, 0, 'f', 2)
        << Qt::endl;
    out << u"tree panel: the panel's first frame, its creation included, ui_ms=%1"_s.arg(first.front().ui, 0,
                                                                                         'f', 2)
        << Qt::endl;
    out << u"tree panel: rows arrived after frame %1, shown by frame %2"_s.arg(rowsArrived).arg(rowsShown)
        << Qt::endl;
    out << describe("first frames until "
                    "rows show + 60",
                    first)
        << Qt::endl;

    // One renamed item on screen arriving from the store, several times: every frame from the write until
    // the rows are updated, and ten after.
    std::vector<FrameMeter::Frame> renameFrames;
    std::vector<double> renameTotals;
    for (int run = 0; run < (runs(u"rename"_s) ? 7 : 0); ++run) {
        int row = 2 + run;
        while (model->index(row).data(TreeRowsModel::KindRole).toString() != u"item")
            ++row;
        const qint64 id = model->index(row).data(TreeRowsModel::NodeIdRole).toLongLong();
        const QString name = model->index(row).data(TreeRowsModel::NameRole).toString();
        QSignalSpy updated(model, &TreeRowsModel::updated);
        meter.restart();
        started = threadCpuNanoseconds();
        runTask(store.db->itemRepo->updateItem(id, name + u" renamed"_s));
        if ((updated.isEmpty() && !updated.wait(60000)) || !waitFrames(meter, 10)) {
            out << u"the rename was not shown"_s << Qt::endl;
            return 1;
        }
        renameTotals.push_back(double(threadCpuNanoseconds() - started) / 1e6);
        const std::vector<FrameMeter::Frame> frames = meter.frames();
        renameFrames.insert(renameFrames.end(), frames.begin(), frames.end());
    }
    if (runs(u"rename"_s)) {
        out << describe("one renamed "
                        "item, 7 runs",
                        renameFrames)
            << Qt::endl;
        out << u"tree panel: one "
               u"renamed item, ui_ms "
               u"from the write until "
               u"10 frames after the "
               u"update "
               u"median=%1 (frames drawn meanwhile are in the line above)"_s.arg(median(renameTotals), 0, 'f',
                                                                                 2)
            << Qt::endl;
    }
    meter.setTicking(false);

    // Scrolling: each drawn frame moves the list on by `step` and asks for the next frame at once.
    auto scroll = [&](qreal step, qreal distance) {
        list->setProperty("contentY", list->property("originY").toReal() - 4);
        QTest::qWait(50);
        const qreal end = std::min(list->property("originY").toReal() +
                                       list->property("contentHeight").toReal() - list->height(),
                                   list->property("contentY").toReal() + distance);
        bool done = false;
        auto next = QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, list,
            [&] {
                const qreal y = list->property("contentY").toReal();
                if (y >= end - 0.5) {
                    done = true;
                    return;
                }
                list->setProperty("contentY", std::min(end, y + step));
            },
            Qt::QueuedConnection);
        meter.restart();
        list->setProperty("contentY", list->property("contentY").toReal() + step);
        const bool finished = QTest::qWaitFor([&done] { return done; }, 30 * 60 * 1000);
        QObject::disconnect(next);
        if (!finished)
            out << u"tree panel: the scroll did not finish"_s << Qt::endl;
        return meter.frames();
    };
    const qreal page = list->height();
    if (runs(u"pages"_s))
        out << describe(qPrintable(u"scroll through all rows, %1 px per frame"_s.arg(page)),
                        scroll(page, std::numeric_limits<qreal>::max()))
            << Qt::endl;
    if (runs(u"flick"_s))
        out << describe("scroll at flick "
                        "speed, 40 px per "
                        "frame over 80 000 "
                        "px",
                        scroll(40, 80000))
            << Qt::endl;

    // The panel before its window.
    tree.reset();
    window.reset();
    AppProviders::setInstance(nullptr);
    Theme::setInstance(nullptr);
    return 0;
}
