#include "sync/wsframes.h"

#include "sync/syncerrors.h"

namespace wsframes {

namespace {

// Passwords and sign-in tokens never reach the debug output, wherever they sit in a map.
Json masked(const Json &value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto &[key, member] : value.items())
            copy[key] = (key == "password" || key == "token") ? Json("********") : masked(member);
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
    return error.is_string() && error.get_ref<const std::string &>().find("401") != std::string::npos;
}

} // namespace wsframes
