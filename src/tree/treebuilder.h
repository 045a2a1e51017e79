#pragma once

#include "store/records.h"
#include "tree/treenode.h"

#include <QList>

// Turns the three stored lists, each in the order the store delivers them, into the sidebar's roots:
// one node per workspace in the given order, then the "Unknown" root for items whose workspace is
// gone. Pure and linear in the number of records; every call builds a fresh tree.
TreeNodeList buildTreeRoots(const QList<Workspace> &workspaces, const QList<Group> &groups,
                            const QList<Item> &items);
