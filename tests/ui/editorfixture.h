#pragma once

#include "bridge/bridgefixture.h"
#include "manualclock.h"
#include "state/appproviders.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"
#include "ui/editor/itemeditor.h"
#include "ui/editor/savetimer.h"

#include <QCoreApplication>
#include <QList>
#include <QSignalSpy>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

// One reported change of an item: the action and the data's member names with their values.
struct ReportedChange {
    QString action;
    Json data;
};

// A real store (in the home the test made), the bridge on a free port with the fake extension connected, and
// the registry the panels read. Every change of an item is recorded, so a test counts the writes.
struct EditorFixture {
    EditorFixture()
    {
        runTask(server.start());
        if (!extension.connectTo(server.port()))
            throw std::runtime_error("the fake extension could not connect");
        workspaceId = runTask(database.workspaceRepo->insert(QStringLiteral("Home")));
        database.itemRepo->onSyncChange = [this](const QString &, const QString &, const QString &action,
                                                 const Json &data) {
            changes.append({action, data});
        };
    }

    qint64 addItem(const QString &title, const QString &url, const QString &notes = {})
    {
        const qint64 id = runTask(database.itemRepo->insert(title, url, workspaceId));
        if (!notes.isEmpty())
            runTask(database.itemRepo->updateItem(id, title, url, notes));
        changes.clear();
        return id;
    }

    std::optional<Item> stored(qint64 id) { return runTask(database.itemRepo->getById(id)); }

    // Lets every write issued so far reach the database and its reports come back.
    void settle()
    {
        runTask(database.db->queryValue("SELECT 1"));
        QCoreApplication::processEvents();
    }

    // The reported changes that carry this data member.
    [[nodiscard]] QList<ReportedChange> changesWith(const char *member) const
    {
        QList<ReportedChange> found;
        std::copy_if(changes.begin(), changes.end(), std::back_inserter(found),
                     [member](const ReportedChange &change) { return change.data.contains(member); });
        return found;
    }

    // The texts the bridge sent since the last call.
    QStringList sent() { return takeSent(bridge, extension, m_seen); }

    // An editor of the item on the manual clock, once its fields are filled.
    std::unique_ptr<ItemEditor> openEditor(qint64 id)
    {
        auto editor = std::make_unique<ItemEditor>(id, &providers, clock.makeTimer());
        QSignalSpy delivered(editor.get(), &ItemEditor::delivered);
        while (!editor->filled() && delivered.wait(5000)) {
        }
        if (!editor->filled())
            throw std::runtime_error("the item was never delivered");
        return editor;
    }

    DatabaseProvider database;
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, database.itemRepo, database.openStateRepo, database.workspaceRepo};
    FakeExtension extension;
    AppProviders providers{AppProviders::StartupObjects{.database = &database,
                                                        .server = &server,
                                                        .bridge = &bridge,
                                                        .sessionManager = nullptr,
                                                        .wsClient = nullptr}};
    ManualClock clock;
    qint64 workspaceId = 0;
    QList<ReportedChange> changes;

private:
    qsizetype m_seen = 0;
};
