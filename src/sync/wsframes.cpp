#include "sync/wsframes.h"

#include "sync/syncerrors.h"

#include <cctype>

namespace wsframes {

namespace {

// "access_token", "newPassword" and the like are as secret as "token" and "password".
bool isSecretKey(const std::string &key)
{
    std::string lower = key;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("token") != std::string::npos || lower.find("password") != std::string::npos;
}

// Passwords and sign-in tokens never reach the debug output, wherever they sit in a map. Received
// frames are at most a few dozen levels deep (the decoder refuses deeper ones), so recursing is safe.
Json masked(const Json &value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto &[key, member] : value.items())
            copy[key] = isSecretKey(key) ? Json("********") : masked(member);
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const Json &element : value)
            copy.push_back(masked(element));
        return copy;
    }
    return value;
}

} // namespace

QString shown(const Json &value)
{
    return jsonToText(masked(value));
}

QString kindOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object:
        return QStringLiteral("Map");
    case Json::value_t::array:
        return QStringLiteral("List");
    case Json::value_t::string:
        return QStringLiteral("String");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    case Json::value_t::number_float:
        return QStringLiteral("double");
    case Json::value_t::binary:
        return QStringLiteral("Uint8List");
    case Json::value_t::null:
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("Null");
}

void checkData(Json &frame)
{
    if (const auto data = frame.find("data"); data != frame.end() && data->is_null())
        frame.erase(data);
    if (const auto data = frame.find("data"); data != frame.end() && !data->is_object())
        throw FormatException(QStringLiteral("Expected Map for \"data\", got %1").arg(kindOf(*data)));
}

std::optional<qint64> messageId(const Json &frame)
{
    if (const auto id = frame.find("msg_id"); id != frame.end() && id->is_number_integer())
        return id->get<qint64>();
    return std::nullopt;
}

std::optional<QString> eventKey(const Json &frame)
{
    const auto service = frame.find("service");
    const auto eventType = frame.find("event_type");
    if (service == frame.end() || eventType == frame.end() || !service->is_string() ||
        !eventType->is_string())
        return std::nullopt;
    return QString::fromStdString(service->get<std::string>()) + QLatin1Char(':') +
           QString::fromStdString(eventType->get<std::string>());
}

// The error of a frame: the top-level one, else the one inside "data". Null counts as none.
const Json *frameError(const Json &frame)
{
    if (const auto it = frame.find("error"); it != frame.end() && !it->is_null())
        return &*it;
    if (const auto data = frame.find("data"); data != frame.end() && data->is_object()) {
        if (const auto it = data->find("error"); it != data->end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

bool isUnauthorized(const Json &error)
{
    if (error.is_object()) {
        const auto code = error.find("code");
        return code != error.end() && code->is_number_integer() && code->get<qint64>() == -401;
    }
    if (!error.is_string())
        return false;
    // 401 as a number of its own: "HTTP 401" and "-401" count, "row 14012" does not.
    const std::string &text = error.get_ref<const std::string &>();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto at = text.find("401"); at != std::string::npos; at = text.find("401", at + 1)) {
        const bool digitBefore = at > 0 && isDigit(text[at - 1]);
        const bool digitAfter = at + 3 < text.size() && isDigit(text[at + 3]);
        if (!digitBefore && !digitAfter)
            return true;
    }
    return false;
}

} // namespace wsframes
