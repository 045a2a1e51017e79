#pragma once

#include "common/json.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

// How much of a JSON document from outside we are willing to take.
struct JsonLimits {
    // Arrays and objects inside one another; the outermost one is level 1.
    int maxDepth = 0;
    std::size_t maxBytes = 0;
};

// Parses outside input within limits. A document over either limit is refused before it is parsed:
// copying or comparing a parsed value recurses once per level, so depth must be bounded up front.
// Returns nothing and sets `error` (one short line) when the text is refused or is not JSON.
std::optional<Json> parseBoundedJson(std::string_view text, JsonLimits limits, QString *error = nullptr);

// The deepest nesting of arrays and objects in the text, counting no further than `stopAfter`.
// Brackets inside strings do not count; the text need not be valid JSON.
int jsonNestingDepth(std::string_view text, int stopAfter);
