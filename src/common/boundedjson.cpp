/*
 * Checks JSON text from outside against a byte limit and a nesting limit before nlohmann's parser
 * sees it, and that parser runs without exceptions. jsonNestingDepth makes one pass that tracks
 * whether it is inside a string, so brackets in strings are skipped, and it stops early once past
 * the limit. parseBoundedJson uses maxDepth as that stopping point.
 */
#include "common/boundedjson.h"

using namespace Qt::StringLiterals;

int jsonNestingDepth(std::string_view text, int stopAfter)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash escapes only the next character, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // With stopAfter 64, the 65th opening bracket ends the scan and 65 is returned, so
                // the rest of the text is never read.
                if (deepest > stopAfter)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            // Unbalanced closers never take depth below zero: for the text "]]{" the result is 1.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

std::optional<Json> parseBoundedJson(std::string_view text, JsonLimits limits, QString *error)
{
    const auto fail = [error](QString why) {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > limits.maxBytes)
        return fail(u"larger than %1 bytes"_s.arg(limits.maxBytes));
    if (jsonNestingDepth(text, limits.maxDepth) > limits.maxDepth)
        return fail(u"nested deeper than %1 levels"_s.arg(limits.maxDepth));
    // With exceptions off, invalid text comes back as a discarded value instead of throwing.
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return fail(u"not valid JSON"_s);
    return parsed;
}
