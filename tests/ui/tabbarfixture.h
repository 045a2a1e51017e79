#pragma once

#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <stdexcept>

// The tab bar's world: a real store and settings in a fresh home, the registry over them, and the
// bridge talking to a fake extension that records every command.
struct TabBarFixture {
    TabBarFixture()
    {
        runTask(settings->load());
        runTask(server.start());
        if (!extension.connectTo(server.port()))
            throw std::runtime_error("the fake extension could not connect");
    }

    // Every command sent since the last call, as the extension received it. A probe sent behind them
    // marks the end, since frames arrive in order.
    // `expected` of them may still be on their way (sent once a store write ends, which a view test
    // cannot see): they are waited for before the probe, which would otherwise overtake them.
    QStringList sent(qsizetype expected = 0)
    {
        const QString probe = QStringLiteral(R"({"type":"focus_tab","itemId":-1})");
        QSignalSpy received(&extension, &FakeExtension::messageReceived);
        while (extension.texts().size() - m_seen < expected) {
            if (!received.wait(10000))
                break;
        }
        bridge.focusTab(-1);
        while (extension.texts().isEmpty() || extension.texts().last() != probe) {
            if (!received.wait(10000))
                return {QStringLiteral("(timed out)")};
        }
        const QStringList commands = extension.texts().mid(m_seen, extension.texts().size() - m_seen - 1);
        m_seen = extension.texts().size();
        return commands;
    }

    // Lets the watch runs that earlier writes scheduled reach the store and deliver: a read queued
    // behind them comes back after them, since the store answers in the order it was asked.
    void settle()
    {
        QCoreApplication::processEvents();
        runTask(database.openStateRepo->getAll());
        QCoreApplication::processEvents();
    }

    qint64 addWorkspace(const QString &name) { return runTask(database.workspaceRepo->insert(name)); }
    qint64 addItem(qint64 workspaceId, const QString &title, std::optional<QString> icon = std::nullopt)
    {
        return runTask(database.itemRepo->insert(title, QStringLiteral("https://example.org/") + title,
                                                 workspaceId, std::nullopt, icon));
    }
    std::optional<OpenState> tabOf(qint64 itemId)
    {
        return runTask(database.openStateRepo->getByItemId(itemId));
    }

    TempHome home;
    DatabaseProvider database;
    std::unique_ptr<SessionManager> settings = std::make_unique<SessionManager>();
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, database.itemRepo, database.openStateRepo, database.workspaceRepo};
    FakeExtension extension;
    AppProviders providers{
        {.database = &database, .server = &server, .bridge = &bridge, .sessionManager = settings.get()}};

private:
    qsizetype m_seen = 0;
};
