#pragma once
// Signed self-update: asks the update endpoint for a newer version, downloads the package,
// verifies its minisign signature and the version it was signed for, and replaces the installed
// executable.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "platform/result.hpp"
#include "shell/app_config.hpp"

namespace trevane::shell {

struct UpdateOffer {
  std::string version;          // the offered version, e.g. "1.0.3"
  std::string current_version;  // the running version, e.g. "1.0.2"
  std::string date;             // the endpoint's "pub_date" (may be empty)
  std::string body;             // the endpoint's "notes" (may be empty)
  std::string url;              // where the package is downloaded from
  std::string signature;        // minisign signature of the package (file text or its base64)
};

// The offer as the page receives it from "plugin:updater|check":
// {"version", "currentVersion", "date", "body"} (date and body null when empty).
nlohmann::json offer_to_page_json(const UpdateOffer& offer);

// The update endpoint with {{target}} (operating system, "linux"), {{arch}} (e.g. "x86_64") and
// {{current_version}} filled in.
std::string update_url(const AppConfig& config);

// GET update_url(config). 204 means no update; 200 carries JSON
// {"version", "notes", "pub_date", "url", "signature"}, which is an offer when its version is
// newer (semantic-version order) than config.version, otherwise no update. Any other status, an
// unreachable endpoint or an unusable reply is an error ("Update check failed: ...").
Result<std::optional<UpdateOffer>> check_for_update(const AppState& state, const AppConfig& config);

// Downloads offer.url into a new file beside `executable` (symbolic links followed), verifies
// its minisign signature against config.updater_pubkey, and renames it over the executable with
// the old file's permission bits. The signature's trusted comment must name the offered version
// ("version:1.0.3 file:trevane-1.0.3": whitespace-separated fields, exactly one "version:"),
// and that version must be newer than config.version; an old build re-offered under a new
// number is refused. Memory use does not grow with the package. On any failure, a bad
// signature or a missing key included, the installed file is left as it was and nothing is
// left behind.
Result<void> download_and_install(const AppState& state, const AppConfig& config,
                                  const UpdateOffer& offer,
                                  const std::filesystem::path& executable);

}  // namespace trevane::shell
