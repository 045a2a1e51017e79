#include "sync/wsframes.h"

#include "sync/syncerrors.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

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

// Compact JSON text that stops growing at its limit. Cuts fall between UTF-8 sequences.
class BoundedText
{
public:
    explicit BoundedText(std::size_t limit)
        : m_limit(limit)
    {}

    [[nodiscard]] bool isFull() const { return m_full; }
    [[nodiscard]] std::size_t room() const { return m_full ? 0 : m_limit - m_text.size(); }

    void append(std::string_view part)
    {
        if (m_full)
            return;
        if (part.size() <= room()) {
            m_text.append(part);
            return;
        }
        m_text.append(part.substr(0, room()));
        dropBrokenEnd();
        m_full = true;
    }

    // A scalar as JSON; a long text or byte string is first shortened to what can still be shown.
    void appendScalar(const Json &value)
    {
        const std::size_t room = this->room() + 1;
        if (value.is_string() && value.get_ref<const std::string &>().size() > room)
            append(dumped(Json(value.get_ref<const std::string &>().substr(0, room))));
        else if (value.is_binary() && value.get_binary().size() > room)
            append(dumped(Json::binary(
                std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().begin() + room))));
        else
            append(dumped(value));
    }

    [[nodiscard]] QString finished() const
    {
        QString text = QString::fromStdString(m_text);
        if (m_full)
            text += QString::fromUtf8(shownCutMark);
        return text;
    }

private:
    // A cut in the middle of a character takes the whole character.
    void dropBrokenEnd()
    {
        std::size_t lead = m_text.size();
        while (lead > 0 && m_text.size() - lead < 4 &&
               (static_cast<unsigned char>(m_text[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead == 0)
            return;
        const auto first = static_cast<unsigned char>(m_text[lead - 1]);
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (m_text.size() - (lead - 1) < length)
            m_text.resize(lead - 1);
    }

    static std::string dumped(const Json &value)
    {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    std::string m_text;
    std::size_t m_limit;
    bool m_full = false;
};

} // namespace

// Passwords and sign-in tokens never reach the debug output, wherever they sit in a map. Walked with a
// stack of its own: an outgoing value has no depth limit.
QString shown(const Json &value, std::size_t limit)
{
    BoundedText text(limit);
    if (value.is_string()) {
        // A text stands as itself, without quotes, as jsonToText gives it.
        const std::string &raw = value.get_ref<const std::string &>();
        text.append(std::string_view(raw).substr(0, limit + 1));
        return text.finished();
    }
    struct Level {
        const Json *container;
        Json::const_iterator next;
        bool first;
    };
    std::vector<Level> open;
    const auto enter = [&](const Json &element) {
        if (element.is_object() || element.is_array()) {
            text.append(element.is_object() ? "{" : "[");
            open.push_back({&element, element.cbegin(), true});
        } else {
            text.appendScalar(element);
        }
    };
    enter(value);
    while (!open.empty() && !text.isFull()) {
        Level &level = open.back();
        const bool isObject = level.container->is_object();
        if (level.next == level.container->cend()) {
            text.append(isObject ? "}" : "]");
            open.pop_back();
            continue;
        }
        if (!level.first)
            text.append(",");
        level.first = false;
        const Json::const_iterator at = level.next++;
        if (isObject) {
            text.appendScalar(Json(at.key()));
            text.append(":");
            if (isSecretKey(at.key())) {
                text.append("\"********\"");
                continue;
            }
        }
        enter(*at); // may grow open: level is not used after this
    }
    return text.finished();
}

bool holdsMoreValuesThan(const Json &value, std::size_t count)
{
    std::size_t seen = 0;
    std::vector<const Json *> toVisit{&value};
    while (!toVisit.empty()) {
        const Json *next = toVisit.back();
        toVisit.pop_back();
        if (++seen > count)
            return true;
        if (next->is_structured()) {
            for (const Json &element : *next) {
                if (seen + toVisit.size() >= count)
                    return true; // this element and those queued would pass the count
                toVisit.push_back(&element);
            }
        }
    }
    return false;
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
