#pragma once

#include "common/json.h"

#include <QString>

// Reading the sync server's frames, and showing them in the debug log.
namespace wsframes {

// The error of a frame: the top-level one, else the one inside "data". Null counts as none.
[[nodiscard]] const Json *frameError(const Json &frame);
// An error object with code -401, or an error text that holds 401 as a number of its own.
[[nodiscard]] bool isUnauthorized(const Json &error);
// What kind of value this is, as the log and the format errors name it: "Map", "List", "String", ...
[[nodiscard]] QString kindOf(const Json &value);
// The value as compact text for the log; any member whose key holds "token" or "password" is masked,
// wherever it sits.
[[nodiscard]] QString shown(const Json &value);

} // namespace wsframes
