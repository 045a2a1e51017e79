#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

// Every failure of the store reaches its caller as one of these; what() is the message shown.
class DatabaseException : public std::runtime_error
{
public:
    explicit DatabaseException(const QString &message);

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// A partial record failed the checks made before a write; nothing was written.
class InvalidDataException : public DatabaseException
{
public:
    struct FieldError {
        QString field; // column name, e.g. "name"
        QString message;
        bool operator==(const FieldError &) const = default;
    };

    InvalidDataException(const QString &table, QList<FieldError> errors);

    [[nodiscard]] const QList<FieldError> &errors() const { return m_errors; }

private:
    QList<FieldError> m_errors;
};
