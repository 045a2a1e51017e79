/*
 * Builds and runs the SQL for the four tables. A write takes a companion, whose fields are each
 * either present or absent. ColumnCollector pairs the present fields with the table's column names
 * by position, the insert or update checks validate them, and the statement names only those
 * columns, each with one placeholder. Reads build a SELECT of every column of the table from a
 * Where, an order and a limit, then pass the prepared statement to the row reader. The templates
 * are instantiated at the end for the four record types.
 */
#include "store/rows.h"

#include "store/databaseerrors.h"
#include "store/preparedstatement.h"
#include "store/rowreader.h"
#include "store/tables.h"

#include <QByteArray>
#include <QList>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace {

template<typename Record>
QList<Record> readAll(SQLite::Database &db, const char *sql, const QVariantList &args,
                      qsizetype expectedRows = 0)
{
    // Binds the arguments in placeholder order, then reads every row. expectedRows only sets the
    // list's reserved size.
    PreparedStatement query(db, sql);
    query.bind(args);
    return readRecords<Record>(query, expectedRows);
}

// --- writing partial records ---

struct PresentColumn {
    const char *name;
    QVariant value;
};

// Turn each companion field type into a bound value. qlonglong keeps 64-bit ids whole, and the
// optional forms go through sqlArg.
QVariant arg(qint64 value)
{
    return qlonglong(value);
}
QVariant arg(bool value)
{
    return value;
}
QVariant arg(const QString &value)
{
    return value;
}
QVariant arg(const std::optional<QString> &value)
{
    return sqlArg(value);
}
QVariant arg(const std::optional<qint64> &value)
{
    return sqlArg(value);
}
QVariant arg(const QDateTime &value)
{
    return value; // bound as whole seconds
}

class ColumnCollector
{
public:
    explicit ColumnCollector(std::span<const char *const> names)
        : m_names(names)
    {}

    // Called once per field, in column order. m_next also advances for absent fields, so a present
    // field always gets its own column name: a workspaces companion with only name present yields
    // the single pair for the second column.
    template<typename T>
    ColumnCollector &operator<<(const Value<T> &value)
    {
        if (value.isPresent())
            m_present.append({m_names[m_next], arg(value.value())});
        ++m_next;
        return *this;
    }

    // Moves the list out, so the collector is spent after this call.
    QList<PresentColumn> take() { return std::move(m_present); }

private:
    std::span<const char *const> m_names;
    std::size_t m_next = 0;
    QList<PresentColumn> m_present;
};

QList<PresentColumn> presentColumns(const WorkspacesCompanion &c)
{
    // Fields are paired with names by position, so this field order must match the column order of
    // the table description.
    ColumnCollector out(tableInfo(Table::workspaces).columns);
    out << c.id << c.name << c.icon << c.syncId << c.sortOrder << c.createdAt << c.updatedAt;
    return out.take();
}

QList<PresentColumn> presentColumns(const GroupsCompanion &c)
{
    ColumnCollector out(tableInfo(Table::groups).columns);
    out << c.id << c.workspaceId << c.parentGroupId << c.syncId << c.name << c.sortOrder << c.createdAt
        << c.updatedAt;
    return out.take();
}

QList<PresentColumn> presentColumns(const ItemsCompanion &c)
{
    ColumnCollector out(tableInfo(Table::items).columns);
    out << c.id << c.workspaceId << c.groupId << c.title << c.url << c.icon << c.syncId << c.sortOrder
        << c.isPinned << c.isTitleCustom << c.notes << c.createdAt << c.updatedAt;
    return out.take();
}

QList<PresentColumn> presentColumns(const OpenStatesCompanion &c)
{
    ColumnCollector out(tableInfo(Table::openStates).columns);
    out << c.id << c.workspaceId << c.itemId << c.syncId << c.mode << c.sortOrder << c.lastOpenedAt
        << c.createdAt << c.updatedAt;
    return out.take();
}

// --- checks made before a write ---

using FieldErrors = QList<InvalidDataException::FieldError>;

void requirePresent(FieldErrors &errors, const char *field, bool present)
{
    if (!present)
        errors.append({QString::fromLatin1(field), QStringLiteral("This field is required.")});
}

// An absent name is left to requirePresent on insert and is allowed on update. A present name must
// have 1 to 255 UTF-16 code units, as counted by QString::size.
void checkName(FieldErrors &errors, const Value<QString> &name)
{
    if (!name.isPresent())
        return;
    if (name.value().size() < 1)
        errors.append({QStringLiteral("name"), QStringLiteral("Must at least be 1 characters long.")});
    else if (name.value().size() > 255)
        errors.append({QStringLiteral("name"), QStringLiteral("Must at most be 255 characters long.")});
}

// Errors are collected first and thrown together, so one exception lists every failing field, not
// just the first.
void throwIfAny(Table table, const FieldErrors &errors)
{
    if (!errors.isEmpty())
        throw InvalidDataException(QString::fromLatin1(tableInfo(table).name), errors);
}

