/*
 * Backs the search overlay's result list. search() restarts a debounce timer, whose timeout
 * detaches run(); run() awaits the current search function and replaces the results through a
 * model reset. open() bumps m_opening, and run() drops any result whose opening is no longer the
 * current, open one. Workspace and group names for the location role are cached in two hashes that
 * are rebuilt lazily once the holders' lists change. selectResult() pushes the chosen item into
 * the active-workspace and selection holders, then closes the overlay.
 */
#include "searchoverlaymodel.h"

#include "common/detach.h"
#include "common/logging.h"
#include "state/activeworkspacenotifier.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "tree/treenode.h"

SearchOverlayModel::SearchOverlayModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Installs the default QtSaveTimer so m_timer is never null; open(), close(), search() and
    // searchPending() all dereference it.
    setTimer(nullptr);
}

SearchOverlayModel::~SearchOverlayModel() = default;

void SearchOverlayModel::setProviders(AppProviders *providers)
{
    if (providers == m_providers)
        return;
    // Old holders are disconnected before the swap, so their list changes stop marking names
    // stale.
    if (m_workspaces)
        disconnect(m_workspaces, nullptr, this, nullptr);
    if (m_groups)
        disconnect(m_groups, nullptr, this, nullptr);
    m_providers = providers;
    m_workspaces = providers ? providers->workspacesNotifier() : nullptr;
    m_groups = providers ? providers->groupsNotifier() : nullptr;
    m_activeWorkspace = providers ? providers->activeWorkspaceNotifier() : nullptr;
    m_selection = providers ? providers->selectionNotifier() : nullptr;
    if (m_workspaces)
        connect(m_workspaces, &ListNotifierBase::changed, this, &SearchOverlayModel::namesChanged);
    if (m_groups)
        connect(m_groups, &ListNotifierBase::changed, this, &SearchOverlayModel::namesChanged);
    // New providers mean new lists: the names are marked stale and any shown rows get their
    // locations refreshed.
    namesChanged();
    Q_EMIT providersChanged();
}

void SearchOverlayModel::setTimer(std::unique_ptr<SaveTimer> timer)
{
    m_timer = timer ? std::move(timer) : std::make_unique<QtSaveTimer>();
    // m_query and m_opening are read when the timer fires, not when it started. The search
    // therefore runs on the latest query. detach starts the coroutine without awaiting it.
    m_timer->onTimeout = [this] { detach(run(m_query, m_opening), "Searching items", lcUi); };
}

int SearchOverlayModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no rows.
    return parent.isValid() ? 0 : int(m_results.size());
}

