// Fuzzes the readers of untrusted input: the page's argument object through every
// command's argument decoding, and credentials.json's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/args.hpp"
#include "json/json_text.hpp"
#include "json/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto credentials = trevane::stored_credentials_from_str(text); credentials) {
    // Whatever reads must write back and read again to the same values.
    auto again = trevane::stored_credentials_from_str(trevane::stored_credentials_to_json(*credentials));
    if (!again || again->auth_token != credentials->auth_token ||
        again->fal_key != credentials->fal_key)
      __builtin_trap();
  }

  auto value = trevane::json_text::parse(text);
  if (!value) return 0;
  trevane::args::Call call{"fuzz_command", *value};
  (void)trevane::args::string(call, "clipA");
  (void)trevane::args::optional_string(call, "authToken");
  (void)trevane::args::record(call, "request", trevane::generation_request_from_value);
  (void)trevane::args::record(call, "request", trevane::upscale_request_from_value);
  (void)trevane::args::record(call, "request", trevane::poll_request_from_value);
  (void)trevane::generation_request_from_value(*value);
  (void)trevane::json_text::pretty(*value);
  return 0;
}
