/*
 * Looks up one key in a call's argument object and turns it into a typed value or an error text.
 * The readers share find() for the lookup and invalid_args() for the wording, and differ in what
 * they accept and whether they copy.
 */
#include "commands/args.hpp"

#include "json/json_text.hpp"

namespace trevane::args {
namespace {

// The pointer leads into call.args. Null means an absent key or arguments that are no object; a
// stored JSON null gives a real pointer.
const nlohmann::json* find(const Call& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// For example: "invalid args `url` for command `download_video`: command download_video missing
// required key url".
std::string missing(const Call& call, std::string_view key) {
  return invalid_args(
      key, call.command,
      "command " + std::string(call.command) + " missing required key " + std::string(key));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<std::string> string(const Call& call, std::string_view key) {
  const auto* value = find(call, key);
  if (!value) return fail(missing(call, key));
  if (!value->is_string())
    return fail(invalid_args(key, call.command, json_text::invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Call& call, std::string_view key) {
  const auto* value = find(call, key);
  // Both cases succeed with an empty optional, so callers cannot tell them apart.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return fail(invalid_args(key, call.command, json_text::invalid_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Result<nlohmann::json> any(const Call& call, std::string_view key) {
  const auto* value = find(call, key);
  if (!value) return fail(missing(call, key));
  return *value;
}

Result<std::reference_wrapper<const nlohmann::json>> any_ref(const Call& call,
                                                             std::string_view key) {
  const auto* value = find(call, key);
  if (!value) return fail(missing(call, key));
  // Refers into call.args, so it must not outlive them.
  return std::cref(*value);
}

}  // namespace trevane::args