void checkInsert(const WorkspacesCompanion &c)
{
    FieldErrors errors;
    requirePresent(errors, "name", c.name.isPresent());
    checkName(errors, c.name);
    throwIfAny(Table::workspaces, errors);
}

void checkInsert(const GroupsCompanion &c)
{
    FieldErrors errors;
    requirePresent(errors, "workspace_id", c.workspaceId.isPresent());
    requirePresent(errors, "name", c.name.isPresent());
    checkName(errors, c.name);
    throwIfAny(Table::groups, errors);
}

// Items are checked only for a workspace id. Open states are checked below for a workspace and an
// item id.
void checkInsert(const ItemsCompanion &c)
{
    FieldErrors errors;
    requirePresent(errors, "workspace_id", c.workspaceId.isPresent());
    throwIfAny(Table::items, errors);
}

void checkInsert(const OpenStatesCompanion &c)
{
    FieldErrors errors;
    requirePresent(errors, "workspace_id", c.workspaceId.isPresent());
    requirePresent(errors, "item_id", c.itemId.isPresent());
    throwIfAny(Table::openStates, errors);
}

void checkUpdate(const WorkspacesCompanion &c)
{
    FieldErrors errors;
    checkName(errors, c.name);
    throwIfAny(Table::workspaces, errors);
}

void checkUpdate(const GroupsCompanion &c)
{
    FieldErrors errors;
    checkName(errors, c.name);
    throwIfAny(Table::groups, errors);
}

// Updates of items and open states carry no checked field.
void checkUpdate(const ItemsCompanion &) {}
void checkUpdate(const OpenStatesCompanion &) {}

template<typename Companion>
qint64 insertCompanion(SQLite::Database &db, Table table, const Companion &row)
{
    // The checks run before any SQL is built, so an invalid row throws without touching the table.
    checkInsert(row);
    const QList<PresentColumn> columns = presentColumns(row);
    QByteArray sql = QByteArray("INSERT INTO ") + tableInfo(table).sqlName;
    // With no field present, the row takes every column's default.
    if (columns.isEmpty()) {
        sql += " DEFAULT VALUES";
    } else {
        QByteArray names;
        QByteArray marks;
        for (const PresentColumn &column : columns) {
            // For two present columns this gives INSERT INTO table (a, b) VALUES (?, ?), and the
            // values are bound below in the same order.
            names += (names.isEmpty() ? "" : ", ") + QByteArray(column.name);
            marks += marks.isEmpty() ? "?" : ", ?";
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    PreparedStatement query(db, sql.constData());
    QVariantList args;
    for (const PresentColumn &column : columns)
        args.append(column.value);
    query.bind(args);
    query.exec();
    // Returns the rowid SQLite assigned on this connection to the row just inserted.
    return sqlite3_last_insert_rowid(db.getHandle());
}

template<typename Companion>
int updateCompanion(SQLite::Database &db, Table table, const Companion &changes, const Where &where)
{
    checkUpdate(changes);
    const QList<PresentColumn> columns = presentColumns(changes);
    // A companion with nothing present changes nothing: it returns 0 and runs no statement.
    if (columns.isEmpty())
        return 0;
    QByteArray sql = QByteArray("UPDATE ") + tableInfo(table).sqlName + " SET ";
    QVariantList args;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + QByteArray(columns[i].name) + " = ?";
        args.append(columns[i].value);
    }
    // An empty Where adds no WHERE clause, so every row of the table is updated.
    if (!where.isEmpty())
        sql += " WHERE " + where.sql().toUtf8();
    PreparedStatement query(db, sql.constData());
    // The SET values are bound first and the Where arguments after them, matching the order of
    // placeholders in the text.
    query.bind(args + where.args());
    return query.exec();
}

QByteArray columnList(Table table)
{
    // Comma-separated column names in table order, so a SELECT yields exactly the names RowReader
    // looks for.
    QByteArray list;
    for (const char *column : tableInfo(table).columns)
        list += (list.isEmpty() ? "" : ", ") + QByteArray(column);
    return list;
}

} // namespace

qint64 insertRow(SQLite::Database &db, const WorkspacesCompanion &row)
{
    return insertCompanion(db, Table::workspaces, row);
}
qint64 insertRow(SQLite::Database &db, const GroupsCompanion &row)
{
    return insertCompanion(db, Table::groups, row);
}
qint64 insertRow(SQLite::Database &db, const ItemsCompanion &row)
{
    return insertCompanion(db, Table::items, row);
}
qint64 insertRow(SQLite::Database &db, const OpenStatesCompanion &row)
{
    return insertCompanion(db, Table::openStates, row);
}

