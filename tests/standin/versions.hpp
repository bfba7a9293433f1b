#pragma once
// Semantic versions ("1.0.2", "2.0.0-beta.1"), for deciding whether an update is newer.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevane::standin {

struct Version {
  unsigned long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// MAJOR.MINOR.PATCH with an optional "-PRERELEASE" and "+BUILD" (ignored); none when malformed.
std::optional<Version> parse_version(std::string_view text);

}  // namespace trevane::standin
