#pragma once

#include "protocolclient.h"

#include <map>
#include <string>

// What one device holds, cut down to what the sync rules act on: records by list and sync id, and
// the marker of its last full sync. It deletes locally with the same cascades as the application's
// database and its sync, and applies a full sync reply record by record, matched by sync id.
class DeviceModel
{
public:
    explicit DeviceModel(ProtocolClient &client)
        : m_client(client)
    {}

    std::map<std::string, std::map<std::string, Json>> lists{
        {"workspaces", {}}, {"groups", {}}, {"items", {}}, {"open_states", {}}};
    Json lastSyncAt = nullptr;

    // A local write; with push, also reported to the server as the application does while online.
    void put(const std::string &list, const Json &record, bool push, const char *action = "update")
    {
        lists[list][record.at("sync_id").get<std::string>()] = record;
        if (push)
            pushChange(list, record.at("sync_id").get<std::string>(), action, record);
    }

    void remove(const std::string &list, const std::string &syncId, bool push)
    {
        removeLocally(list, syncId);
        if (push)
            pushChange(list, syncId, "delete", Json::object());
    }

    Json pushChange(const std::string &list, const std::string &syncId, const char *action, Json data)
    {
        data.erase("sync_id");
        static const std::map<std::string, std::string> types{{"workspaces", "workspace"},
                                                              {"groups", "group"},
                                                              {"items", "item"},
                                                              {"open_states", "open_state"}};
        return m_client.syncData("push_change", Json{{"entity_type", types.at(list)},
                                                     {"sync_id", syncId},
                                                     {"action", action},
                                                     {"data", std::move(data)}});
    }

    // Sends everything it holds and applies the reply; returns the reply.
    Json fullSync()
    {
        Json request{{"last_sync_at", lastSyncAt}};
        for (const char *list : {"workspaces", "groups", "items", "open_states"}) {
            Json records = Json::array();
            for (const auto &[id, record] : lists[list])
                records.push_back(record);
            request[list] = std::move(records);
        }
        return send(request);
    }

    // Sends a full sync request as given and applies the reply.
    Json send(const Json &request)
    {
        const Json reply = m_client.syncData("full_sync", request);
        if (!reply.is_object())
            return reply;
        for (const char *list : {"workspaces", "groups", "items", "open_states"}) {
            for (const Json &record : reply.value(list, Json::array())) {
                const std::string id = record.at("sync_id").get<std::string>();
                if (record.value("is_deleted", false)) {
                    removeLocally(list, id);
                } else {
                    Json copy = record;
                    copy.erase("is_deleted");
                    lists[list][id] = copy;
                }
            }
        }
        if (reply.contains("sync_timestamp"))
            lastSyncAt = reply.at("sync_timestamp");
        return reply;
    }

    [[nodiscard]] const Json *find(const std::string &list, const std::string &syncId) const
    {
        const auto &records = lists.at(list);
        const auto found = records.find(syncId);
        return found == records.end() ? nullptr : &found->second;
    }

private:
    void removeLocally(const std::string &list, const std::string &syncId)
    {
        lists[list].erase(syncId);
        const auto eraseLinked = [this](const std::string &from, const char *key, const std::string &target) {
            std::erase_if(lists[from],
                          [&](const auto &entry) { return entry.second.value(key, Json()) == target; });
        };
        if (list == "workspaces") {
            for (const char *child : {"groups", "items", "open_states"})
                eraseLinked(child, "workspace_sync_id", syncId);
        } else if (list == "items") {
            eraseLinked("open_states", "item_sync_id", syncId);
        } else if (list == "groups") {
            for (auto &[id, item] : lists["items"]) {
                if (item.value("group_sync_id", Json()) == syncId)
                    item["group_sync_id"] = nullptr;
            }
            for (auto &[id, group] : lists["groups"]) {
                if (group.value("parent_group_sync_id", Json()) == syncId)
                    group["parent_group_sync_id"] = nullptr;
            }
        }
    }

    ProtocolClient &m_client;
};