int updateRows(SQLite::Database &db, const WorkspacesCompanion &changes, const Where &where)
{
    return updateCompanion(db, Table::workspaces, changes, where);
}
int updateRows(SQLite::Database &db, const GroupsCompanion &changes, const Where &where)
{
    return updateCompanion(db, Table::groups, changes, where);
}
int updateRows(SQLite::Database &db, const ItemsCompanion &changes, const Where &where)
{
    return updateCompanion(db, Table::items, changes, where);
}
int updateRows(SQLite::Database &db, const OpenStatesCompanion &changes, const Where &where)
{
    return updateCompanion(db, Table::openStates, changes, where);
}

template<typename Record>
int deleteRows(SQLite::Database &db, const Where &where)
{
    QByteArray sql = QByteArray("DELETE FROM ") + tableInfo(TableOf<Record>::table).sqlName;
    // As with updates, an empty Where deletes every row of the table.
    if (!where.isEmpty())
        sql += " WHERE " + where.sql().toUtf8();
    PreparedStatement query(db, sql.constData());
    query.bind(where.args());
    return query.exec();
}

template<typename Record>
QList<Record> selectRows(SQLite::Database &db, const Where &where, OrderBy orderBy, int limit)
{
    const Table table = TableOf<Record>::table;
    QByteArray sql = "SELECT " + columnList(table) + " FROM " + tableInfo(table).sqlName;
    QVariantList args = where.args();
    if (!where.isEmpty())
        sql += " WHERE " + where.sql().toUtf8();
    if (!orderBy.isEmpty())
        sql += QByteArray(" ORDER BY ") + orderBy.text();
    // A negative limit means no LIMIT clause. Otherwise the limit is bound last, after the Where
    // arguments, as its placeholder is the last in the text.
    if (limit >= 0) {
        sql += " LIMIT ?";
        args.append(limit);
    }
    // A whole table, as the list holders watch it: counting first is cheap (SQLite counts a table
    // from its b-tree pages alone) and spares the list its repeated growing.
    qsizetype expectedRows = 0;
    // If the count yields no row, expectedRows stays 0, which only skips the reservation.
    if (where.isEmpty() && limit < 0) {
        const QByteArray count = QByteArray("SELECT count(*) FROM ") + tableInfo(table).sqlName;
        PreparedStatement counting(db, count.constData());
        if (counting.step())
            expectedRows = qsizetype(sqlite3_column_int64(counting.handle(), 0));
    }
    return readAll<Record>(db, sql.constData(), args, expectedRows);
}

template<typename Record>
QList<Record> selectRowsById(SQLite::Database &db, const QList<qint64> &ids)
{
    const Table table = TableOf<Record>::table;
    // One statement is prepared once and rerun per id. The result follows the order of ids, and
    // missing ids are skipped.
    const QByteArray sql =
        "SELECT " + columnList(table) + " FROM " + tableInfo(table).sqlName + " WHERE id = ?";
    PreparedStatement query(db, sql.constData());
    return readRecordsById<Record>(query, ids);
}

template<typename Record>
QList<Record> selectRowsSql(SQLite::Database &db, SqlText sql, const QVariantList &args)
{
    return readAll<Record>(db, sql.text(), args);
}

// These four templates are defined only here, so using them with any other Record fails at link
// time.
#define KELVRA_INSTANTIATE_ROWS(Record)                                                                      \
    template int deleteRows<Record>(SQLite::Database &, const Where &);                                      \
    template QList<Record> selectRows<Record>(SQLite::Database &, const Where &, OrderBy, int);              \
    template QList<Record> selectRowsById<Record>(SQLite::Database &, const QList<qint64> &);                \
    template QList<Record> selectRowsSql<Record>(SQLite::Database &, SqlText, const QVariantList &);

KELVRA_INSTANTIATE_ROWS(Workspace)
KELVRA_INSTANTIATE_ROWS(Group)
KELVRA_INSTANTIATE_ROWS(Item)
KELVRA_INSTANTIATE_ROWS(OpenState)

int executeSql(SQLite::Database &db, SqlText sql, const QVariantList &args)
{
    // Prepares, binds and runs a statement in one call, passing on what exec returns.
    PreparedStatement query(db, sql.text());
    query.bind(args);
    return query.exec();
}

// Gives the first column of the first row, typed by its SQLite storage class; no row, or NULL,
// gives an invalid QVariant. For SELECT COALESCE(MAX(sort_order), 0) on an empty table, the result
// is the integer 0.
QVariant queryValue(SQLite::Database &db, SqlText sql, const QVariantList &args)
{
    PreparedStatement query(db, sql.text());
    query.bind(args);
    if (!query.step())
        return {};
    sqlite3_stmt *statement = query.handle();
    switch (sqlite3_column_type(statement, 0)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(statement, 0));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, 0);
    case SQLITE_TEXT:
        // The byte count is taken after the text pointer, so the length matches the UTF-8 form
        // just fetched.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                                 sqlite3_column_bytes(statement, 0));
    case SQLITE_BLOB:
        // A blob is copied into the QByteArray at its stored length, since it may hold zero bytes
        // anywhere.
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                          sqlite3_column_bytes(statement, 0));
    default:
        return {};
    }
}
