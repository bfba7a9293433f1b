#pragma once
// Reading a command's arguments. Every failure comes out as
// "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::args {

struct Call {
  std::string_view command;
  const nlohmann::json& args;  // the page's argument object
  std::uint64_t sequence = 0;  // calls are numbered in the order they arrived, from 1
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// A JSON string under `key`; absent or any other kind is an error.
Result<std::string> string(const Call& call, std::string_view key);
// Absent or null gives no value; a string its text; anything else is an error.
Result<std::optional<std::string>> optional_string(const Call& call, std::string_view key);
// Any JSON value, null included; only an absent key fails.
Result<nlohmann::json> any(const Call& call, std::string_view key);
// The same without a copy: the value stays in the call's arguments, which outlive the body.
Result<std::reference_wrapper<const nlohmann::json>> any_ref(const Call& call,
                                                             std::string_view key);

// A record under `key`, read by `reader` (value → Result<Record>).
template <class Reader>
auto record(const Call& call, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const nlohmann::json&>())) {
  auto value = any(call, key);
  if (!value) return fail(value.error());
  auto read = reader(*value);
  if (!read) return fail(invalid_args(key, call.command, read.error()));
  return read;
}

}  // namespace trevane::args
