#pragma once

#include "bridge/extensionbridge.h"
#include "bridge/websocketserver.h"
#include "store/appdatabase.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "support/extension/fakeextension.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

// A real store in a fresh home, the server on a free port, the bridge installed as its handler, and
// the fake extension connected to it.
struct BridgeFixture {
    BridgeFixture()
    {
        runTask(server.start());
        if (!extension.connectTo(server.port()))
            throw std::runtime_error("the fake extension could not connect");
    }

    // Sends one text frame and waits until the bridge has dispatched it and finished its handler.
    // Unknown types have no handler: a probe message behind it marks the dispatch. False on time-out.
    [[nodiscard]] bool deliver(const QString &text)
    {
        static const QStringList handledTypes{
            QStringLiteral("tab_closed"),         QStringLiteral("tab_updated"),
            QStringLiteral("add_current_tab"),    QStringLiteral("extension_connected"),
            QStringLiteral("request_refresh"),    QStringLiteral("pull_tabs_response"),
            QStringLiteral("sync_tabs_response"), QStringLiteral("tabs_reordered")};
        const Json parsed = Json::parse(text.toStdString(), nullptr, false);
        QString type;
        if (parsed.is_object() && parsed.contains("type") && parsed["type"].is_string())
            type = QString::fromStdString(parsed["type"].get<std::string>());
        QStringList awaited{QStringLiteral("extension_connected")};
        if (handledTypes.contains(type))
            awaited.append(type);

        QSignalSpy handled(&bridge, &ExtensionBridge::messageHandled);
        extension.sendText(text);
        extension.sendText(QStringLiteral("{\"type\":\"extension_connected\"}"));
        for (const QString &wanted : awaited) {
            while (!contains(handled, wanted)) {
                if (!handled.wait(10000)) {
                    qWarning().noquote() << "The bridge did not finish handling" << wanted;
                    return false;
                }
            }
        }
        return true;
    }

    // Every text the bridge sent since the last call, in order. A command sent behind them marks the
    // end, since frames arrive in order. A time-out shows as an extra line that no test expects.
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

    // "item mode wWorkspace", in ascending sort order; equal sort orders (tabs of different workspaces)
    // by id.
    QString tabs()
    {
        QList<OpenState> all = runTask(openStates.getAll());
        std::sort(all.begin(), all.end(), [](const OpenState &a, const OpenState &b) {
            return std::pair(a.sortOrder, a.id) < std::pair(b.sortOrder, b.id);
        });
        QStringList lines;
        for (const OpenState &tab : all)
            lines.append(QStringLiteral("%1 %2 w%3").arg(tab.itemId).arg(tab.mode).arg(tab.workspaceId));
        return lines.join(QStringLiteral(", "));
    }

    qint64 addWorkspace(const QString &name) { return runTask(workspaces.insert(name)); }
    qint64 addItem(qint64 workspaceId, const QString &url, const QString &title = QStringLiteral("T"))
    {
        return runTask(items.insert(title, url, workspaceId));
    }

    TempHome home;
    AppDatabase db;
    WorkspaceRepository workspaces{&db};
    ItemRepository items{&db};
    OpenStateRepository openStates{&db};
    WebSocketServer server{0};
    ExtensionBridge bridge{&server, &items, &openStates, &workspaces};
    FakeExtension extension;

private:
    static bool contains(const QSignalSpy &spy, const QString &type)
    {
        for (const QList<QVariant> &arguments : spy) {
            if (arguments.at(0).toString() == type)
                return true;
        }
        return false;
    }

    qsizetype m_seen = 0;
};
