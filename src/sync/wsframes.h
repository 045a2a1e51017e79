#pragma once

#include "common/json.h"

#include <QString>

#include <cstddef>
#include <optional>

// Reading the sync server's frames, and showing them in the debug log.
namespace wsframes {

// "data": null is removed (read as no data, so an answer carrying it still completes its request);
// any other "data" that is not a map raises FormatException, and the frame is dropped.
void checkData(Json &frame);
// The request an answer belongs to: an integer "msg_id". A frame without one can only be a push.
[[nodiscard]] std::optional<qint64> messageId(const Json &frame);
// A push event's key "service:event_type", when both are texts; a frame without one carries no event.
[[nodiscard]] std::optional<QString> eventKey(const Json &frame);
// The error of a frame: the top-level one, else the one inside "data". Null counts as none.
[[nodiscard]] const Json *frameError(const Json &frame);
// An error object with code -401, or an error text that holds 401 as a number of its own.
[[nodiscard]] bool isUnauthorized(const Json &error);
// What kind of value this is, as the log and the format errors name it: "Map", "List", "String", ...
[[nodiscard]] QString kindOf(const Json &value);
// The longest text shown() gives, in UTF-8 bytes, before its cut mark: a full sync carries tens of
// megabytes, which no log line should hold and no frame should wait for.
constexpr std::size_t maxShownBytes = 4096;
// What shown() appends where it cut the text short.
inline constexpr char shownCutMark[] = "\xE2\x80\xA6 (cut)";

// The value as compact text for the log; any member whose key holds "token" or "password" is masked,
// wherever it sits. A text past the limit is cut there and ends with the cut mark; only the part shown
// is walked, so its cost does not grow with the value.
[[nodiscard]] QString shown(const Json &value, std::size_t limit = maxShownBytes);
// Whether the value holds more than count values, nested ones included; walks at most count + 1.
[[nodiscard]] bool holdsMoreValuesThan(const Json &value, std::size_t count);

} // namespace wsframes
