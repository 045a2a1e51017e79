#pragma once

#include <QString>

// The size of a heavy user's store.
struct LargeStoreSize {
    int workspaces = 100;
    int groups = 10000;  // spread evenly over the workspaces; every fifth nested in the one before
    int items = 100000;  // spread evenly over the groups; every tenth at its workspace's top level
    int openTabs = 5000; // spread evenly over the workspaces
};

struct LargeStoreCounts {
    qint64 workspaces = 0;
    qint64 groups = 0;
    qint64 items = 0;
    qint64 openTabs = 0;
};

// Writes a kelvra.db of the given size into dataFolder (created if missing, replaced if present),
// with the current schema, plausible texts and sync ids. Deterministic for a given size.
LargeStoreCounts generateLargeStore(const QString &dataFolder, const LargeStoreSize &size = {});
