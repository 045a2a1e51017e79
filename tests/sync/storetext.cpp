/*
 * Lets tests describe the stored workspaces, groups, items and open states as JSON, both to seed
 * the database and to read it back for comparison. Records point at one another through their
 * sync_id text. Seeding maps each sync_id to the row id it was inserted as, and describing maps
 * row ids back to sync_ids. describeStore sorts every list so that the order of rows does not
 * matter, and differences checks that output field by field against an expected description,
 * returning one line of text per mismatch.
 */
#include "storetext.h"

#include "store/rows.h"
#include "support/runtask.h"

#include <QHash>
#include <QStringList>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <stdexcept>

namespace {

// A missing key and an explicit JSON null both give nullopt, so seed data can leave out optional
// text or write null.
std::optional<QString> optionalText(const Json &record, const char *key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// When the key is absent the field is not assigned at all, so the row keeps its default. Optional
// text fields go through optionalText, so a JSON null there clears the value.
template<typename T>
void setIfGiven(Value<T> &field, const Json &record, const char *key)
{
    const auto found = record.find(key);
    if (found == record.end())
        return;
    if constexpr (std::is_same_v<T, QString>)
        field = QString::fromStdString(found->get<std::string>());
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        field = optionalText(record, key);
    else
        field = found->get<T>();
}

// Turns a sync_id reference into a row id using a map filled by inserts made earlier in seed. It
// throws naming the key when the reference is absent, null or unknown, so a referenced record must
// carry a sync_id.
qint64 idOf(const QHash<QString, qint64> &ids, const Json &record, const char *key)
{
    const std::optional<QString> syncId = optionalText(record, key);
    if (!syncId || !ids.contains(*syncId))
        throw std::runtime_error(std::string("seed: no record for ") + key);
    return ids.value(*syncId);
}

// Only an absent or null reference gives nullopt. A sync_id that is given but unknown still throws
// through idOf.
std::optional<qint64> optionalIdOf(const QHash<QString, qint64> &ids, const Json &record, const char *key)
{
    if (!optionalText(record, key))
        return std::nullopt;
    return idOf(ids, record, key);
}

// Sections are inserted in dependency order, each resolving references against maps built by the
// sections before it. If a sync_id is repeated, QHash::insert keeps the later row id.
void seed(SQLite::Database &db, const Json &d)
{
    QHash<QString, qint64> workspaces, groups, items;
    // A record without a sync_id is still inserted, but nothing can reference it.
    const auto remember = [](QHash<QString, qint64> &ids, const Json &record, qint64 id) {
        if (const std::optional<QString> syncId = optionalText(record, "sync_id"))
            ids.insert(*syncId, id);
    };
    for (const Json &w : d.value("workspaces", Json::array())) {
        WorkspacesCompanion row{.syncId = optionalText(w, "sync_id")};
        setIfGiven(row.name, w, "name");
        setIfGiven(row.icon, w, "icon");
        setIfGiven(row.sortOrder, w, "sort_order");
        remember(workspaces, w, insertRow(db, row));
    }
    for (const Json &g : d.value("groups", Json::array())) {
        GroupsCompanion row{.workspaceId = idOf(workspaces, g, "workspace"),
                            .syncId = optionalText(g, "sync_id")};
        setIfGiven(row.name, g, "name");
        setIfGiven(row.sortOrder, g, "sort_order");
        remember(groups, g, insertRow(db, row));
    }
    // Parents are set in a second pass because a group may name a parent listed after it, which
    // the first pass could not yet resolve. The group's own sync_id finds its row, so a group with
    // a parent must have a sync_id or idOf throws.
    for (const Json &g : d.value("groups", Json::array())) {
        if (optionalText(g, "parent"))
            updateRows(db, GroupsCompanion{.parentGroupId = idOf(groups, g, "parent")},
                       Where::id(idOf(groups, g, "sync_id")));
    }
    for (const Json &i : d.value("items", Json::array())) {
        ItemsCompanion row{.workspaceId = idOf(workspaces, i, "workspace"),
                           .groupId = optionalIdOf(groups, i, "group"),
                           .syncId = optionalText(i, "sync_id")};
        setIfGiven(row.title, i, "title");
        setIfGiven(row.url, i, "url");
        setIfGiven(row.icon, i, "icon");
        setIfGiven(row.sortOrder, i, "sort_order");
        setIfGiven(row.isPinned, i, "is_pinned");
        setIfGiven(row.isTitleCustom, i, "is_title_custom");
        setIfGiven(row.notes, i, "notes");
        remember(items, i, insertRow(db, row));
    }
    for (const Json &t : d.value("open_states", Json::array())) {
        OpenStatesCompanion row{.workspaceId = idOf(workspaces, t, "workspace"),
                                .itemId = idOf(items, t, "item"),
                                .syncId = optionalText(t, "sync_id")};
        setIfGiven(row.mode, t, "mode");
        setIfGiven(row.sortOrder, t, "sort_order");
        insertRow(db, row);
    }
}

// nullopt becomes JSON null, matching how seed reads null as nullopt.
Json text(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json();
}

template<typename Record>
QHash<qint64, std::optional<QString>> syncIds(const QList<Record> &records)
{
    QHash<qint64, std::optional<QString>> ids;
    for (const Record &r : records)
        ids.insert(r.id, r.syncId);
    return ids;
}

// No id gives null. An id with no matching row gives the "<missing>" marker so dangling references
// show up in diffs. A row without a sync_id gives null.
Json link(const QHash<qint64, std::optional<QString>> &ids, std::optional<qint64> id)
{
    if (!id)
        return nullptr;
    return ids.contains(*id) ? text(ids.value(*id)) : Json("<missing>");
}

// Records with a sync_id come first, ordered by that string, followed by those without one, with
// ties broken by the dumped secondKey value. For example, sync_ids null, "b", "a" sort to "a",
// "b", null.
void sortBySyncId(Json &list, const char *secondKey)
{
    std::sort(list.begin(), list.end(), [secondKey](const Json &a, const Json &b) {
        const bool aNull = a["sync_id"].is_null();
        const bool bNull = b["sync_id"].is_null();
        if (aNull != bNull)
            return bNull;
        if (!aNull && a["sync_id"] != b["sync_id"])
            return a["sync_id"].get<std::string>() < b["sync_id"].get<std::string>();
        return a[secondKey].dump() < b[secondKey].dump();
    });
}

QString shown(const Json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace

void seedStore(AppDatabase &db, const Json &description)
{
    // Runs the whole seed inside one transaction over allTables and waits for it to finish through
    // runTask.
    runTask(db.transaction([description](SQLite::Database &c) { seed(c, description); }, allTables));
}

void seedStore(AppDatabase &db, const char *description)
{
    // Parses the text first, so a parse error surfaces before the database is touched.
    seedStore(db, Json::parse(description));
}

Json describeStore(AppDatabase &db)
{
    const QList<Workspace> workspaces = runTask(db.workspaces.select());
    const QList<Group> groups = runTask(db.groups.select());
    const QList<Item> items = runTask(db.items.select());
    const QList<OpenState> tabs = runTask(db.openStates.select());
    const auto workspaceIds = syncIds(workspaces);
    const auto groupIds = syncIds(groups);
    const auto itemIds = syncIds(items);

    // All four keys are always present, even when empty, because differences looks them up with
    // at().
    Json store = {{"workspaces", Json::array()},
                  {"groups", Json::array()},
                  {"items", Json::array()},
                  {"open_states", Json::array()}};
    for (const Workspace &w : workspaces)
        store["workspaces"].push_back({{"sync_id", text(w.syncId)},
                                       {"name", w.name.toStdString()},
                                       {"icon", text(w.icon)},
                                       {"sort_order", w.sortOrder}});
    for (const Group &g : groups)
        store["groups"].push_back({{"sync_id", text(g.syncId)},
                                   {"workspace", link(workspaceIds, g.workspaceId)},
                                   {"parent", link(groupIds, g.parentGroupId)},
                                   {"name", g.name.toStdString()},
                                   {"sort_order", g.sortOrder}});
    for (const Item &i : items)
        store["items"].push_back({{"sync_id", text(i.syncId)},
                                  {"workspace", link(workspaceIds, i.workspaceId)},
                                  {"group", link(groupIds, i.groupId)},
                                  {"title", i.title.toStdString()},
                                  {"url", i.url.toStdString()},
                                  {"icon", text(i.icon)},
                                  {"sort_order", i.sortOrder},
                                  {"is_pinned", i.isPinned},
                                  {"is_title_custom", i.isTitleCustom},
                                  {"notes", i.notes.toStdString()}});
    for (const OpenState &t : tabs)
        store["open_states"].push_back({{"sync_id", text(t.syncId)},
                                        {"item", link(itemIds, t.itemId)},
                                        {"workspace", link(workspaceIds, t.workspaceId)},
                                        {"mode", t.mode.toStdString()},
                                        {"sort_order", t.sortOrder}});
    // Rows with equal or missing sync_ids are ordered by name, and open states, which have no
    // name, by their item reference.
    for (const char *kind : {"workspaces", "groups", "items"})
        sortBySyncId(store[kind], "name");
    sortBySyncId(store["open_states"], "item");
    return store;
}

QString differences(const Json &store, const Json &expected)
{
    QStringList found;
    for (const char *kind : {"workspaces", "groups", "items", "open_states"}) {
        const Json &have = store.at(kind);
        Json want = expected.value(kind, Json::array());
        // The expected list is sorted by the same sync_id rule so that its positions line up with
        // the sorted output of describeStore.
        sortBySyncId(want, "item");
        // When the counts differ, the whole actual list is reported and field comparison for that
        // kind is skipped, since positions no longer match.
        if (have.size() != want.size()) {
            found.append(QStringLiteral("%1: %2 records, expected %3: %4")
                             .arg(QLatin1String(kind))
                             .arg(have.size())
                             .arg(want.size())
                             .arg(shown(have)));
            continue;
        }
        for (std::size_t n = 0; n < want.size(); ++n) {
            // Only keys named in the expectation are compared, so expected records can be partial
            // and extra actual fields are ignored. A missing actual key compares as "<absent>" but
            // is shown as null in the message.
            for (const auto &[key, value] : want[n].items()) {
                if (have[n].value(key, Json("<absent>")) != value)
                    found.append(QStringLiteral("%1[%2].%3 is %4, expected %5")
                                     .arg(QLatin1String(kind))
                                     .arg(n)
                                     .arg(QString::fromStdString(key), shown(have[n].value(key, Json())),
                                          shown(value)));
            }
        }
    }
    // An empty string means the store matched the expectation.
    return found.join(u'\n');
}
