#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error the sync subsystem raises. what() and toString() give the printed form that the
// user sees, so callers can show any of them without knowing the concrete type.
class SyncException : public std::exception
{
public:
    explicit SyncException(QString message);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] virtual QString toString() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

protected:
    // Derived types call this once their own fields are set, since toString() is virtual.
    void refreshWhat();

private:
    QString m_message;
    QByteArray m_what;
};

// A frame that is not binary, not MessagePack, or not a map at the top.
class FormatException : public SyncException
{
public:
    using SyncException::SyncException;
};

class ApiException : public SyncException
{
public:
    ApiException(QString message, qint64 code);

    // From an error map: "msg" as text ("Unknown error" when absent), "code" when it is an integer, else 0.
    static ApiException fromResponse(const Json &error);

    [[nodiscard]] qint64 code() const { return m_code; }
    [[nodiscard]] QString toString() const override;

private:
    qint64 m_code;
};

class ServerException : public ApiException
{
public:
    explicit ServerException(QString message, qint64 code = -500);

    static ServerException notConnected();
    static ServerException connectionTimedOut();
};

class UnauthorizedException : public ApiException
{
public:
    explicit UnauthorizedException(QString message = QStringLiteral("Unauthorized"));
};

class TimeoutException : public SyncException
{
public:
    TimeoutException(QString message, qint64 msgId);

    [[nodiscard]] qint64 msgId() const { return m_msgId; }
    [[nodiscard]] QString toString() const override;

private:
    qint64 m_msgId;
};

// The text form of a value inside a frame: texts as they are, everything else as compact JSON.
QString jsonToText(const Json &value);

// The printed form of any error that reaches a caller of the sync subsystem.
QString printedError(const std::exception &error);
