// The per-row actions of WorkspaceTreeState: inline edits, the context menu, delete and "Open All".
#include "ui/tree/workspacetreestate.h"

#include "bridge/extensionbridge.h"
#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "state/selectionnotifier.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "ui/tree/workspacetreestores.h"

#include <QSet>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

using EditMode = TreeRowsModel::EditMode;

// Only the three edit names map; none or any other text gives nullopt, which startEdit ignores.
std::optional<EditMode> editModeFromName(const QString &name)
{
    if (name == u"rename")
        return EditMode::rename;
    if (name == u"addItem")
        return EditMode::addItem;
    if (name == u"addGroup")
        return EditMode::addGroup;
    return std::nullopt;
}

QVariantMap entry(const QString &text, const QString &value)
{
    return {{u"text"_s, text}, {u"value"_s, value}};
}

// Closes the item's tab in the store (not waited for) and in the browser.
void closeTabOf(const TreeStores &s, qint64 itemId)
{
    if (s.openStates)
        detach(s.openStates->close(itemId), "Closing a tab", lcUi);
    if (s.bridge)
        s.bridge->closeTab(itemId);
}

} // namespace

void WorkspaceTreeState::startEdit(const QString &key, const QString &mode)
{
    const std::optional<EditMode> editMode = editModeFromName(mode);
    const TreeNodePtr node = m_rows ? m_rows->findNode(key) : nullptr;
    // An unknown mode, or a key no longer in the tree, starts nothing.
    if (!editMode || !node)
        return;
    // The text is set before the mode, so a rename field opens holding the current name and an add
    // field opens empty.
    m_rows->setEditTextSilently(key, *editMode == EditMode::rename ? node->name : QString());
    m_rows->setEditState(key, *editMode, false);
    Q_EMIT editStarted(key, *editMode == EditMode::rename);
}

void WorkspaceTreeState::cancelEdit(const QString &key)
{
    // Nothing happens when no edit is open, so stray calls set no tap suppression.
    if (!m_rows || m_rows->editMode(key) == EditMode::none)
        return;
    // The click that ends an edit (focus goes on press, the click lands on release) must not also
    // select or toggle the row.
    m_rows->setSuppressTapsUntil(key, m_now() + kTapSuppressionMs);
    m_rows->setEditState(key, EditMode::none, false);
}

void WorkspaceTreeState::editFocusLost(const QString &key)
{
    // While a submission is in flight the field may lose focus without cancelling it.
    if (m_rows && m_rows->editMode(key) != EditMode::none && !m_rows->isSubmitting(key))
        cancelEdit(key);
}

void WorkspaceTreeState::commitEdit(const QString &key, const QString &text)
{
    // A second commit during a submission, such as a repeated Enter, is ignored.
    if (!m_rows || m_rows->isSubmitting(key))
        return;
    switch (m_rows->editMode(key)) {
    case EditMode::none:
        break;
    case EditMode::rename:
        finishRename(key, text);
        break;
    case EditMode::addGroup:
        finishAddGroup(key, text);
        break;
    case EditMode::addItem:
        // Adding an item reads a page title first, so it runs as a task; the other two finish at
        // once.
        run(finishAddItem(key, text), "Adding an item");
        break;
    }
}

void WorkspaceTreeState::finishAddGroup(const QString &key, const QString &text)
{
    // The field closes before any check, so an empty name simply ends the edit.
    m_rows->setEditState(key, EditMode::none, false);
    const QString name = text.trimmed();
    const TreeNodePtr node = m_rows->findNode(key);
    // Groups are added only under a workspace row.
    if (name.isEmpty() || !node || node->type != TreeNodeType::workspace || !stores().groups)
        return;
    detach(stores().groups->insert(node->id, name), "Adding a group", lcUi);
    // Expanded so that the new group is in view; an already expanded row is not toggled shut.
    if (!m_rows->isExpanded(key))
        m_rows->toggle(key);
}

void WorkspaceTreeState::finishRename(const QString &key, const QString &text)
{
    m_rows->setEditState(key, EditMode::none, false);
    const QString name = text.trimmed();
    const TreeNodePtr node = m_rows->findNode(key);
    // An unchanged name writes nothing, and item rows are not renamed here.
    if (name.isEmpty() || !node || name == node->name)
        return;
    const TreeStores s = stores();
    if (node->type == TreeNodeType::workspace && s.workspaces)
        detach(s.workspaces->rename(node->id, name), "Renaming a workspace", lcUi);
    else if (node->type == TreeNodeType::group && s.groups)
        detach(s.groups->rename(node->id, name), "Renaming a group", lcUi);
}

