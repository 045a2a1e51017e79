#include "tree/treebuilder.h"

#include <QHash>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 orphanRootId = -1;
constexpr int none = -1;

// A list of record positions threaded through a shared array of "next" links: appending keeps the
// input order and allocates nothing per list. Large trees are all small lists.
struct Chain {
    int head = none;
    int tail = none;
    int count = 0;

    void append(std::vector<int> &next, int index)
    {
        if (tail == none)
            head = index;
        else
            next[tail] = index;
        tail = index;
        ++count;
    }
};

template<typename Fn>
void forEach(const Chain &chain, const std::vector<int> &next, Fn fn)
{
    for (int i = chain.head; i != none; i = next[i])
        fn(i);
}

// An item's node depends on the item alone: under its workspace and under the orphan root alike it
// names the item's own workspace.
TreeNodePtr itemNode(const Item &item)
{
    return makeTreeNode(TreeNode{
        .id = item.id,
        .type = TreeNodeType::item,
        .name = item.title.isEmpty() ? item.url : item.title,
        .icon = item.icon,
        .url = item.url,
        .workspaceId = item.workspaceId,
        .parentId = item.groupId,
    });
}

// Indexes every record once by where it hangs, then builds the nodes top down.
class TreeBuilder
{
public:
    TreeBuilder(const QList<Workspace> &workspaces, const QList<Group> &groups, const QList<Item> &items)
        : m_workspaces(workspaces)
        , m_groups(groups)
        , m_workspaceGroups(workspaces.size())
        , m_workspaceItems(workspaces.size())
        , m_workspaceMissing(workspaces.size())
        , m_groupWorkspace(groups.size(), none)
        , m_groupGroups(groups.size())
        , m_groupItems(groups.size())
        , m_nextGroup(groups.size(), none)
        , m_nextItem(items.size(), none)
        , m_itemNodes(items.size())
        , m_groupNodes(groups.size())
    {
        QHash<qint64, int> workspaceSlots;
        workspaceSlots.reserve(workspaces.size());
        for (int w = 0; w < workspaces.size(); ++w)
            workspaceSlots.emplace(workspaces[w].id, w);

        // Groups whose workspace is not given are never shown, and their items count as missing.
        QHash<qint64, int> groupSlots;
        groupSlots.reserve(groups.size());
        for (int g = 0; g < groups.size(); ++g) {
            const auto w = workspaceSlots.constFind(groups[g].workspaceId);
            if (w == workspaceSlots.cend())
                continue;
            m_groupWorkspace[g] = *w;
            groupSlots.emplace(groups[g].id, g);
        }
        // A group is reached only through a parent of its own workspace; one whose parent chain does
        // not lead to the top level (missing parent, parent elsewhere, a cycle) is never visited.
        for (int g = 0; g < groups.size(); ++g) {
            const int w = m_groupWorkspace[g];
            if (w == none)
                continue;
            const std::optional<qint64> parent = groups[g].parentGroupId;
            if (!parent) {
                m_workspaceGroups[w].append(m_nextGroup, g);
                continue;
            }
            const auto p = groupSlots.constFind(*parent);
            if (p != groupSlots.cend() && m_groupWorkspace[*p] == w)
                m_groupGroups[*p].append(m_nextGroup, g);
        }

        // Items whose group the workspace does not have are shown at its top level after its own
        // items, kept together by group id in the order in which those ids first appeared.
        QHash<std::pair<int, qint64>, int> missingSlots;
        for (int i = 0; i < items.size(); ++i) {
            const Item &item = items[i];
            // Made here, in input order, while the record is at hand: walking the records again in
            // tree order would miss the cache on every item of a large tree.
            m_itemNodes[i] = itemNode(item);
            const auto w = workspaceSlots.constFind(item.workspaceId);
            if (w == workspaceSlots.cend()) {
                m_orphans.append(m_nextItem, i);
                continue;
            }
            if (!item.groupId) {
                m_workspaceItems[*w].append(m_nextItem, i);
                continue;
            }
            const auto g = groupSlots.constFind(*item.groupId);
            if (g != groupSlots.cend() && m_groupWorkspace[*g] == *w) {
                m_groupItems[*g].append(m_nextItem, i);
                continue;
            }
            auto m = missingSlots.find({*w, *item.groupId});
            if (m == missingSlots.end()) {
                m = missingSlots.insert({*w, *item.groupId}, int(m_missingItems.size()));
                m_missingItems.emplace_back();
                m_nextMissing.push_back(none);
                m_workspaceMissing[*w].append(m_nextMissing, *m);
            }
            m_missingItems[*m].append(m_nextItem, i);
        }
    }

