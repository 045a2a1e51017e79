#pragma once

#include "store/sqlquery.h"

#include <QSet>
#include <QtGlobal>

#include <array>

// The rows that writes changed, table by table, as SQLite's update hook reports them: every row
// inserted, updated or deleted, those reached by ON DELETE CASCADE and SET NULL included. Past a
// bound a table only counts as "many rows changed", which keeps a bulk write's record small.
class ChangeSet
{
public:
    static constexpr qsizetype maxIdsPerTable = 32768;

    void record(Table table, qint64 id);
    // Every row of the table may have changed.
    void recordAll(Table table);
    // Adds the changes of other to the tables in `only`.
    void merge(const ChangeSet &other, TableSet only = allTables);
    void clear();

    [[nodiscard]] bool isEmpty() const { return !m_tables; }
    [[nodiscard]] TableSet tables() const { return m_tables; }
    // True when more rows changed than were kept; ids() is then incomplete.
    [[nodiscard]] bool isOverflowed(Table table) const { return rows(table).overflowed; }
    [[nodiscard]] const QSet<qint64> &ids(Table table) const { return rows(table).ids; }
    // Whether the row may have changed.
    [[nodiscard]] bool touches(Table table, qint64 id) const
    {
        const Rows &r = rows(table);
        return r.overflowed || r.ids.contains(id);
    }

private:
    struct Rows {
        QSet<qint64> ids;
        bool overflowed = false;
    };
    static constexpr std::size_t slot(Table table)
    {
        switch (table) {
        case Table::workspaces:
            return 0;
        case Table::groups:
            return 1;
        case Table::items:
            return 2;
        case Table::openStates:
            break;
        }
        return 3;
    }
    [[nodiscard]] const Rows &rows(Table table) const { return m_rows[slot(table)]; }
    Rows &rows(Table table) { return m_rows[slot(table)]; }

    std::array<Rows, 4> m_rows;
    TableSet m_tables;
};
