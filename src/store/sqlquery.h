#pragma once

#include <QFlags>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstddef>
#include <optional>

// The four tables, as a set of flags: which tables a write changed and which a watch query reads.
enum class Table { workspaces = 0x1, groups = 0x2, items = 0x4, openStates = 0x8 };
Q_DECLARE_FLAGS(TableSet, Table)
Q_DECLARE_OPERATORS_FOR_FLAGS(TableSet)

inline constexpr TableSet allTables =
    TableSet(Table::workspaces) | Table::groups | Table::items | Table::openStates;

// The tables a delete from `table` can change, through ON DELETE CASCADE and SET NULL.
TableSet deletionReaches(Table table);

// SQL text fixed at compile time. Values never become part of SQL: they are bound to `?`
// placeholders, and the consteval constructor keeps run-time strings out.
class SqlText
{
public:
    constexpr SqlText() = default;
    template<std::size_t N>
    consteval SqlText(const char (&text)[N]) // NOLINT(google-explicit-constructor)
        : m_text(text)
    {}

    [[nodiscard]] constexpr const char *text() const { return m_text; }
    [[nodiscard]] constexpr bool isEmpty() const { return m_text[0] == '\0'; }

private:
    const char *m_text = "";
};

// An ORDER BY clause without the keywords, e.g. "sort_order ASC".
using OrderBy = SqlText;

// Bound values: null (an invalid QVariant), bool, integers, double, QString, QByteArray or
// QDateTime (bound as whole Unix seconds).
QVariant sqlArg(const std::optional<qint64> &value);
QVariant sqlArg(const std::optional<QString> &value);

// A WHERE condition: fixed SQL with `?` placeholders plus one bound value per placeholder.
class Where
{
public:
    // Every row.
    Where() = default;
    // e.g. Where("workspace_id = ? AND parent_group_id IS ?", {workspaceId, sqlArg(parentId)})
    Where(SqlText condition, QVariantList args = {});

    static Where id(qint64 id);
    // column = value, or column IS NULL when value is null.
    static Where equals(SqlText column, const QVariant &value);

    // Both conditions; each side keeps its own parentheses.
    [[nodiscard]] Where operator&&(const Where &other) const;

    [[nodiscard]] bool isEmpty() const { return m_sql.isEmpty(); }
    [[nodiscard]] const QString &sql() const { return m_sql; }
    [[nodiscard]] const QVariantList &args() const { return m_args; }

private:
    QString m_sql;
    QVariantList m_args;
};
