// buildTreeRoots at growing sizes: 100 workspaces, groups nested three deep, items spread over the
// workspaces' top levels and all their groups. Prints one line per size and the per-node cost ratio.
#include "support/timing.h"
#include "tree/treebuilder.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int workspaceCount = 100;

struct Records {
    QList<Workspace> workspaces;
    QList<Group> groups;
    QList<Item> items;
};

Records generate(int itemCount)
{
    Records r;
    qint64 nextGroupId = 1;
    qint64 nextItemId = 1;
    const int itemsPerWorkspace = itemCount / workspaceCount;
    // One tree is a top group with two children of two children each: seven groups, three deep.
    const int treesPerWorkspace = std::max(1, itemCount / 3000);
    for (int w = 1; w <= workspaceCount; ++w) {
        Workspace ws;
        ws.id = w;
        ws.name = u"Workspace %1"_s.arg(w);
        r.workspaces.append(ws);

        QList<qint64> groupIds;
        for (int t = 0; t < treesPerWorkspace; ++t) {
            auto addGroup = [&](std::optional<qint64> parent) {
                Group g;
                g.id = nextGroupId++;
                g.workspaceId = w;
                g.parentGroupId = parent;
                g.name = u"Group %1"_s.arg(g.id);
                r.groups.append(g);
                groupIds.append(g.id);
                return g.id;
            };
            const qint64 top = addGroup(std::nullopt);
            for (int c = 0; c < 2; ++c) {
                const qint64 child = addGroup(top);
                for (int gc = 0; gc < 2; ++gc)
                    addGroup(child);
            }
        }
        for (int i = 0; i < itemsPerWorkspace; ++i) {
            Item item;
            item.id = nextItemId++;
            item.workspaceId = w;
            const auto slot = i % (groupIds.size() + 1);
            if (slot < groupIds.size())
                item.groupId = groupIds[slot];
            item.title = u"Page %1"_s.arg(item.id);
            item.url = u"https://example.org/page/%1"_s.arg(item.id);
            r.items.append(item);
        }
    }
    return r;
}

qsizetype countNodes(const TreeNodeList &nodes)
{
    qsizetype n = nodes.size();
    for (const TreeNodePtr &node : nodes)
        n += countNodes(node->children);
    return n;
}

struct Figure {
    qsizetype nodes = 0;
    double buildNs = 0;   // median time to build a tree
    double releaseNs = 0; // median time to free the tree it replaces
};

// Each run builds a new tree while the previous one is still shown, then frees the previous one,
// as the tree view does when a list changes.
Figure measure(int itemCount)
{
    const Records records = generate(itemCount);
    TreeNodeList shown = buildTreeRoots(records.workspaces, records.groups, records.items);
    Figure figure;
    figure.nodes = countNodes(shown);

    const int runs = std::clamp(int(4'000'000 / figure.nodes), 15, 2000);
    std::vector<qint64> builds;
    std::vector<qint64> releases;
    builds.reserve(runs);
    releases.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const qint64 start = threadCpuNanoseconds();
        TreeNodeList next = buildTreeRoots(records.workspaces, records.groups, records.items);
        const qint64 built = threadCpuNanoseconds();
        shown = std::move(next);
        const qint64 released = threadCpuNanoseconds();
        builds.push_back(built - start);
        releases.push_back(released - built);
    }
    figure.buildNs = median(std::move(builds));
    figure.releaseNs = median(std::move(releases));
    return figure;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    double firstPerNode = 0;
    double lastPerNode = 0;
    for (int items : {1'000, 10'000, 100'000}) {
        const Figure f = measure(items);
        const double perNode = f.buildNs / double(f.nodes);
        if (firstPerNode == 0)
            firstPerNode = perNode;
        lastPerNode = perNode;
        out << u"buildTreeRoots items=%1 nodes=%2 build_ms=%3 ns_per_node=%4 release_previous_ms=%5"_s
                   .arg(items)
                   .arg(f.nodes)
                   .arg(f.buildNs / 1e6, 0, 'f', 3)
                   .arg(perNode, 0, 'f', 1)
                   .arg(f.releaseNs / 1e6, 0, 'f', 3)
            << Qt::endl;
    }
    out << u"buildTreeRoots per_node_ratio_100000_vs_1000=%1"_s.arg(lastPerNode / firstPerNode, 0, 'f', 2)
        << Qt::endl;
    return 0;
}
