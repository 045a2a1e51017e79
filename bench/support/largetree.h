#pragma once

#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "settings/sessionmanager.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "store/repositories/databaseprovider.h"
#include "support/largestore.h"
#include "support/runtask.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A heavy user's store (100 000 items in 10 000 groups) in a temporary home, opened as the app opens
// it, with every workspace and group saved as expanded: what the tree benchmarks measure against.
// Needs a QGuiApplication; sets HOME for the process.
class LargeTree
{
    QTemporaryDir m_home; // first made, last removed

public:
    // Generates the store, waits until the three lists are loaded and saves the expanded keys;
    // false after two minutes without the lists.
    bool open()
    {
        qputenv("HOME", m_home.path().toUtf8());
        sizes = generateLargeStore(m_home.path() + QStringLiteral("/.config/kelvra-workspaces"));
        db = std::make_unique<DatabaseProvider>();
        server = std::make_unique<WebSocketServer>(0);
        bridge = std::make_unique<ExtensionBridge>(server.get(), db->itemRepo, db->openStateRepo,
                                                   db->workspaceRepo);
        settings = std::make_unique<SessionManager>();
        runTask(settings->load());
        providers =
            std::make_unique<AppProviders>(AppProviders::StartupObjects{.database = db.get(),
                                                                        .server = server.get(),
                                                                        .bridge = bridge.get(),
                                                                        .sessionManager = settings.get()});
        AppProviders *p = providers.get();
        const bool loaded = QTest::qWaitFor(
            [p] {
                return p->workspacesNotifier()->count() > 0 && p->groupsNotifier()->count() > 0 &&
                       p->itemsNotifier()->count() > 0;
            },
            120000);
        if (!loaded)
            return false;
        QStringList keys;
        for (const Workspace &w : p->workspacesNotifier()->workspaces())
            keys.append(QStringLiteral("workspace_%1").arg(w.id));
        for (const Group &g : p->groupsNotifier()->groups())
            keys.append(QStringLiteral("group_%1").arg(g.id));
        runTask(settings->saveExpandedKeys(keys));
        return true;
    }

    [[nodiscard]] QString home() const { return m_home.path(); }

    LargeStoreCounts sizes;
    // In the order the app makes them; destroyed the other way round.
    std::unique_ptr<DatabaseProvider> db;
    std::unique_ptr<WebSocketServer> server;
    std::unique_ptr<ExtensionBridge> bridge;
    std::unique_ptr<SessionManager> settings;
    std::unique_ptr<AppProviders> providers;
};
