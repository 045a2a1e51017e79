// Reconciling whole tab lists with the browser: re-sending every open tab, adopting the browser's open
// tabs, matching its tab groups with workspaces, and following its tab order.

#include "bridge/extensionbridge.h"
#include "bridge/itemurlindex.h"
#include "bridge/messagefields.h"
#include "bridge/workspacepalette.h"
#include "common/logging.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"

#include <QCoroFuture>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace Qt::StringLiterals;
using namespace messagefields;

// Each co_await may outlive the bridge, so self is checked after every one and the coroutine
// returns before touching any member.
QCoro::Task<> ExtensionBridge::handleRefresh()
{
    const QPointer<ExtensionBridge> self(this);
    auto readingTabs = m_openStates->getAll();
    const QList<OpenState> tabs = co_await readingTabs;
    if (!self)
        co_return;
    auto readingWorkspaces = m_workspaces->getAll();
    const QList<Workspace> workspaces = co_await readingWorkspaces;
    if (!self)
        co_return;

    // A tab whose workspace is not in the list gets an empty name and no group colour; the colour
    // comes from the workspace's position in this list.
    QHash<qint64, QString> names;
    QHash<qint64, QString> colors;
    for (qsizetype position = 0; position < workspaces.size(); ++position) {
        names.insert(workspaces[position].id, workspaces[position].name);
        colors.insert(workspaces[position].id, workspaceColorName(position));
    }

    // Works from the list read above: tabs opened or closed meanwhile are not followed.
    for (const OpenState &tab : tabs) {
        auto readingItem = m_items->getById(tab.itemId);
        const std::optional<Item> item = co_await readingItem;
        if (!self)
            co_return;
        if (!item)
            continue;
        const QString name = names.value(tab.workspaceId);
        const auto color = colors.constFind(tab.workspaceId);
        const std::optional<QString> groupColor =
            color == colors.constEnd() ? std::nullopt : std::optional<QString>(*color);
        // The protocol does not carry pinning: pinned tabs go out as permanent ones.
        if (tab.mode == OpenStateRepository::previewMode)
            openPreview(*item, name, groupColor);
        else
            openPermanent(*item, name, groupColor);
        // A local copy of the callable stays valid while the pause runs, even if the bridge goes
        // away meanwhile.
        const Pause pause = m_pause;
        auto pausing = pause(kRefreshPause);
        co_await pausing;
        if (!self)
            co_return;
    }
    // Sent only once every tab has gone out; when the bridge is destroyed midway it is never sent.
    send(Json{{"type", "refresh_done"}});
}

// Malformed entries (a tab that is not an object, a url that is not text) throw MessageFormatError
// and end the coroutine, so later tabs are not adopted; a missing url or workspaceId just skips
// that tab.
QCoro::Task<> ExtensionBridge::handlePullTabsResponse(SharedJson message)
{
    const QPointer<ExtensionBridge> self(this);
    const Json *tabs = arrayMember(*message, "tabs");
    if (!tabs)
        co_return;
    for (size_t i = 0; i < tabs->size(); ++i) {
        const Json &tab = objectAt(*tabs, i, "tabs");
        const std::optional<QString> url = textMember(tab, "url");
        // Required, though the item's own workspace is the one used.
        const std::optional<qint64> workspaceId = integerMember(tab, "workspaceId");
        if (!url || !workspaceId)
            continue;
        auto finding = m_items->getByUrl(*url);
        const std::optional<Item> item = co_await finding;
        if (!self)
            co_return;
        if (!item)
            continue;
        auto checking = m_openStates->getByItemId(item->id);
        const std::optional<OpenState> openTab = co_await checking;
        if (!self)
            co_return;
        if (openTab)
            continue;
        // Adopted only when the exact URL names an item that has no open state yet, so a tab
        // reported twice opens its item once.
        auto opening = m_openStates->openPermanent(item->workspaceId, item->id);
        co_await opening;
        if (!self)
            co_return;
    }
}

