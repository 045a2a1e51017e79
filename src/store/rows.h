#pragma once

#include "store/companions.h"
#include "store/records.h"
#include "store/sqlquery.h"

#include <QList>

#include <optional>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

// Typed statements on an open connection. They run on the database worker, inside the functions
// handed to AppDatabase::run and AppDatabase::transaction; from the UI thread use the async
// forms on AppDatabase's tables instead.

// The table behind each record and partial record.
template<typename Record>
struct TableOf;
template<>
struct TableOf<Workspace> {
    static constexpr Table table = Table::workspaces;
    using Companion = WorkspacesCompanion;
};
template<>
struct TableOf<Group> {
    static constexpr Table table = Table::groups;
    using Companion = GroupsCompanion;
};
template<>
struct TableOf<Item> {
    static constexpr Table table = Table::items;
    using Companion = ItemsCompanion;
};
template<>
struct TableOf<OpenState> {
    static constexpr Table table = Table::openStates;
    using Companion = OpenStatesCompanion;
};

// Checks the partial record (required fields, name length), then inserts it; returns the new id.
// Throws InvalidDataException before anything is written.
qint64 insertRow(SQLite::Database &db, const WorkspacesCompanion &row);
qint64 insertRow(SQLite::Database &db, const GroupsCompanion &row);
qint64 insertRow(SQLite::Database &db, const ItemsCompanion &row);
qint64 insertRow(SQLite::Database &db, const OpenStatesCompanion &row);

// Writes the present fields to every row matching `where`; returns the number of changed rows.
// A name that is present is checked as on insert.
int updateRows(SQLite::Database &db, const WorkspacesCompanion &changes, const Where &where);
int updateRows(SQLite::Database &db, const GroupsCompanion &changes, const Where &where);
int updateRows(SQLite::Database &db, const ItemsCompanion &changes, const Where &where);
int updateRows(SQLite::Database &db, const OpenStatesCompanion &changes, const Where &where);

// Deletes the matching rows of Record's table; returns how many.
template<typename Record>
int deleteRows(SQLite::Database &db, const Where &where);

// All matching rows, every column read by name. limit < 0: no limit.
template<typename Record>
QList<Record> selectRows(SQLite::Database &db, const Where &where = {}, OrderBy orderBy = {}, int limit = -1);

// The rows with these ids, in the order of ids; ids without a row are left out.
template<typename Record>
QList<Record> selectRowsById(SQLite::Database &db, const QList<qint64> &ids);

template<typename Record>
std::optional<Record> selectRow(SQLite::Database &db, const Where &where = {}, OrderBy orderBy = {})
{
    QList<Record> rows = selectRows<Record>(db, where, orderBy, 1);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.takeFirst();
}

// Rows of a hand-written SELECT that yields the record's columns (found by name, in any order),
// e.g. with a join. A NULL in a not-null column throws DatabaseException, as in selectRows.
template<typename Record>
QList<Record> selectRowsSql(SQLite::Database &db, SqlText sql, const QVariantList &args = {});

// Raw statements with bound arguments: the number of changed rows, or the first column of the first
// row (an invalid QVariant when there is no row or the value is NULL).
int executeSql(SQLite::Database &db, SqlText sql, const QVariantList &args = {});
QVariant queryValue(SQLite::Database &db, SqlText sql, const QVariantList &args = {});

// Binds args to the placeholders 1..n of a statement written directly with SQLiteCpp.
void bindArgs(SQLite::Statement &query, const QVariantList &args);
