/*
 * Builds the printed forms of sync errors: each exception caches toString() as UTF-8 in m_what, so
 * what() returns a pointer that stays valid as long as the object. Types that add fields call
 * refreshWhat again once those fields are set.
 */
#include "sync/syncerrors.h"

SyncException::SyncException(QString message)
    : m_message(std::move(message))
{
    // Here toString() still dispatches to the base version, giving only the message.
    refreshWhat();
}

void SyncException::refreshWhat()
{
    m_what = toString().toUtf8();
}

ApiException::ApiException(QString message, qint64 code)
    : SyncException(std::move(message))
    , m_code(code)
{
    // Runs again now that m_code is set, so what() reads e.g. ApiException(-401): Unauthorized.
    refreshWhat();
}

ApiException ApiException::fromResponse(const Json &error)
{
    QString message = QStringLiteral("Unknown error");
    qint64 code = 0;
    if (error.is_object()) {
        // A null msg keeps the default text, and a msg of 42 prints as 42.
        if (const auto msg = error.find("msg"); msg != error.end() && !msg->is_null())
            message = jsonToText(*msg);
        // A code of 3.5 is not an integer, so code stays 0.
        if (const auto c = error.find("code"); c != error.end() && c->is_number_integer())
            code = c->get<qint64>();
    }
    return ApiException(message, code);
}

QString ApiException::toString() const
{
    return QStringLiteral("ApiException(%1): %2").arg(m_code).arg(message());
}

ServerException::ServerException(QString message, qint64 code)
    : ApiException(std::move(message), code)
{}

ServerException ServerException::notConnected()
{
    return ServerException(QStringLiteral("WebSocket not connected"));
}

ServerException ServerException::connectionTimedOut()
{
    return ServerException(QStringLiteral("WebSocket connection timed out"));
}

UnauthorizedException::UnauthorizedException(QString message)
    : ApiException(std::move(message), -401)
{}

TimeoutException::TimeoutException(QString message, qint64 msgId)
    : SyncException(std::move(message))
    , m_msgId(msgId)
{
    refreshWhat();
}

QString TimeoutException::toString() const
{
    return QStringLiteral("TimeoutException(%1): %2").arg(m_msgId).arg(message());
}

QString jsonToText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString printedError(const std::exception &error)
{
    if (const auto *sync = dynamic_cast<const SyncException *>(&error))
        return sync->toString();
    return QString::fromUtf8(error.what());
}
