#pragma once

#include "settings/sessionmanager.h"
#include "store/repositories/databaseprovider.h"
#include "support/runtask.h"
#include "support/syncserver/fakesyncserver.h"
#include "support/temphome.h"
#include "sync/syncservice.h"
#include "sync/wsclient.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// A fresh home with a real store and settings, the sync connection to the TLS fake server, and the
// sync engine, whose log lines are collected ("!" in front of error lines). The server answers every
// request through answerer; an answerer that gives nothing holds the request until release().
class SyncFixture
{
public:
    // The frame to send back without its msg_id, e.g. {"data": {...}} or {"error": {...}}.
    using Answerer = std::function<std::optional<Json>(const QString &subAction, const Json &payload)>;

    explicit SyncFixture(std::chrono::milliseconds reconnectDelay = std::chrono::milliseconds(20))
    {
        runTask(settings.load());
        if (!server.start())
            qFatal("The fake sync server did not start: %s", qPrintable(server.errorString()));
        WsClientOptions options;
        options.endpoint = server.endpoint();
        options.extraCaCertificates = {server.certificate()};
        options.heartbeatInterval = std::chrono::hours(1);
        options.reconnectBaseDelay = reconnectDelay;
        options.reconnectMaxDelay = 2 * reconnectDelay;
        client = WsClient::msgpack([] { return QStringLiteral("token"); }, options);
        service = std::make_unique<SyncService>(database.db, &settings, client.get());
        service->onLog = [this](const QString &line) { log.append(line); };
        service->onLogError = [this](const QString &line) { log.append(QLatin1Char('!') + line); };
        server.setResponder([this](const Json &frame) -> QList<Json> {
            if (frame.value("service", "") == "ping")
                return {};
            const Json &request = frame["data"]["data"];
            const std::optional<Json> body =
                answerer(QString::fromStdString(request.value("action", "")), request.value("data", Json()));
            if (!body) {
                held.append(frame["msg_id"].get<qint64>());
                return {};
            }
            Json reply = *body;
            reply["msg_id"] = frame["msg_id"];
            return {reply};
        });
    }

    void connect()
    {
        runTask(client->connect());
        if (client->state() != WsConnectionState::connected)
            qFatal("The fake sync server did not accept the connection");
    }

    // Answers a held request.
    void release(qint64 msgId, Json body)
    {
        held.removeOne(msgId);
        body["msg_id"] = msgId;
        server.sendFrame(body);
    }

    // The sub-actions of the requests received so far, in order.
    [[nodiscard]] QStringList subActions() const
    {
        QStringList names;
        for (const Json &frame : server.requests())
            names.append(QString::fromStdString(frame["data"]["data"].value("action", "")));
        return names;
    }

    [[nodiscard]] QList<Json> payloads(const QString &subAction) const
    {
        QList<Json> found;
        for (const Json &frame : server.requests()) {
            if (frame["data"]["data"].value("action", "") == subAction.toStdString())
                found.append(frame["data"]["data"]["data"]);
        }
        return found;
    }

    TempHome home;
    DatabaseProvider database;
    SessionManager settings;
    FakeSyncServer server;
    std::unique_ptr<WsClient> client;
    std::unique_ptr<SyncService> service;
    Answerer answerer = [](const QString &, const Json &) -> std::optional<Json> {
        return Json{{"data", Json::object()}};
    };
    QList<qint64> held;
    QStringList log;
};