QCoro::Task<> WorkspaceTreeState::finishAddItem(QString key, QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        cancelEdit(key);
        co_return;
    }
    const QString url =
        trimmed.startsWith(u"http://") || trimmed.startsWith(u"https://") ? trimmed : u"https://"_s + trimmed;
    // The row shows as submitting while the title is fetched, which also blocks further commits
    // and focus-loss cancels.
    m_rows->setEditState(key, EditMode::addItem, true);
    // The store handles are taken before the await and used after it.
    const TreeStores s = stores();
    QPointer<WorkspaceTreeState> self(this);

    auto fetching = m_fetchTitle(url);
    const std::optional<QString> title = co_await fetching;
    // The row may have gone while the page was being read.
    if (!self || !m_rows)
        co_return;
    const TreeNodePtr node = m_rows->findNode(key);
    if (!node || !s.items)
        co_return;
    std::optional<qint64> workspaceId;
    std::optional<qint64> groupId;
    // Added straight under a workspace, or inside a group of its workspace; on any other row kind
    // nothing is inserted and the edit just closes.
    if (node->type == TreeNodeType::workspace) {
        workspaceId = node->id;
    } else if (node->type == TreeNodeType::group) {
        workspaceId = node->workspaceId;
        groupId = node->id;
    }
    if (workspaceId) {
        try {
            // The fetched title when there is one, else the address itself.
            auto inserting = s.items->insert(title.value_or(url), url, *workspaceId, groupId);
            co_await inserting;
        } catch (const std::exception &e) {
            // The field comes back with its text, so that nothing typed is lost.
            if (self && m_rows) {
                m_rows->setEditState(key, EditMode::addItem, false);
                Q_EMIT editFailed(key, QString::fromUtf8(e.what()));
            }
            // Rethrown to whoever awaits the task, after the row is back in edit mode.
            throw;
        }
    }
    if (!self || !m_rows)
        co_return;
    m_rows->setEditState(key, EditMode::none, false);
    // Expanded so that the new item is in view.
    if (!m_rows->isExpanded(key))
        m_rows->toggle(key);
}

void WorkspaceTreeState::showContextMenu(const QString &key, QPointF scenePosition)
{
    // Rows with no entries, placeholders and drop zones, get no menu.
    if (!contextMenuEntries(key).isEmpty())
        Q_EMIT contextMenuRequested(key, scenePosition);
}

QVariantList WorkspaceTreeState::contextMenuEntries(const QString &key) const
{
    const TreeNodePtr node = m_rows ? m_rows->findNode(key) : nullptr;
    if (!node)
        return {};
    QVariantList entries;
    switch (node->type) {
    case TreeNodeType::workspace:
        entries << entry(u"Add Group"_s, u"add_group"_s) << entry(u"Add Item"_s, u"add_item"_s)
                << entry(u"Rename (F2)"_s, u"rename"_s);
        break;
    case TreeNodeType::group:
        entries << entry(u"Add Item"_s, u"add_item"_s) << entry(u"Open All"_s, u"open_all"_s)
                << entry(u"Rename (F2)"_s, u"rename"_s);
        break;
    case TreeNodeType::item:
        break;
    case TreeNodeType::placeholder:
    case TreeNodeType::dropZone:
        return {};
    }
    // Item rows get Delete alone; workspaces and groups get their entries, a divider, then Delete.
    if (!entries.isEmpty())
        entries << entry(QString(), u"divider"_s);
    entries << entry(u"Delete"_s, u"delete"_s);
    return entries;
}

void WorkspaceTreeState::runMenuAction(const QString &key, const QString &value)
{
    if (value == u"add_group")
        startEdit(key, u"addGroup"_s);
    else if (value == u"add_item")
        startEdit(key, u"addItem"_s);
    else if (value == u"rename")
        startEdit(key, u"rename"_s);
    else if (value == u"delete")
        requestDelete(key);
    else if (value == u"open_all")
        openAll(key);
}

// Example: a group named Work with children gives: Delete "Work" and all its contents?
QString WorkspaceTreeState::deleteConfirmationText(const TreeNode &node)
{
    // Placeholders count as contents, so workspaces and groups always say so.
    return u"Delete \""_s + node.name + u'"' +
           (node.children.isEmpty() ? QString() : u" and all its contents"_s) + u'?';
}

void WorkspaceTreeState::requestDelete(const QString &key)
{
    const TreeNodePtr node = m_rows ? m_rows->findNode(key) : nullptr;
    if (!node)
        return;
    // Items are deleted at once; workspaces and groups ask for confirmation first, and other kinds
    // do nothing.
    if (node->type == TreeNodeType::item)
        deleteItem(*node);
    else if (node->type == TreeNodeType::workspace || node->type == TreeNodeType::group)
        Q_EMIT deleteConfirmationRequested(key, deleteConfirmationText(*node));
}

