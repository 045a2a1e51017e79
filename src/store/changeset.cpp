/*
 * Keeps the changed row ids of each table, and once a table already holds the maximum of 32768
 * ids, marks that table as overflowed so that any of its rows counts as changed.
 */
#include "store/changeset.h"

void ChangeSet::record(Table table, qint64 id)
{
    m_tables |= table;
    Rows &r = rows(table);
    if (r.overflowed)
        return;
    if (r.ids.size() >= maxIdsPerTable) {
        // Dropping the kept ids frees their memory, and touches() now answers true for every row.
        r.ids = {};
        r.overflowed = true;
        return;
    }
    r.ids.insert(id);
}

void ChangeSet::recordAll(Table table)
{
    m_tables |= table;
    Rows &r = rows(table);
    r.ids = {};
    r.overflowed = true;
}

void ChangeSet::merge(const ChangeSet &other, TableSet only)
{
    for (const Table table : {Table::workspaces, Table::groups, Table::items, Table::openStates}) {
        if (!only.testFlag(table) || !other.m_tables.testFlag(table))
            continue;
        if (other.isOverflowed(table)) {
            recordAll(table);
            continue;
        }
        // Going through record() keeps the per-table bound when two sets are merged.
        for (const qint64 id : other.ids(table))
            record(table, id);
    }
}

void ChangeSet::clear()
{
    for (Rows &r : m_rows)
        r = {};
    m_tables = {};
}
