/*
 * Turns request frames into Request values and builds answer, error and event frames. Every shape
 * check throws ProtocolError with code -400 and a message naming the key at fault. parseRequest
 * reads the frame from the top down: msg_id, service, an optional auth_token, the outer data map
 * with its action, and then, unless the service is ping, the inner data map with its sub-action.
 * It moves the innermost data map out of the frame. The lookup helpers share one static null
 * value, so looking up an absent key never inserts into the map.
 */
#include "server/protocol.h"

namespace syncserver {

ProtocolError::ProtocolError(int code, QString message)
    : m_code(code)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{}

namespace {

ProtocolError badRequest(const QString &message)
{
    return ProtocolError(ErrorCode::badRequest, message);
}

const Json &member(const Json &map, const char *key)
{
    // Returned by reference for every absent key; it is static, so the reference outlives the
    // call.
    static const Json absent;
    const auto found = map.find(key);
    return found == map.end() ? absent : *found;
}

std::string textMember(const Json &map, const char *key, const QString &where)
{
    const Json &value = member(map, key);
    if (!value.is_string())
        throw badRequest(QStringLiteral("%1 \"%2\" must be text").arg(where, QString::fromLatin1(key)));
    return value.get<std::string>();
}

const Json &mapMember(const Json &map, const char *key, const QString &where)
{
    const Json &value = member(map, key);
    if (!value.is_object())
        throw badRequest(QStringLiteral("%1 \"%2\" must be a map").arg(where, QString::fromLatin1(key)));
    return value;
}

} // namespace

Json requestMsgId(const Json &frame)
{
    const Json &id = member(frame, "msg_id");
    // Only an integer counts. {"msg_id": 7} gives 7, while {"msg_id": "7"} or 7.5 gives null, and
    // errorFrame then leaves msg_id out of the answer.
    return id.is_number_integer() ? id : Json();
}

Request parseRequest(Json frame)
{
    Request request;
    request.msgId = requestMsgId(frame);
    if (request.msgId.is_null())
        throw badRequest(QStringLiteral("\"msg_id\" must be an integer"));
    const QString frameWhere = QStringLiteral("The frame's");
    request.service = textMember(frame, "service", frameWhere);
    const Json &token = member(frame, "auth_token");
    // A missing or null auth_token leaves authToken empty; any other non-text value is rejected.
    if (token.is_string())
        request.authToken = token.get<std::string>();
    else if (!token.is_null())
        throw badRequest(QStringLiteral("\"auth_token\" must be text"));
    const Json &outer = mapMember(frame, "data", frameWhere);
    request.action = textMember(outer, "action", QStringLiteral("The request's"));
    // A ping stops after the outer action, so it needs no inner data map and keeps an empty
    // subAction.
    if (request.service == "ping")
        return request;
    const Json &inner = mapMember(outer, "data", QStringLiteral("The request's"));
    request.subAction = textMember(inner, "action", QStringLiteral("The action's"));
    // A full sync's data is the bulk of the frame: taken, not copied.
    Json &data = frame["data"]["data"]["data"];
    if (data.is_object())
        request.data = std::move(data);
    else if (!data.is_null())
        throw badRequest(QStringLiteral("The action's \"data\" must be a map"));
    return request;
}

Json answerFrame(const Json &msgId, Json data)
{
    return Json{{"msg_id", msgId}, {"data", std::move(data)}};
}

Json errorFrame(const Json &msgId, int code, const QString &message)
{
    Json frame = Json::object();
    if (!msgId.is_null())
        frame["msg_id"] = msgId;
    frame["error"] = Json{{"code", code}, {"msg", message.toStdString()}};
    return frame;
}

Json eventFrame(const std::string &service, const std::string &eventType, Json data)
{
    return Json{{"service", service}, {"event_type", eventType}, {"data", std::move(data)}};
}

const std::string &requiredText(const Json &data, const char *key)
{
    const Json &value = member(data, key);
    if (!value.is_string())
        throw badRequest(QStringLiteral("\"%1\" must be text").arg(QString::fromLatin1(key)));
    // Returns a reference into the caller's map, valid only as long as that map lives.
    return value.get_ref<const std::string &>();
}

const Json &requiredMap(const Json &data, const char *key)
{
    return mapMember(data, key, QStringLiteral("The request's"));
}

} // namespace syncserver
