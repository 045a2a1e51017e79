/*
 * Builds the parts of typed statements: the tables a delete can reach, optional values as bound
 * arguments, and WHERE conditions that keep their SQL text and bound values together. Conditions
 * joined with && keep their argument lists in the order of their placeholders.
 */
#include "store/sqlquery.h"

TableSet deletionReaches(Table table)
{
    switch (table) {
    case Table::workspaces:
        return allTables;
    case Table::groups:
        return TableSet(Table::groups) | Table::items; // items.group_id is set to NULL
    case Table::items:
        return TableSet(Table::items) | Table::openStates;
    case Table::openStates:
        return Table::openStates;
    }
    // Reached only for a value outside the four enumerators; treating every table as changed is
    // the widest answer.
    return allTables;
}

QVariant sqlArg(const std::optional<qint64> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant();
}

QVariant sqlArg(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

Where::Where(SqlText condition, QVariantList args)
    : m_sql(QString::fromUtf8(condition.text()))
    , m_args(std::move(args))
{}

Where Where::id(qint64 id)
{
    return Where("id = ?", {qlonglong(id)});
}

Where Where::equals(SqlText column, const QVariant &value)
{
    Where where;
    // An invalid or null QVariant takes the IS NULL form, because "= NULL" matches no row in SQL.
    if (value.isValid() && !value.isNull()) {
        where.m_sql = QString::fromUtf8(column.text()) + QStringLiteral(" = ?");
        where.m_args = {value};
    } else {
        where.m_sql = QString::fromUtf8(column.text()) + QStringLiteral(" IS NULL");
    }
    return where;
}

Where Where::operator&&(const Where &other) const
{
    if (isEmpty())
        return other;
    if (other.isEmpty())
        return *this;
    Where both;
    both.m_sql = QStringLiteral("(%1) AND (%2)").arg(m_sql, other.m_sql);
    both.m_args = m_args + other.m_args;
    return both;
}
