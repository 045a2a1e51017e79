#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <exception>
#include <string>

namespace syncserver {

// Codes of error answers. -401 is kept for tokens alone, since clients sign out on it.
namespace ErrorCode {
inline constexpr int badRequest = -400;
inline constexpr int unauthorized = -401;
inline constexpr int forbidden = -403;
inline constexpr int notFound = -404;
inline constexpr int conflict = -409;
inline constexpr int tooLarge = -413;
inline constexpr int invalid = -422;
inline constexpr int tooManyRequests = -429;
inline constexpr int internal = -500;
} // namespace ErrorCode

// A request that cannot be served; becomes an error answer { "code", "msg" }.
class ProtocolError : public std::exception
{
public:
    ProtocolError(int code, QString message);

    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_what;
};

// One request frame taken apart: { "msg_id", "service", "auth_token", "data": { "action", "data":
// { "action": sub-action, "data": map } } }. A ping has no sub-action.
struct Request {
    Json msgId;
    std::string service;
    std::string authToken;
    std::string action;
    std::string subAction;
    Json data = Json::object();
};

// The frame's "msg_id" when it is an integer, else null (the answer then carries none).
[[nodiscard]] Json requestMsgId(const Json &frame);
// Raises ProtocolError (-400) for a frame of the wrong shape; unknown names are checked by the caller.
[[nodiscard]] Request parseRequest(Json frame); // moves the request's data out of the frame

[[nodiscard]] Json answerFrame(const Json &msgId, Json data);
// Without a msg_id when msgId is null.
[[nodiscard]] Json errorFrame(const Json &msgId, int code, const QString &message);
[[nodiscard]] Json eventFrame(const std::string &service, const std::string &eventType, Json data);

// Typed reads of a request's data map; each raises ProtocolError (-400) naming the key.
[[nodiscard]] const std::string &requiredText(const Json &data, const char *key);
[[nodiscard]] const Json &requiredMap(const Json &data, const char *key);

} // namespace syncserver
