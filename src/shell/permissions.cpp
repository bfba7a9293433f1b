/*
 * Decides which platform commands a window may call and which URLs may be opened. The first check
 * that needs the grants starts build_grants, which parses two compiled-in JSON texts and lets
 * resolve walk the permission entries into one Grants object. That object lasts as long as the
 * process and is not changed afterwards, so the checks read it without a lock. A command must pass
 * the origin, window and command tests; a URL must match the opener's allow list and miss its deny
 * list.
 */
#include "shell/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/result.hpp"
#include "shell/config_data.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;

struct Grants {
  std::vector<std::string> window_patterns;
  bool local_only = true;
  std::vector<std::string> commands;  // sorted, unique
  std::vector<std::string> opener_allow;
  std::vector<std::string> opener_deny;
};

// Adds the commands and scopes of `id`, following the permission sets it names.
Result<void> resolve(const json& catalogue, const std::string& id, std::set<std::string>& seen,
                     std::set<std::string>& commands, Grants& grants) {
  // A permission already visited adds nothing, so sets that name each other end the recursion and
  // a shared one does not repeat its scopes.
  if (!seen.insert(id).second) return {};
  auto entry = catalogue.find(id);
  if (entry == catalogue.end() || !entry->is_object()) return fail("unknown permission " + id);
  for (const auto& inner : entry->value("permissions", json::array())) {
    if (auto done = resolve(catalogue, inner.get<std::string>(), seen, commands, grants); !done)
      return done;
  }
  std::string facility = entry->value("facility", "");
  // Facility "dialog" with command "open" gives "plugin:dialog|open", the form command_allowed
  // looks up.
  for (const auto& command : entry->value("commands", json::array()))
    commands.insert("plugin:" + facility + "|" + command.get<std::string>());
  if (facility == "opener" && entry->contains("scope")) {
    const auto& scope = entry->at("scope");
    for (const auto& allowed : scope.value("allow", json::array()))
      grants.opener_allow.push_back(allowed.at("url").get<std::string>());
    for (const auto& denied : scope.value("deny", json::array()))
      grants.opener_deny.push_back(denied.at("url").get<std::string>());
  }
  return {};
}

Result<Grants> build_grants() {
  // With exceptions off, a parse error comes back as a discarded value, tested below.
  json capability = json::parse(data::capability_json(), nullptr, false);
  json catalogue = json::parse(data::permission_catalogue_json(), nullptr, false);
  if (capability.is_discarded() || catalogue.is_discarded())
    return fail("the compiled-in capability set is not valid JSON");
  // Missing members and wrong types throw from at() and get(), also inside resolve, and become an
  // error here.
  try {
    Grants grants;
    grants.window_patterns = capability.at("windows").get<std::vector<std::string>>();
    grants.local_only = capability.value("local", true);
    std::set<std::string> seen, commands;
    for (const auto& id : capability.at("permissions")) {
      if (auto done = resolve(catalogue, id.get<std::string>(), seen, commands, grants); !done)
        return fail(done.error());
    }
    // A std::set iterates in order, which the binary_search in command_allowed relies on.
    grants.commands.assign(commands.begin(), commands.end());
    return grants;
  } catch (const json::exception& error) {
    return fail(std::string("the compiled-in capability set is malformed: ") + error.what());
  }
}

const Grants& grants() {
  // The language runs this initializer once; threads that arrive meanwhile wait for it.
  static const Grants resolved = [] {
    auto built = build_grants();
    if (!built) {
      std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                   built.error().c_str());
      std::exit(101);
    }
    return std::move(*built);
  }();
  return resolved;
}

bool glob_matches(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace

bool is_platform_command(std::string_view key) {
  if (!key.starts_with("plugin:")) return false;
  size_t bar = key.find('|');
  // The prefix is 7 characters long: "plugin:|open" has its bar at 7 and is refused for its empty
  // facility.
  return bar != std::string_view::npos && bar > 7 && bar + 1 < key.size();
}

bool command_allowed(std::string_view key, std::string_view window_label, bool is_packaged_origin) {
  const Grants& g = grants();
  if (g.local_only && !is_packaged_origin) return false;
  // fnmatch reads C strings, so a label "main\0x" would otherwise be compared as "main".
  if (window_label.find('\0') != std::string_view::npos) return false;
  bool window_matches = std::ranges::any_of(g.window_patterns, [&](const std::string& pattern) {
    return glob_matches(pattern, window_label);
  });
  return window_matches && std::ranges::binary_search(g.commands, key);
}

std::string not_allowed_message(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

bool opener_url_allowed(std::string_view url) {
  // The range includes NUL, which would cut the text short for fnmatch.
  if (std::ranges::any_of(
          url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return false;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // Schemes are case-insensitive; compare in the lower-case form the patterns are written in.
  std::string normalized(url);
  std::transform(normalized.begin(), normalized.begin() + colon, normalized.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const Grants& g = grants();
  auto matches = [&](const std::string& pattern) { return glob_matches(pattern, normalized); };
  // A deny pattern wins over an allow pattern that matches the same URL.
  return std::ranges::any_of(g.opener_allow, matches) &&
         std::ranges::none_of(g.opener_deny, matches);
}

const std::vector<std::string>& granted_commands() {
  return grants().commands;
}

}  // namespace trevane::shell
