#pragma once
// HTTP status codes as people read them: "404 Not Found".
#include <string>

namespace trevane::platform {

// The number, a space and the standard reason phrase, or "<unknown status code>" in place of
// the phrase for a number that has none.
std::string status_line_text(long status);

}  // namespace trevane::platform