void WorkspaceTreeState::confirmDelete(const QString &key)
{
    const TreeNodePtr node = m_rows ? m_rows->findNode(key) : nullptr;
    if (!node)
        return;
    const TreeStores s = stores();
    if (node->type == TreeNodeType::group) {
        // Group deletion reads the store for subgroups, so it runs as a task.
        run(deleteGroup(s, node->id), "Deleting a group");
    } else if (node->type == TreeNodeType::workspace) {
        // Every item below, at any depth, including those inside collapsed rows.
        std::vector<const TreeNode *> stack{node.get()};
        while (!stack.empty()) {
            const TreeNode *next = stack.back();
            stack.pop_back();
            if (next->type == TreeNodeType::item)
                closeTabOf(s, next->id);
            // Children are pushed in reverse so that they are visited in display order.
            for (auto it = next->children.crbegin(); it != next->children.crend(); ++it)
                stack.push_back(it->get());
        }
        // Selection and the saved active item are cleared before the workspace is removed.
        clearSelection();
        if (s.workspaces)
            detach(s.workspaces->remove(node->id), "Deleting a workspace", lcUi);
    }
}

void WorkspaceTreeState::deleteItem(const TreeNode &node)
{
    const TreeStores s = stores();
    // Selection is cleared only when the deleted item is the active one.
    if (s.selection && s.selection->activeItemId() == node.id)
        clearSelection();
    closeTabOf(s, node.id);
    if (s.items)
        detach(s.items->remove(node.id), "Deleting an item", lcUi);
}

void WorkspaceTreeState::clearSelection()
{
    const TreeStores s = stores();
    if (s.selection) {
        s.selection->setActiveItemId(std::nullopt);
        s.selection->selectNode(nullptr);
    }
    if (s.session)
        detach(s.session->saveLastActiveItemId(std::nullopt), "Saving the active item", lcUi);
}

QCoro::Task<> WorkspaceTreeState::deleteGroup(TreeStores s, qint64 groupId)
{
    // The group and every group below it, breadth first; a cycle in stored data cannot loop.
    QList<qint64> collected{groupId};
    QSet<qint64> seen{groupId};
    // collected grows while it is walked, which gives breadth-first order. Example: group 1 with
    // children 2 and 3, where 2 lists 1 again, gives 1, 2, 3.
    for (qsizetype i = 0; i < collected.size(); ++i) {
        auto reading = s.groups->getChildGroupIds(collected[i]);
        const QList<qint64> children = co_await reading;
        for (qint64 child : children) {
            if (!seen.contains(child)) {
                seen.insert(child);
                collected.append(child);
            }
        }
    }
    // Each group's items are read from the store, so those inside collapsed rows are included, and
    // their tabs are closed before the items are deleted.
    for (qint64 id : std::as_const(collected)) {
        auto reading = s.items->getByGroupId(id);
        const QList<Item> items = co_await reading;
        for (const Item &item : items)
            closeTabOf(s, item.id);
        auto deleting = s.items->deleteByGroupId(id);
        co_await deleting;
    }
    // Deepest first, so that no group outlives its parent.
    for (auto it = collected.crbegin(); it != collected.crend(); ++it) {
        auto deleting = s.groups->remove(*it);
        co_await deleting;
    }
    // Selection is cleared, and the cleared active item saved, only after the whole subtree is
    // gone.
    if (s.selection) {
        s.selection->setActiveItemId(std::nullopt);
        s.selection->selectNode(nullptr);
    }
    if (s.session) {
        auto saving = s.session->saveLastActiveItemId(std::nullopt);
        co_await saving;
    }
}

void WorkspaceTreeState::openAll(const QString &key)
{
    const TreeNodePtr node = m_rows ? m_rows->findNode(key) : nullptr;
    // Only group rows that carry a workspace id can open all.
    if (!node || node->type != TreeNodeType::group || !node->workspaceId || !stores().openStates)
        return;
    QList<qint64> itemIds;
    // Direct item children only; items inside subgroups are not opened.
    for (const TreeNodePtr &child : node->children) {
        if (child->type == TreeNodeType::item)
            itemIds.append(child->id);
    }
    run(openAllItems(stores(), *node->workspaceId, itemIds), "Opening a group's items");
}

QCoro::Task<> WorkspaceTreeState::openAllItems(TreeStores s, qint64 workspaceId, QList<qint64> itemIds)
{
    // Opened one at a time, each awaited before the next, in display order.
    for (qint64 id : itemIds) {
        auto opening = s.openStates->openPermanent(workspaceId, id);
        co_await opening;
    }
}
