#pragma once
// The JSON text forms the back end writes and reads.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::json_text {

using nlohmann::json;

// Compact text; object members in ascending byte order of their keys (bodies sent to services).
std::string compact(const json& value);

// Two-space indented text without a trailing line break; members in ascending key order
// (history.json and credentials.json).
std::string pretty(const json& value);
// The same text handed to `sink` in pieces, in order, so that a large file is written without
// holding all of its text; a long array is written on a few threads at once. `sink` answers
// false to stop; false then.
bool write_pretty(const json& value, const std::function<bool(std::string_view)>& sink);

// A JSON string literal for `text`, quotes included, with the escapes of the pretty form.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// The deepest nesting the readers take by default, counted in arrays and objects ([] is 1).
// A value to be stored is held to it too, so that everything written can be read back.
constexpr int kMaxDepth = 128;

// Whether `value` nests more than `levels` arrays and objects. Walks without recursion, so a
// value of any depth is judged without running out of stack.
bool deeper_than(const json& value, int levels);

// Parses exactly one JSON value (surrounding whitespace allowed). Nesting deeper than
// `max_depth` is refused. The error names line and column. A \u escape of a lone UTF-16
// surrogate (valid JSON, which JSON.stringify writes for a string holding one) reads as
// U+FFFD: UTF-8 cannot hold the surrogate itself, and refusing it would refuse the whole text.
Result<json> parse(std::string_view text, int max_depth = kMaxDepth);

// compact(parse(text)) with parse()'s errors, in one pass without building a tree (large
// files answered to the page as they are).
Result<std::string> compact_from_text(std::string_view text, int max_depth = kMaxDepth);

// How an argument's value is described in type errors: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const json& value);

// "invalid type: {found}, expected {wanted}"
std::string invalid_type(const json& found, std::string_view wanted);

}  // namespace trevane::json_text
