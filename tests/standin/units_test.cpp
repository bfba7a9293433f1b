// The stand-in's pure parts: version order for updates, frame data URIs, its command line.
#include <gtest/gtest.h>

#include <array>

#include "data_uri.hpp"
#include "options.hpp"
#include "platform/base64.hpp"
#include "versions.hpp"

namespace trevane::standin {
namespace {

// Every pair is checked in both directions, so an ordering that answers "less" whichever way round
// it is asked cannot pass. The rows cover numeric rather than textual comparison (1.0.2 before
// 1.0.10), a pre-release before its release, a shorter pre-release list before a longer one, and
// numeric identifiers before alphanumeric ones.
TEST(Versions, OrderFollowsSemanticVersioning) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  for (auto [lower, higher] : std::array<Case, 8>{{
           {"1.0.2", "1.0.10"},
           {"1.0.2", "1.1.0"},
           {"1.9.9", "2.0.0"},
           {"2.0.0-beta.1", "2.0.0"},
           {"1.0.0-alpha", "1.0.0-alpha.1"},
           {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
           {"1.0.0-2", "1.0.0-10"},
           {"1.0.0-rc.1", "1.0.1-alpha"},
       }}) {
    auto a = parse_version(lower), b = parse_version(higher);
    // Must be an ASSERT: the lines below dereference both optionals, which is undefined when
    // either is empty.
    ASSERT_TRUE(a && b) << lower << " " << higher;
    EXPECT_LT(*a, *b) << lower << " < " << higher;
    EXPECT_GT(*b, *a) << higher << " > " << lower;
  }
  // Build metadata is dropped while parsing, so the two compare equal rather than merely
  // unordered.
  EXPECT_EQ(*parse_version("1.0.2+build.7"), *parse_version("1.0.2"));
}

// Each text breaks one rule: too few or too many core numbers, a leading zero, a non-digit in the
// core, an empty identifier after "-", "." or "+", or a byte outside ASCII letters, digits and
// hyphens.
TEST(Versions, MalformedTextIsNoVersion) {
  for (const char* text : {"", "1.0", "1.0.0.0", "01.0.0", "v1.0.0", "1.0.0-", "1.0.0-a..b",
                           "1.0.0-01", "1.0.0+", "1.x.0", "1.0.0-é"})
    EXPECT_FALSE(parse_version(text)) << text;
}

// Encodes the raw bytes under whatever MIME type is given, so a test can make the label and the
// content disagree.
std::string uri(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + platform::base64_encode(bytes);
}

const std::string kPng = "\x89PNG\r\n\x1a\n rest of a png";
const std::string kJpeg = "\xff\xd8\xff\xe0 rest of a jpeg";
// The explicit length keeps the NUL that ends the four-byte signature; built from a plain C string
// it would stop after "II*".
const std::string kTiff = std::string("II*\0", 4) + " rest of a tiff";

// The extension follows the leading bytes, not the declared type: TIFF bytes labelled image/jpeg
// give "tif". The upper-case label shows that the MIME type is matched without regard to case.
TEST(FrameDataUris, KindComesFromTheBytes) {
  struct Case {
    std::string uri;
    const char* extension;
  };
  for (const auto& [text, extension] : std::array<Case, 4>{{
           {uri("image/png", kPng), "png"},
           {uri("IMAGE/JPEG", kJpeg), "jpg"},
           {uri("image/jpeg", kTiff), "tif"},  // how the app labels a TIFF clip's frame
           {uri("image/webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp"},
       }}) {
    auto image = decode_image_data_uri(text);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->extension, extension);
  }
  // The payload has to come back byte for byte, including the CR, LF and non-ASCII bytes of the
  // signature.
  EXPECT_EQ(decode_image_data_uri(uri("image/png", kPng))->bytes, kPng);
}

// The rows fail at successive stages: the URI's shape, the base64 marker, the declared type, the
// encoding, and lastly the decoded bytes, where an accepted label does not save plain text.
TEST(FrameDataUris, RefusesWhatIsNotAnImage) {
  struct Case {
    std::string uri;
    const char* error;
  };
  for (const auto& [text, error] : std::array<Case, 7>{{
           {"https://example.test/frame.png", "frame is not a data URI"},
           {"data:image/png;base64", "frame is not a data URI"},
           {"data:image/png," + kPng, "frame data URI is not base64"},
           {uri("image/gif", "GIF89a"), "frame must be a PNG, JPEG, WebP, BMP or TIFF image"},
           {uri("text/html", "<html>"), "frame must be a PNG, JPEG, WebP, BMP or TIFF image"},
           {"data:image/png;base64,iVBOR*", "frame data URI holds invalid base64"},
           {uri("image/png", "plain text, not a picture"), "frame bytes are not an image"},
       }}) {
    auto image = decode_image_data_uri(text);
    ASSERT_FALSE(image) << text;
    EXPECT_EQ(image.error(), error);
  }
}

Result<Options> parse(std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> list(args);
  return parse_options(list);
}

TEST(CommandLine, ReadsEveryOption) {
  auto options = parse({"--data", "/tmp/d", "--port", "8787", "--public-url",
                        "http://demo.test:8787/", "--open-links", "--ffmpeg", "/opt/ffmpeg",
                        "--fault", "drop@/credits", "--fault", "fail-jobs", "--fault-delay-ms",
                        "250", "--offer-update", "1.1.0:/tmp/a:b/pkg:/tmp/pkg.minisig"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->data_dir, "/tmp/d");
  EXPECT_EQ(options->port, 8787);
  // The trailing slash of the argument is gone.
  EXPECT_EQ(options->public_url, "http://demo.test:8787");
  EXPECT_TRUE(options->open_links);
  EXPECT_EQ(options->ffmpeg, "/opt/ffmpeg");
  // A repeated --fault adds to the list in command-line order. The size is asserted first because
  // the next lines index into it.
  ASSERT_EQ(options->faults.size(), 2u);
  EXPECT_EQ(options->faults[0].kind, FaultKind::drop);
  EXPECT_EQ(options->faults[0].scope, "/credits");
  EXPECT_EQ(options->faults[1].kind, FaultKind::fail_jobs);
  // A fault given without "@" has an empty scope, which applies to every path.
  EXPECT_EQ(options->faults[1].scope, "");
  EXPECT_EQ(options->fault_delay, std::chrono::milliseconds(250));
  ASSERT_TRUE(options->update);
  EXPECT_EQ(options->update->version, "1.1.0");
  // The offer is cut at its first and last colon, so the package path may itself contain one:
  // "1.1.0", "/tmp/a:b/pkg" and "/tmp/pkg.minisig".
  EXPECT_EQ(options->update->package, "/tmp/a:b/pkg");
  EXPECT_EQ(options->update->signature, "/tmp/pkg.minisig");
}

// Messages are compared whole, so rewording one in the parser means changing it here too. Port
// 65536 is one past the range, and "80x" shows that trailing characters are refused rather than
// ignored.
TEST(CommandLine, RefusesMistakes) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  for (const auto& [args, error] : std::vector<Case>{
           {{"--port", "1"}, "--data DIR is required"},
           {{"--data", "d", "--port", "65536"}, "--port: 0 to 65535"},
           {{"--data", "d", "--port", "80x"}, "--port: 0 to 65535"},
           {{"--data", "d", "--port"}, "--port needs a value"},
           {{"--data", "d", "--verbose", "1"}, "unknown option --verbose"},
           {{"--data", "d", "--fault", "explode"}, "--fault: unknown kind 'explode'"},
           {{"--data", "d", "--fault", "drop@credits"},
            "--fault: a scope is a path beginning with '/'"},
           {{"--data", "d", "--public-url", "ftp://x"}, "--public-url: an http or https URL"},
           {{"--data", "d", "--offer-update", "1.1:p:s"},
            "--offer-update: '1.1' is not a semantic version"},
           {{"--data", "d", "--offer-update", "1.1.0:pkg"},
            "--offer-update: VERSION:PACKAGE:SIGNATURE"},
       }) {
    auto options = parse_options(args);
    ASSERT_FALSE(options) << error;
    EXPECT_EQ(options.error(), error);
  }
}

// A scope matches the exact path unless it ends in "*", which makes it a prefix: "/generate"
// leaves "/generate/poll" alone, while "/generate*" covers it.
TEST(CommandLine, FaultScopes) {
  struct Case {
    const char* scope;
    const char* path;
    bool applies;
  };
  for (auto [scope, path, applies] : std::array<Case, 6>{{
           {"", "/anything", true},
           {"/generate", "/generate", true},
           {"/generate", "/generate/poll", false},
           {"/generate*", "/generate/poll", true},
           {"/generate*", "/upscale", false},
           {"/credits", "/credits/checkout", false},
       }}) {
    // The extra parentheses are needed because the comma inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_EQ((Fault{FaultKind::drop, scope}.applies_to(path)), applies) << scope << " " << path;
  }
}

}  // namespace
}  // namespace trevane::standin