    // Call once: it hands the item nodes over to the tree.
    TreeNodeList build()
    {
        TreeNodeList roots;
        roots.reserve(m_workspaces.size() + 1);
        for (int w = 0; w < m_workspaces.size(); ++w) {
            const Workspace &workspace = m_workspaces[w];
            m_workspace = w;
            m_workspaceId = workspace.id;
            roots.append(makeTreeNode(TreeNode{
                .id = workspace.id,
                .type = TreeNodeType::workspace,
                .name = workspace.name,
                .icon = workspace.icon,
                .children = buildWorkspaceChildren(workspace.id),
            }));
        }
        if (m_orphans.count > 0) {
            TreeNodeList children;
            children.reserve(m_orphans.count);
            appendItems(children, m_orphans);
            roots.append(makeTreeNode(TreeNode{
                .id = orphanRootId,
                .type = TreeNodeType::workspace,
                .name = u"Unknown"_s,
                .children = std::move(children),
            }));
        }
        return roots;
    }

private:
    // Groups nest as deep as the stored data says, so they are built without recursion: a walk from
    // the top level lists every group after its parent, and building them in the reverse of that
    // order finds each group's subgroups already made. Only groups reached from the top are walked,
    // so a cycle of parents is never entered.
    TreeNodeList buildWorkspaceChildren(qint64 workspaceId)
    {
        std::vector<int> order;
        std::vector<int> pending;
        forEach(m_workspaceGroups[m_workspace], m_nextGroup, [&](int g) { pending.push_back(g); });
        while (!pending.empty()) {
            const int g = pending.back();
            pending.pop_back();
            order.push_back(g);
            forEach(m_groupGroups[g], m_nextGroup, [&](int child) { pending.push_back(child); });
        }
        for (auto g = order.crbegin(); g != order.crend(); ++g) {
            const Group &record = m_groups[*g];
            m_groupNodes[*g] = makeTreeNode(TreeNode{
                .id = record.id,
                .type = TreeNodeType::group,
                .name = record.name,
                .workspaceId = m_workspaceId,
                .parentGroupId = record.parentGroupId,
                .children = buildGroupChildren(*g, record.id, TreeNodeType::group),
            });
        }
        return buildGroupChildren(std::nullopt, workspaceId, TreeNodeType::workspace);
    }

    // The children of the current workspace (no group) or of one of its groups (by position):
    // groups, then items, then a placeholder when empty or a drop zone after a group's items.
    TreeNodeList buildGroupChildren(std::optional<int> group, qint64 parentId, TreeNodeType parentType)
    {
        const Chain &groups = group ? m_groupGroups[*group] : m_workspaceGroups[m_workspace];
        const Chain &items = group ? m_groupItems[*group] : m_workspaceItems[m_workspace];
        int missingCount = 0;
        if (!group) {
            forEach(m_workspaceMissing[m_workspace], m_nextMissing,
                    [&](int m) { missingCount += m_missingItems[m].count; });
        }

        TreeNodeList children;
        children.reserve(groups.count + items.count + missingCount + 1);
        forEach(groups, m_nextGroup, [&](int g) { children.append(std::move(m_groupNodes[g])); });
        appendItems(children, items);
        if (!group) {
            forEach(m_workspaceMissing[m_workspace], m_nextMissing,
                    [&](int m) { appendItems(children, m_missingItems[m]); });
        }

        if (children.isEmpty()) {
            children.append(makeTreeNode(TreeNode{
                .id = -parentId,
                .type = TreeNodeType::placeholder,
                .name = parentType == TreeNodeType::workspace ? u"No groups yet"_s : u"No items yet"_s,
                .workspaceId = m_workspaceId,
            }));
        } else if (parentType == TreeNodeType::group && items.count > 0) {
            children.append(makeTreeNode(TreeNode{
                .id = -parentId,
                .type = TreeNodeType::dropZone,
                .workspaceId = m_workspaceId,
                .parentId = parentId,
            }));
        }
        return children;
    }

    void appendItems(TreeNodeList &children, const Chain &chain)
    {
        forEach(chain, m_nextItem, [&](int i) { children.append(std::move(m_itemNodes[i])); });
    }

    const QList<Workspace> &m_workspaces;
    const QList<Group> &m_groups;

    // Per workspace: its top-level groups, its own items, and its lists of items of missing groups.
    std::vector<Chain> m_workspaceGroups;
    std::vector<Chain> m_workspaceItems;
    std::vector<Chain> m_workspaceMissing;
    // Per group: its workspace's position (none when that is not given), subgroups and items.
    std::vector<int> m_groupWorkspace;
    std::vector<Chain> m_groupGroups;
    std::vector<Chain> m_groupItems;
    std::vector<Chain> m_missingItems;
    Chain m_orphans;

    std::vector<int> m_nextGroup;
    std::vector<int> m_nextItem;
    std::vector<int> m_nextMissing;
    std::vector<TreeNodePtr> m_itemNodes;
    // Group nodes made for the current workspace, waiting for their parent.
    std::vector<TreeNodePtr> m_groupNodes;

    // The workspace being built.
    int m_workspace = none;
    qint64 m_workspaceId = 0;
};

} // namespace

TreeNodeList buildTreeRoots(const QList<Workspace> &workspaces, const QList<Group> &groups,
                            const QList<Item> &items)
{
    return TreeBuilder(workspaces, groups, items).build();
}
