#pragma once

#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/tree/treerowsmodel.h"
#include "ui/tree/workspacetreestate.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>
#include <stdexcept>

// A real store in a fresh home, the registry on it, the bridge with the fake extension connected to
// it, and the tree's state on top; every sync change of the store is recorded.
struct TreeFixture {
    TreeFixture()
    {
        runTask(settings.load());
        runTask(server.start());
        if (!extension.connectTo(server.port()))
            throw std::runtime_error("the fake extension could not connect");
        auto record = [this](const QString &entity, const QString &, const QString &action, const Json &) {
            changes.append(action + u' ' + entity);
        };
        db.workspaceRepo->onSyncChange = record;
        db.groupRepo->onSyncChange = record;
        db.itemRepo->onSyncChange = record;
    }

    // Builds the tree state (and its rows) now; the model tester watches the rows from their start.
    void start()
    {
        state = std::make_unique<WorkspaceTreeState>();
        state->setProviders(&providers);
        tester = std::make_unique<QAbstractItemModelTester>(
            state->rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    [[nodiscard]] TreeRowsModel *rows() const { return state->rows(); }

    // One line per visible row: indent by depth, the name, "v" when expanded, ">" when it could be.
    [[nodiscard]] QString shown() const
    {
        QStringList lines;
        const TreeRowsModel *model = rows();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            QString line = QString(index.data(TreeRowsModel::DepthRole).toInt() * 2, u' ') +
                           index.data(TreeRowsModel::NameRole).toString();
            if (index.data(TreeRowsModel::IsExpandedRole).toBool())
                line += QStringLiteral(" v");
            else if (index.data(TreeRowsModel::HasChildrenRole).toBool())
                line += QStringLiteral(" >");
            lines.append(line);
        }
        return lines.join(u'\n');
    }

    // Waits until every running operation of the state has ended.
    [[nodiscard]] bool idle() const
    {
        return QTest::qWaitFor([this] { return state->runningOperations() == 0; }, 10000);
    }

    // Every text the bridge sent since the last call; a probe command marks the end.
    QStringList sent()
    {
        const QString probe =
            QStringLiteral("{\"type\":\"navigate_tab\",\"itemId\":0,\"url\":\"probe:end\"}");
        QSignalSpy received(&extension, &FakeExtension::messageReceived);
        bridge.navigateTab(0, QStringLiteral("probe:end"));
        while (extension.texts().size() <= m_seen || extension.texts().last() != probe) {
            if (!received.wait(10000))
                return extension.texts().mid(m_seen) << QStringLiteral("(timed out)");
        }
        const QStringList texts = extension.texts().mid(m_seen, extension.texts().size() - m_seen - 1);
        m_seen = extension.texts().size();
        return texts;
    }

    // The sync changes recorded since the last call, once a write made after them has reported.
    QStringList takeChanges()
    {
        const qint64 marker = runTask(db.workspaceRepo->insert(QStringLiteral("marker")));
        runTask(db.workspaceRepo->remove(marker));
        QStringList taken = changes;
        changes.clear();
        taken.removeLast(); // the marker's delete
        taken.removeLast(); // and its create
        return taken;
    }

    qint64 addWorkspace(const QString &name) { return runTask(db.workspaceRepo->insert(name)); }
    qint64 addGroup(qint64 workspace, const QString &name, std::optional<qint64> parent = std::nullopt)
    {
        const qint64 id = runTask(db.groupRepo->insert(workspace, name));
        if (parent)
            runTask(db.groupRepo->moveTo(id, workspace, parent));
        return id;
    }
    qint64 addItem(qint64 workspace, const QString &title, std::optional<qint64> group = std::nullopt,
                   const QString &url = QStringLiteral("https://example.org/"))
    {
        return runTask(db.itemRepo->insert(title, url, workspace, group));
    }

    TempHome home;
    DatabaseProvider db;
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, db.itemRepo, db.openStateRepo, db.workspaceRepo};
    SessionManager settings;
    AppProviders providers{AppProviders::StartupObjects{.database = &db,
                                                        .server = &server,
                                                        .bridge = &bridge,
                                                        .sessionManager = &settings,
                                                        .wsClient = nullptr}};
    FakeExtension extension;
    QStringList changes;
    std::unique_ptr<WorkspaceTreeState> state;
    std::unique_ptr<QAbstractItemModelTester> tester;

private:
    qsizetype m_seen = 0;
};
