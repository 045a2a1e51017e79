/*
 * Turns members and elements of a parsed JSON message into typed values, throwing
 * MessageFormatError whose text names the member or element, the expected kind and the JSON type
 * found. present() treats an absent member and a null one alike, so each ...Member read returns
 * nothing for both instead of failing. asInteger() is shared by the member and element reads, so
 * "id": 3.0 and "ids": [3.0] are refused the same way.
 */
#include "bridge/messagefields.h"

#include <limits>
#include <string>

namespace messagefields {

namespace {

// The member's value, or nullptr when it is absent or null.
const Json *present(const Json &object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Produces text such as: "tabId" must be an integer, not string.
[[noreturn]] void fail(std::string_view what, std::string_view expected, const Json &value)
{
    throw MessageFormatError(std::string(what) + " must be " + std::string(expected) + ", not " +
                             value.type_name());
}

std::string memberName(std::string_view key)
{
    return '"' + std::string(key) + '"';
}

std::string elementName(std::string_view arrayName, size_t index)
{
    return memberName(arrayName) + '[' + std::to_string(index) + ']';
}

std::optional<qint64> asInteger(const Json &value)
{
    // Checked first: an unsigned value above the qint64 maximum would wrap to a negative id if
    // converted, so it is refused instead.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    return std::nullopt;
}

} // namespace

std::optional<qint64> integerMember(const Json &object, std::string_view key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> number = asInteger(*value);
    if (!number)
        fail(memberName(key), "an integer", *value);
    return number;
}

std::optional<QString> textMember(const Json &object, std::string_view key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(memberName(key), "a text", *value);
    return QString::fromStdString(value->get_ref<const std::string &>());
}

const Json *arrayMember(const Json &object, std::string_view key)
{
    const Json *value = present(object, key);
    if (value && !value->is_array())
        fail(memberName(key), "an array", *value);
    return value;
}

const Json &objectAt(const Json &array, size_t index, std::string_view arrayName)
{
    // at() rather than operator[]: an index past the end throws instead of reading out of bounds.
    const Json &element = array.at(index);
    if (!element.is_object())
        fail(elementName(arrayName, index), "an object", element);
    return element;
}

qint64 integerAt(const Json &array, size_t index, std::string_view arrayName)
{
    const Json &element = array.at(index);
    const std::optional<qint64> number = asInteger(element);
    if (!number)
        fail(elementName(arrayName, index), "an integer", element);
    return *number;
}

} // namespace messagefields
