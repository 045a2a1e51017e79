/*
 * Turns the rows of a prepared SELECT into records of the four tables. A RowReader maps each
 * column in the table's description to its index in the statement once. The read functions then
 * address columns by their table position, and the result may list them in any order. readRecords
 * builds the reader only once a first row has been stepped to. readRecordsById builds one reader
 * and reuses it across repeated runs of the same statement.
 */
#include "store/rowreader.h"

#include "store/databaseerrors.h"
#include "store/preparedstatement.h"
#include "store/rows.h"
#include "store/tables.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <optional>

namespace {

// Reads the columns of one table from a statement, each found by its name once per statement.
class RowReader
{
public:
    RowReader(sqlite3_stmt *statement, Table table)
        : m_statement(statement)
        , m_table(tableInfo(table))
    {
        // A linear search per column: with at most 13 columns, this is at most 169 name
        // comparisons per statement, not per row.
        const int count = sqlite3_column_count(m_statement);
        for (std::size_t c = 0; c < m_table.columns.size(); ++c) {
            int found = -1;
            for (int i = 0; i < count && found < 0; ++i) {
                if (std::strcmp(sqlite3_column_name(m_statement, i), m_table.columns[c]) == 0)
                    found = i;
            }
            // A column the result lacks throws here, naming the table and column, rather than at
            // some later read.
            if (found < 0)
                throw DatabaseException(
                    QStringLiteral("The result has no column %1.%2")
                        .arg(QLatin1String(m_table.name), QLatin1String(m_table.columns[c])));
            m_index[c] = found;
        }
    }

    qint64 int64(int c) const
    {
        requireValue(c);
        return sqlite3_column_int64(m_statement, m_index[c]);
    }
    std::optional<qint64> optionalInt64(int c) const
    {
        if (isNull(c))
            return std::nullopt;
        return sqlite3_column_int64(m_statement, m_index[c]);
    }
    QString text(int c) const
    {
        requireValue(c);
        return textAt(c);
    }
    std::optional<QString> optionalText(int c) const
    {
        if (isNull(c))
            return std::nullopt;
        return textAt(c);
    }
    // Any non-zero integer reads as true. NULL throws, as in int64.
    bool boolean(int c) const { return int64(c) != 0; }
    // Kept as the instant: the local form is worked out only when a reader asks for it.
    LocalDateTime dateTime(int c) const { return LocalDateTime::fromSecsSinceEpoch(int64(c)); }

private:
    bool isNull(int c) const { return sqlite3_column_type(m_statement, m_index[c]) == SQLITE_NULL; }
    void requireValue(int c) const
    {
        if (isNull(c))
            throw DatabaseException(QStringLiteral("NULL in the not-null column %1.%2")
                                        .arg(QLatin1String(m_table.name), QLatin1String(m_table.columns[c])));
    }
    QString textAt(int c) const
    {
        // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count matches the
        // UTF-8 text just fetched, and the QString takes exactly that length.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, m_index[c]));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, m_index[c]));
    }

    sqlite3_stmt *m_statement;
    const TableInfo &m_table;
    // Indexed by column position in the table description. The 13 slots fit the items table, whose
    // read uses columns 0 to 12.
    std::array<int, 13> m_index{};
};

// The unused pointer argument only selects the overload for a record type. The arguments follow
// the table's column order: id, name, the two optional texts, sort order, then the two times.
Workspace read(const RowReader &r, Workspace *)
{
    return Workspace{r.int64(0), r.text(1),     r.optionalText(2), r.optionalText(3),
                     r.int64(4), r.dateTime(5), r.dateTime(6)};
}

Group read(const RowReader &r, Group *)
{
    return Group{r.int64(0), r.int64(1), r.optionalInt64(2), r.optionalText(3),
                 r.text(4),  r.int64(5), r.dateTime(6),      r.dateTime(7)};
}

Item read(const RowReader &r, Item *)
{
    return Item{r.int64(0),        r.int64(1),        r.optionalInt64(2), r.text(3),    r.text(4),
                r.optionalText(5), r.optionalText(6), r.int64(7),         r.boolean(8), r.boolean(9),
                r.text(10),        r.dateTime(11),    r.dateTime(12)};
}

OpenState read(const RowReader &r, OpenState *)
{
    return OpenState{r.int64(0), r.int64(1),    r.int64(2),    r.optionalText(3), r.text(4),
                     r.int64(5), r.dateTime(6), r.dateTime(7), r.dateTime(8)};
}

} // namespace

template<typename Record>
QList<Record> readRecords(PreparedStatement &query, qsizetype expectedRows)
{
    QList<Record> rows;
    rows.reserve(expectedRows);
    std::optional<RowReader> reader;
    while (query.step()) {
        // Built at the first row, so a query that yields no rows never builds a reader.
        if (!reader)
            reader.emplace(query.handle(), TableOf<Record>::table);
        rows.append(read(*reader, static_cast<Record *>(nullptr)));
    }
    return rows;
}

template<typename Record>
QList<Record> readRecordsById(PreparedStatement &query, const QList<qint64> &ids)
{
    QList<Record> rows;
    rows.reserve(ids.size());
    const RowReader reader(query.handle(), TableOf<Record>::table);
    for (const qint64 id : ids) {
        // The statement is reset before each bind so it runs again from its start. An id with no
        // row simply adds nothing.
        query.reset();
        query.bind(1, id);
        if (query.step())
            rows.append(read(reader, static_cast<Record *>(nullptr)));
    }
    // The final reset leaves the statement stopped rather than partway through a result.
    query.reset();
    return rows;
}

// The templates are defined in this file and instantiated here for the four record types only.
// Other files link against these instances.
#define KELVRA_INSTANTIATE_READERS(Record)                                                                   \
    template QList<Record> readRecords<Record>(PreparedStatement &, qsizetype);                              \
    template QList<Record> readRecordsById<Record>(PreparedStatement &, const QList<qint64> &);

KELVRA_INSTANTIATE_READERS(Workspace)
KELVRA_INSTANTIATE_READERS(Group)
KELVRA_INSTANTIATE_READERS(Item)
KELVRA_INSTANTIATE_READERS(OpenState)
