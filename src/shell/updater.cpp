/*
 * Finds a newer version of the application and puts it in place of the installed executable. A
 * check fills the endpoint's placeholders, fetches the reply and turns it into an offer only when
 * its version ranks above the configured one. An install takes such an offer, streams the package
 * into a pending file beside the resolved executable, verifies the signature and then the version
 * named in its trusted comment, and commits last. The version parser and comparison serve both
 * halves, so offer and signature are judged by the same order. Failures come back as results with
 * a message, and no state is kept between calls.
 */
#include "shell/updater.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/minisign.hpp"
#include "platform/os_error.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;

#if defined(__linux__)
// The target and architecture are fixed at compile time, so they describe the build and not the
// machine: a 32-bit x86 build running on a 64-bit system still asks for "i686".
constexpr std::string_view kTarget = "linux";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kArch = "armv7";
#else
#error "unsupported processor architecture"
#endif

// Replaces each occurrence in place. The search resumes behind the inserted text, so a replacement
// that itself contains `from` is not expanded again. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A semantic version; build metadata is read and ignored, as precedence requires.
struct Version {
  // parse_version lets only exactly three numbers through, which lets compare() use the vectors'
  // own ordering.
  std::vector<unsigned long long> core;  // major, minor, patch
  // Empty for a release, which compare() ranks above a pre-release of the same core.
  std::vector<std::string> pre;          // pre-release identifiers
};

bool is_numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps empty parts, so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The views point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Accepts one leading "v", so "v1.0.3" and "1.0.3" parse alike. Callers that compare version texts
// have to deal with the prefix themselves.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut off before the search for a dash, because it may contain dashes too: in
  // "1.0.0+a-b" nothing is a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (id.empty() ||
          id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string_view::npos)
        return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1.2" has the
  // identifiers "rc-1" and "2".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() ||
          id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string_view::npos ||
          (is_numeric(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
      version.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  for (auto part : split(text, '.')) {
    unsigned long long number = 0;
    if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // The part is known to be all digits, so the error left to catch is a number too large for the
    // type; such a version is refused instead of wrapping round.
    if (error != std::errc{}) return std::nullopt;
    version.core.push_back(number);
  }
  if (version.core.size() != 3) return std::nullopt;
  return version;
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_numeric(a), b_num = is_numeric(b);
  if (a_num && b_num) {
    // parse_version has refused leading zeros, so the longer number is the larger one and equal
    // lengths compare digit by digit: "9" ranks below "10". Nothing is converted, so identifiers
    // of any length work without overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Semantic-version precedence: <0, 0 or >0.
int compare(const Version& a, const Version& b) {
  if (a.core != b.core) return a.core < b.core ? -1 : 1;
  // The difference of the two flags gives the sign: release against pre-release is 1 - 0 = 1, the
  // reverse is -1, and two releases give 0.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() - b.pre.empty();  // release > pre
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

bool is_web_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// A missing or null key gives an empty text; none is answered only when the value has another
// type, which read_offer treats as an error.
std::optional<std::string> optional_text(const json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::optional<UpdateOffer>> read_offer(std::string_view body, const AppConfig& config) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested on the next
  // line.
  json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object())
    return fail("the update server's reply is not a JSON object");
  for (const char* key : {"version", "url", "signature"}) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string() || it->get<std::string>().empty())
      return fail(std::string("the update server's reply has no ") + key);
  }
  auto notes = optional_text(reply, "notes");
  auto date = optional_text(reply, "pub_date");
  if (!notes || !date)
    return fail("the update server's reply has notes or a date that is not text");

  UpdateOffer offer{
      .version = reply["version"].get<std::string>(),
      .current_version = config.version,
      .date = *date,
      .body = *notes,
      .url = reply["url"].get<std::string>(),
      .signature = reply["signature"].get<std::string>(),
  };
  auto offered = parse_version(offer.version);
  if (!offered) return fail(offer.version + " is not a semantic version");
  auto current = parse_version(config.version);
  if (!current) return fail(config.version + " is not a semantic version");
  // An equal or older version is a normal answer, an empty optional and not an error. It is
  // returned before the download address is looked at.
  if (compare(*offered, *current) <= 0) return std::optional<UpdateOffer>();
  // The signed version may not start with "v" and is compared with this one as text, so "v1.0.3"
  // has to become "1.0.3" here.
  if (offer.version.starts_with('v')) offer.version.erase(0, 1);
  if (!is_web_url(offer.url)) return fail("the update's download address is not an http(s) URL");
  return std::optional<UpdateOffer>(std::move(offer));
}

// The version that a signature's trusted comment names: whitespace-separated fields, exactly
// one of them "version:" followed by a semantic version (e.g. "version:1.0.3 file:trevane-1.0.3").
Result<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  // Repeated blanks produce empty fields, which match nothing and are skipped.
  for (size_t start = 0; start < trusted_comment.size();) {
    size_t end = trusted_comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with("version:")) {
      if (found) return fail("the signature names more than one version");
      found = field.substr(std::string_view("version:").size());
    }
    start = end + 1;
  }
  if (!found || found->empty()) return fail("the signature names no version");
  if (!parse_version(*found) || found->starts_with('v'))
    return fail("the signed version " + std::string(*found) + " is not a semantic version");
  return std::string(*found);
}

