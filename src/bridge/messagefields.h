#pragma once

#include "common/json.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string_view>

// Typed reads of the members of the extension's messages. An absent or null member is missing
// (nothing); a member of another JSON type makes the message fail with MessageFormatError. Integers
// must be written as JSON integers: 3.5 and 3.0 alike are not ids.
namespace messagefields {

class MessageFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

[[nodiscard]] std::optional<qint64> integerMember(const Json &object, std::string_view key);
[[nodiscard]] std::optional<QString> textMember(const Json &object, std::string_view key);
// The array, or nullptr when the member is missing.
[[nodiscard]] const Json *arrayMember(const Json &object, std::string_view key);
// Element index of an array, which must be an object.
[[nodiscard]] const Json &objectAt(const Json &array, size_t index, std::string_view arrayName);
// Element index of an array, which must be an integer.
[[nodiscard]] qint64 integerAt(const Json &array, size_t index, std::string_view arrayName);

} // namespace messagefields
