/*
 * Builds the store's exceptions: an invalid-data error folds its field errors into one message
 * such as "Invalid data for groups: name: empty".
 */
#include "store/databaseerrors.h"

#include <QStringList>

DatabaseException::DatabaseException(const QString &message)
    : std::runtime_error(message.toStdString())
{}

namespace {

QString describe(const QString &table, const QList<InvalidDataException::FieldError> &errors)
{
    QStringList parts;
    for (const auto &error : errors)
        parts.append(error.field + QStringLiteral(": ") + error.message);
    return QStringLiteral("Invalid data for %1: %2").arg(table, parts.join(QStringLiteral("; ")));
}

} // namespace

// The base is built first, so describe reads the caller's errors before m_errors takes them by
// move.
InvalidDataException::InvalidDataException(const QString &table, QList<FieldError> errors)
    : DatabaseException(describe(table, errors))
    , m_errors(std::move(errors))
{}
