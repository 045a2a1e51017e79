#include "store/rowreader.h"

#include "store/databaseerrors.h"
#include "store/preparedstatement.h"
#include "store/rows.h"
#include "store/tables.h"

#include <QHash>

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <optional>

namespace {

// Whole Unix seconds as a local date-time. Every conversion costs a time zone lookup (and with TZ
// unset glibc checks /etc/localtime on disk each time), while watch queries read the same values
// again after every write, so conversions are kept per thread. A change of the system time zone
// while the application runs is not followed for values already converted.
QDateTime localTime(qint64 secs)
{
    constexpr qsizetype capacity = 1 << 18;
    thread_local QHash<qint64, QDateTime> converted;
    auto found = converted.constFind(secs);
    if (found != converted.cend())
        return *found;
    if (converted.size() >= capacity)
        converted.clear();
    return *converted.insert(secs, QDateTime::fromSecsSinceEpoch(secs));
}

// Reads the columns of one table from a statement, each found by its name once per statement.
class RowReader
{
public:
    RowReader(sqlite3_stmt *statement, Table table)
        : m_statement(statement)
        , m_table(tableInfo(table))
    {
        const int count = sqlite3_column_count(m_statement);
        for (std::size_t c = 0; c < m_table.columns.size(); ++c) {
            int found = -1;
            for (int i = 0; i < count && found < 0; ++i) {
                if (std::strcmp(sqlite3_column_name(m_statement, i), m_table.columns[c]) == 0)
                    found = i;
            }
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
    bool boolean(int c) const { return int64(c) != 0; }
    QDateTime dateTime(int c) const
    {
        // created_at and updated_at of an unedited row, and rows written together, repeat a value.
        const qint64 secs = int64(c);
        if (secs != m_lastSecs || !m_lastTime.isValid()) {
            m_lastSecs = secs;
            m_lastTime = localTime(secs);
        }
        return m_lastTime;
    }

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
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, m_index[c]));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, m_index[c]));
    }

    sqlite3_stmt *m_statement;
    const TableInfo &m_table;
    std::array<int, 13> m_index{};
    mutable qint64 m_lastSecs = 0;
    mutable QDateTime m_lastTime;
};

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
        if (!reader)
            reader.emplace(query.handle(), TableOf<Record>::table);
        rows.append(read(*reader, static_cast<Record *>(nullptr)));
    }
    return rows;
}

template QList<Workspace> readRecords<Workspace>(PreparedStatement &, qsizetype);
template QList<Group> readRecords<Group>(PreparedStatement &, qsizetype);
template QList<Item> readRecords<Item>(PreparedStatement &, qsizetype);
template QList<OpenState> readRecords<OpenState>(PreparedStatement &, qsizetype);
