/*
 * Turns the command line into an Options value, or into the first error met. One loop reads the
 * options in any order and hands the values of --fault and --offer-update to their own parsers;
 * the required data folder is checked after the loop. Values are checked for form only, and no
 * file is opened here. The scopes stored with the faults are matched later, when Fault::applies_to
 * is given a request path.
 */
#include "options.hpp"

#include <charconv>

#include "versions.hpp"

namespace trevane::standin {

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be private to this file.
const char* const kUsage =
    "usage: trevane-standin --data DIR [--port N] [--public-url URL] [--open-links]\n"
    "                       [--ffmpeg PATH] [--fault KIND[@PATH]]... [--fault-delay-ms N]\n"
    "                       [--offer-update VERSION:PACKAGE_FILE:SIGNATURE_FILE]\n"
    "  --port 0 (the default) picks a free port; the chosen one is printed.\n"
    "  SIGNATURE_FILE: made by minisign -t 'version:VERSION file:NAME'; the app installs\n"
    "  only a package signed for the version offered.\n"
    "  KIND: html-error-page, 5xx, unauthorized, slow, drop, fail-jobs, slow-jobs,\n"
    "  unknown-video. PATH scopes the fault to one request path, or to every path with that\n"
    "  beginning when it ends with '*' (for fail-jobs and slow-jobs the path that submits the\n"
    "  job, for unknown-video the path that answers it finished).\n";

namespace {

// The whole text must be one number: "80x", "+5", empty text and values too large for long all
// give none. Negative numbers do parse, so callers check the range.
std::optional<long> integer(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the first '@': "slow@/generate*" becomes the kind "slow" with the scope "/generate*".
// Without '@' the scope stays empty and the fault matches every path, but "slow@" is refused
// because its empty scope lacks the slash.
Result<Fault> parse_fault(std::string_view text) {
  std::string_view kind = text, scope;
  if (auto at = text.find('@'); at != text.npos) {
    kind = text.substr(0, at);
    scope = text.substr(at + 1);
    if (!scope.starts_with("/")) return fail("--fault: a scope is a path beginning with '/'");
  }
  // These names are repeated in kUsage, so a new kind has to be added in both places.
  static constexpr std::pair<std::string_view, FaultKind> kKinds[] = {
      {"html-error-page", FaultKind::html_error_page},
      {"5xx", FaultKind::server_error},
      {"unauthorized", FaultKind::unauthorized},
      {"slow", FaultKind::slow},
      {"drop", FaultKind::drop},
      {"fail-jobs", FaultKind::fail_jobs},
      {"slow-jobs", FaultKind::slow_jobs},
      {"unknown-video", FaultKind::unknown_video},
  };
  for (auto [name, value] : kKinds)
    if (name == kind) return Fault{value, std::string(scope)};
  return fail("--fault: unknown kind '" + std::string(kind) + "'");
}

Result<UpdateOffer> parse_offer(std::string_view text) {
  // VERSION:PACKAGE:SIGNATURE; the package path may itself hold ':'.
  auto first = text.find(':');
  auto last = text.rfind(':');
  // Catches text with no colon and text with just one. Cutting at the first and last colon reads
  // "1.2.0:/tmp/a:b.pkg:/tmp/s.sig" as version 1.2.0, package /tmp/a:b.pkg and signature
  // /tmp/s.sig, so the signature path cannot hold a colon.
  if (first == text.npos || first == last) return fail("--offer-update: VERSION:PACKAGE:SIGNATURE");
  UpdateOffer offer{std::string(text.substr(0, first)),
                    std::string(text.substr(first + 1, last - first - 1)),
                    std::string(text.substr(last + 1))};
  if (!parse_version(offer.version))
    return fail("--offer-update: '" + offer.version + "' is not a semantic version");
  if (offer.package.empty() || offer.signature.empty())
    return fail("--offer-update: VERSION:PACKAGE:SIGNATURE");
  return offer;
}

}  // namespace

// "/generate*" matches "/generate", "/generate/7" and "/generated" alike, while "/generate"
// matches only itself.
bool Fault::applies_to(std::string_view path) const {
  if (scope.empty()) return true;
  if (scope.ends_with('*'))
    return path.starts_with(std::string_view(scope).substr(0, scope.size() - 1));
  return path == scope;
}

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view opt = args[i];
    // The one option without a value, so it is handled before the next argument is claimed as one.
    if (opt == "--open-links") {
      options.open_links = true;
      continue;
    }
    // Checked before the name is looked up, so an unknown option in last place is reported as
    // needing a value.
    if (i + 1 >= args.size()) return fail(std::string(opt) + " needs a value");
    std::string_view value = args[++i];
    if (opt == "--port") {
      auto port = integer(value);
      if (!port || *port < 0 || *port > 65535) return fail("--port: 0 to 65535");
      options.port = int(*port);
    } else if (opt == "--data") {
      options.data_dir = std::string(value);
    } else if (opt == "--public-url") {
      std::string url(value);
      while (url.ends_with('/')) url.pop_back();
      if (!url.starts_with("http://") && !url.starts_with("https://"))
        return fail("--public-url: an http or https URL");
      options.public_url = url;
    } else if (opt == "--ffmpeg") {
      options.ffmpeg = std::string(value);
    } else if (opt == "--fault") {
      auto fault = parse_fault(value);
      if (!fault) return fail(fault.error());
      // Repeated faults add up, whereas repeating another option that takes a value replaces the
      // earlier one.
      options.faults.push_back(*fault);
    } else if (opt == "--fault-delay-ms") {
      auto ms = integer(value);
      if (!ms || *ms < 0) return fail("--fault-delay-ms: a number of milliseconds");
      options.fault_delay = std::chrono::milliseconds(*ms);
    } else if (opt == "--offer-update") {
      auto offer = parse_offer(value);
      if (!offer) return fail(offer.error());
      options.update = *offer;
    } else {
      return fail("unknown option " + std::string(opt));
    }
  }
  if (options.data_dir.empty()) return fail("--data DIR is required");
  return options;
}

}  // namespace trevane::standin
