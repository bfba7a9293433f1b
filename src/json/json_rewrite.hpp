#pragma once
// JSON text straight to its compact form (json_text::compact_from_text), without a tree.
#include <string>
#include <string_view>

namespace trevane::json_text {

// Appends the compact form of `text` to `out`, members of every object in ascending byte
// order of their keys, as compact(parse(text)) would write it. Covers well-formed text; gives
// up (false, `out` then undefined) on anything that nlohmann's reading must judge: every
// error, nesting deeper than `max_depth`, a key that appears twice in one object (nlohmann
// keeps the last) or holds an escape, an integer beyond 64 bits, a number that a double
// cannot hold and a \u escape of a surrogate.
bool rewrite_compact(std::string_view text, int max_depth, std::string& out);

}  // namespace trevane::json_text