// Refuses a package whose signature is not for the offered version, or for an older one.
Result<void> check_signed_version(std::string_view trusted_comment, const UpdateOffer& offer,
                                  const AppConfig& config) {
  auto version = signed_version(trusted_comment);
  if (!version) return fail(std::move(version.error()));
  // Compared as text, not by precedence: "1.0.3+a" and "1.0.3" rank equal, yet one does not stand
  // for the other here.
  if (*version != offer.version)
    return fail("the package is signed as version " + *version + ", not " + offer.version);
  auto current = parse_version(config.version);
  if (!current) return fail(config.version + " is not a semantic version");
  // The dereference relies on signed_version having parsed this same text. The order is tested
  // again here on the signed version, so an install does not depend on the offer having come from
  // check_for_update.
  if (compare(*parse_version(*version), *current) <= 0)
    return fail("version " + *version + " is not newer than " + config.version);
  return {};
}

// The installed file behind `executable` (symbolic links followed), which must be a regular
// file, and its permission bits.
Result<std::pair<std::filesystem::path, mode_t>> installed_file(
    const std::filesystem::path& executable) {
  std::error_code ec;
  // Following the links first means that the later rename replaces the real file and leaves a
  // symbolic link to it intact.
  std::filesystem::path target = std::filesystem::canonical(executable, ec);
  if (ec) return fail("cannot find " + executable.string() + ": " + ec.message());
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0)
    return fail("cannot read " + target.string() + ": " + platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(target.string() + " is not a regular file");
  // The mask keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
  // sticky.
  return std::pair{target, mode_t(info.st_mode & 0777)};
}

}  // namespace

// The download address and the signature are left out of what the page receives.
nlohmann::json offer_to_page_json(const UpdateOffer& offer) {
  json out = json::object();
  out["version"] = offer.version;
  out["currentVersion"] = offer.current_version;
  out["date"] = offer.date.empty() ? json(nullptr) : json(offer.date);
  out["body"] = offer.body.empty() ? json(nullptr) : json(offer.body);
  return out;
}

std::string update_url(const AppConfig& config) {
  std::string url = config.updater_endpoint;
  replace_all(url, "{{target}}", kTarget);
  replace_all(url, "{{arch}}", kArch);
  replace_all(url, "{{current_version}}", config.version);
  return url;
}

Result<std::optional<UpdateOffer>> check_for_update(const AppState& state,
                                                    const AppConfig& config) {
  // Read with the client's bound, like every other service reply: the endpoint is remote.
  auto reply = state.client->exchange(platform::HttpRequest{
      .method = "GET",
      .url = update_url(config),
      .headers = {{"Accept", "application/json"}},
      .body = std::nullopt,
  });
  if (!reply) return fail("Update check failed: " + reply.error());
  // An exchange that succeeded can still carry a body error, so both are tested before the status
  // and the body are used.
  if (reply->body_error) return fail("Update check failed: " + *reply->body_error);
  if (reply->status == 204) return std::optional<UpdateOffer>();
  if (reply->status < 200 || reply->status > 299)
    return fail("Update check failed: the update server answered " + std::to_string(reply->status));
  auto offer = read_offer(reply->body, config);
  if (!offer) return fail("Update check failed: " + offer.error());
  return offer;
}

Result<void> download_and_install(const AppState& state, const AppConfig& config,
                                  const UpdateOffer& offer,
                                  const std::filesystem::path& executable) {
  if (config.updater_pubkey.empty())
    return fail("Update failed: no key to verify updates with is configured");
  if (!is_web_url(offer.url))
    return fail("Update failed: the download address is not an http(s) URL");
  auto installed = installed_file(executable);
  if (!installed) return fail("Update install failed: " + installed.error());
  const auto& [target, mode] = *installed;

  // The package goes straight into a new file beside the executable: memory does not grow with
  // the package, and the same file is later renamed into place.
  auto package = platform::PendingFile::create(target, 0600);
  if (!package)
    return fail("Update install failed: cannot create a file beside " + target.string() + ": " +
                package.error());
  // These two carry the reason out of the callbacks below when one of them answers false. They are
  // examined before `reply`, so that the message names the refused status or the failed write and
  // not just a failed transfer.
  std::optional<long> refused_status;
  std::optional<std::string> write_error;
  auto reply = state.client->send_streaming(
      platform::HttpRequest{
          .method = "GET",
          .url = offer.url,
          .headers = {{"Accept", "application/octet-stream"}},
          .body = std::nullopt,
      },
      [&](std::string_view chunk) {
        auto written = package->write(chunk);
        if (!written) write_error = std::move(written.error());
        return written.has_value();
      },
      [&](const platform::HttpResponse& head) {
        if (head.status >= 200 && head.status <= 299) return true;
        refused_status = head.status;
        return false;
      });
  if (refused_status)
    return fail("Update download failed: the server answered " + std::to_string(*refused_status));
  if (write_error)
    return fail("Update install failed: cannot write the package beside " + target.string() + ": " +
                *write_error);
  if (!reply) return fail("Update download failed: " + reply.error());
  if (reply->body_error) return fail("Update download failed: " + *reply->body_error);

  // Verification reads the finished temporary file, the one that commit() later puts in place. The
  // trusted comment it returns is the input of the version check, so the two steps cannot be
  // swapped.
  auto trusted_comment = platform::minisign_verify_file(package->temporary_path(), offer.signature,
                                                        config.updater_pubkey);
  if (!trusted_comment)
    return fail("Update signature verification failed: " + trusted_comment.error());
  if (auto matches = check_signed_version(*trusted_comment, offer, config); !matches)
    return fail("Update refused: " + matches.error());

  // Until here the file has mode 0600, so the package gets the old file's execute bits only after
  // signature and version have passed. Setting them before the commit means the new executable
  // appears under its final name with the right mode.
  if (auto kept = package->set_mode(mode); !kept)
    return fail("Update install failed: cannot set the mode of the new file: " + kept.error());
  if (auto committed = package->commit(); !committed)
    return fail("Update install failed: cannot replace " + target.string() + ": " +
                committed.error());
  return {};
}

}  // namespace trevane::shell