// Group titles match workspace names ignoring case: a group "Work" maps to workspace "work". Tab
// and group mappings are gathered and sent together in one sync_tabs_done message at the end.
QCoro::Task<> ExtensionBridge::handleSyncTabsResponse(SharedJson message)
{
    const QPointer<ExtensionBridge> self(this);
    const Json *groups = arrayMember(*message, "groups");
    if (!groups)
        co_return;
    auto readingWorkspaces = m_workspaces->getAll();
    const QList<Workspace> workspaces = co_await readingWorkspaces;
    if (!self)
        co_return;

    // Kept so that the group colour sent below is the one handleRefresh derives from the same list
    // position.
    QHash<qint64, qsizetype> positions;
    QHash<QString, Workspace> byLowerName;
    for (qsizetype position = 0; position < workspaces.size(); ++position) {
        positions.insert(workspaces[position].id, position);
        // Equal names after lower-casing: the later workspace wins.
        byLowerName.insert(workspaces[position].name.toLower(), workspaces[position]);
    }

    // Each workspace's items are read and indexed once per message, however many groups name it.
    QHash<qint64, std::shared_ptr<const ItemUrlIndex>> indexes;
    Json mappings = Json::array();
    for (size_t g = 0; g < groups->size(); ++g) {
        const Json &group = objectAt(*groups, g, "groups");
        // A missing title reads as empty and the group is skipped.
        const QString title = textMember(group, "title").value_or(QString()).toLower();
        if (title.isEmpty())
            continue;
        const auto found = byLowerName.constFind(title);
        if (found == byLowerName.constEnd())
            continue;
        const Workspace workspace = *found;
        // A group without a tabs member still gets its group mapping below.
        static const Json noTabs = Json::array();
        const Json *tabs = arrayMember(group, "tabs");
        if (!tabs)
            tabs = &noTabs;
        const std::optional<qint64> groupId = integerMember(group, "groupId");

        // Shared so the worker can build the index and hand it back, and later groups naming the
        // same workspace reuse it.
        std::shared_ptr<const ItemUrlIndex> index = indexes.value(workspace.id);
        if (!index) {
            auto readingItems = m_items->getByWorkspaceId(workspace.id);
            QList<Item> items = co_await readingItems;
            if (!self)
                co_return;
            // Normalising and sorting ten thousand URLs would hold up the window for a frame or two.
            QFuture<std::shared_ptr<const ItemUrlIndex>> indexing = QtConcurrent::run(
                [items = std::move(items)] { return std::make_shared<const ItemUrlIndex>(items); });
            index = co_await indexing;
            if (!self)
                co_return;
            indexes.insert(workspace.id, index);
        }

        for (size_t t = 0; t < tabs->size(); ++t) {
            const Json &tab = objectAt(*tabs, t, "tabs");
            const QString url = textMember(tab, "url").value_or(QString());
            const std::optional<qint64> tabId = integerMember(tab, "tabId");
            if (url.isEmpty() || !tabId)
                continue;
            const std::optional<Item> item = index->findItemByUrlPrefix(url);
            if (!item)
                continue;
            // Reported for every matched tab, already open or not, so the browser learns each
            // tab's item; the url sent is the item's own, not the tab's.
            Json mapping = Json::object();
            mapping["itemId"] = item->id;
            mapping["tabId"] = *tabId;
            mapping["workspaceId"] = workspace.id;
            mapping["url"] = item->url.toStdString();
            mappings.push_back(std::move(mapping));

            auto checking = m_openStates->getByItemId(item->id);
            const std::optional<OpenState> openTab = co_await checking;
            if (!self)
                co_return;
            // An item already open keeps its existing open state and mode.
            if (openTab)
                continue;
            auto opening = m_openStates->openPermanent(workspace.id, item->id);
            co_await opening;
            if (!self)
                co_return;
        }

        // Sent whenever the title matched a workspace and groupId is present, even when none of
        // its tabs matched an item.
        if (!groupId)
            continue;
        Json mapping = Json::object();
        mapping["workspaceId"] = workspace.id;
        mapping["groupId"] = *groupId;
        mapping["workspaceName"] = workspace.name.toStdString();
        mapping["groupColor"] = workspaceColorName(positions.value(workspace.id)).toStdString();
        mappings.push_back(std::move(mapping));
    }

    Json done = Json::object();
    done["type"] = "sync_tabs_done";
    done["mappings"] = std::move(mappings);
    send(done);
}

QCoro::Task<> ExtensionBridge::handleTabsReordered(SharedJson message)
{
    // Stays empty when itemIds is absent or null, which the log shows as null; a non-integer
    // element throws before anything is reordered.
    std::optional<QList<qint64>> itemIds;
    if (const Json *ids = arrayMember(*message, "itemIds")) {
        itemIds.emplace();
        for (size_t i = 0; i < ids->size(); ++i)
            itemIds->append(integerAt(*ids, i, "itemIds"));
    }

    // The list text is built only when debug output is on. With 120 ids the line shows the first
    // 50, then "… (70 more)".
    if (lcBridge().isDebugEnabled()) {
        // A browser may list thousands of tabs: the line shows the first ones and how many more.
        constexpr qsizetype shownIds = 50;
        QString listed = u"null"_s;
        if (itemIds) {
            QStringList texts;
            for (qint64 id : itemIds->first(std::min(shownIds, itemIds->size())))
                texts.append(QString::number(id));
            if (itemIds->size() > shownIds)
                texts.append(u"\u2026 (%1 more)"_s.arg(itemIds->size() - shownIds));
            listed = u'[' + texts.join(u", "_s) + u']';
        }
        qCDebug(lcBridge).noquote() << u"[Bridge] tabs_reordered: "_s + listed;
    }

    // A single tab has no order to follow.
    if (!itemIds || itemIds->size() < 2)
        co_return;
    // Passes the ids in the browser's order for the repository to apply.
    auto reordering = m_openStates->reorderByItemIds(*itemIds);
    co_await reordering;
}