QVariant SearchOverlayModel::data(const QModelIndex &index, int role) const
{
    // Rejects rows out of range and child indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Item &item = m_results.at(index.row());
    switch (role) {
    case TitleRole:
    case Qt::DisplayRole:
        return item.title.isEmpty() ? item.url : item.title;
    case LocationRole:
        return locationOf(item);
    case HighlightedRole:
        // Only row 0 is highlighted, the row chooseFirst() picks.
        return index.row() == 0;
    case ItemIdRole:
        return item.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchOverlayModel::roleNames() const
{
    return {{TitleRole, "title"},
            {LocationRole, "location"},
            {HighlightedRole, "highlighted"},
            {ItemIdRole, "itemId"}};
}

QString SearchOverlayModel::locationOf(const Item &item) const
{
    // Rebuilt only at the first row request after namesChanged(). For example, workspace 1 "Home"
    // and group 5 "Work" give "Home > Work". An item with no group gives "Home". If neither name
    // is found, the result is an empty string.
    if (m_namesStale) {
        m_workspaceNames.clear();
        m_groupNames.clear();
        if (m_workspaces) {
            for (const Workspace &workspace : m_workspaces->workspaces())
                m_workspaceNames.insert(workspace.id, workspace.name);
        }
        if (m_groups) {
            for (const Group &group : m_groups->groups())
                m_groupNames.insert(group.id, group.name);
        }
        m_namesStale = false;
    }
    QStringList parts;
    if (const auto workspace = m_workspaceNames.constFind(item.workspaceId);
        workspace != m_workspaceNames.cend())
        parts.append(*workspace);
    if (item.groupId) {
        if (const auto group = m_groupNames.constFind(*item.groupId); group != m_groupNames.cend())
            parts.append(*group);
    }
    return parts.join(QStringLiteral(" > "));
}

void SearchOverlayModel::open()
{
    // Bumping the counter first makes a search still running from an earlier opening fail run()'s
    // opening check.
    ++m_opening;
    m_open = true;
    m_timer->stop();
    setQuery(QString());
    setResults({});
}

void SearchOverlayModel::close()
{
    m_open = false;
    // m_opening is left as is; m_open being false is enough to drop a running search, and the next
    // open() bumps the counter anyway.
    m_timer->stop();
}

void SearchOverlayModel::search(const QString &query)
{
    // Each change restarts the delay. Typing "a" then "b" 100 ms apart searches only "ab", 200 ms
    // after the "b".
    m_timer->stop();
    setQuery(query);
    if (query.isEmpty()) {
        setResults({});
        return;
    }
    m_timer->start(kSearchDelay);
}

bool SearchOverlayModel::chooseFirst()
{
    if (m_results.isEmpty())
        return false;
    selectResult(0);
    return true;
}

void SearchOverlayModel::selectResult(int row)
{
    // An out-of-range row does nothing and leaves the overlay open.
    if (row < 0 || row >= m_results.size())
        return;
    const Item item = m_results.at(row);
    if (m_activeWorkspace)
        m_activeWorkspace->set(item.workspaceId);
    if (m_selection) {
        m_selection->setActiveItemId(item.id);
        m_selection->selectNode(makeTreeNode(TreeNode{
            .id = item.id,
            .type = TreeNodeType::item,
            .name = item.title,
            .icon = item.icon,
            .url = item.url,
            .workspaceId = item.workspaceId,
            .parentId = item.groupId,
        }));
    }
    // The model is closed first, so a search still running from this opening is dropped.
    close();
    Q_EMIT closeRequested();
}

QCoro::Task<> SearchOverlayModel::run(QString query, quint64 opening)
{
    // With neither a custom search nor an item repository, nothing runs and the results stay as
    // they were.
    const Search search = currentSearch();
    if (!search)
        co_return;
    // Guards against the model being destroyed during the await. self is checked before any member
    // is read.
    const QPointer<SearchOverlayModel> self(this);
    QCoro::Task<QList<Item>> searching = search(std::move(query));
    QList<Item> found = co_await std::move(searching);
    // There is no per-query check. Among the searches of one opening, whichever completes last
    // overwrites the results.
    if (!self || !m_open || opening != m_opening)
        co_return;
    setResults(std::move(found));
    Q_EMIT searchCompleted();
}

SearchOverlayModel::Search SearchOverlayModel::currentSearch() const
{
    // A search set through setSearch() takes precedence over the repository's.
    if (m_customSearch)
        return m_customSearch;
    const QPointer<ItemRepository> items =
        m_providers && m_providers->databaseProvider() ? m_providers->databaseProvider()->itemRepo : nullptr;
    if (!items)
        return {};
    return [items](QString query) { return items->search(std::move(query)); };
}

void SearchOverlayModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // noResults() depends on both the query and the results, so its value is compared before and
    // after the change.
    const bool hadNoResults = noResults();
    m_query = query;
    Q_EMIT queryChanged();
    if (noResults() != hadNoResults)
        Q_EMIT noResultsChanged();
}

void SearchOverlayModel::setResults(QList<Item> results)
{
    // Going from empty to empty skips the reset and all signals.
    if (results.isEmpty() && m_results.isEmpty())
        return;
    const bool hadNoResults = noResults();
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
    Q_EMIT resultsChanged();
    if (noResults() != hadNoResults)
        Q_EMIT noResultsChanged();
}

void SearchOverlayModel::namesChanged()
{
    m_namesStale = true;
    // Only the location role is announced; the names themselves are rebuilt on the next data()
    // call.
    if (!m_results.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_results.size()) - 1), {LocationRole});
}
