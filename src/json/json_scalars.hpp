#pragma once
// Pieces of JSON text shared by the writers of json_text and json_rewrite.
#include <cstdint>
#include <string>
#include <string_view>

namespace trevane::json_text {

// How many bytes at the start of `text` a string literal holds as they are: up to the first
// control character, '"' or '\'. Sets `non_ascii` when one of them is 0x80 or above.
size_t plain_run(std::string_view text, bool& non_ascii);

// The escape of one of the bytes that plain_run stops at: \" \\ \b \t \n \f \r or \u00xx.
void append_escape(std::string& out, char c);

// Integers as they are; other numbers in the shortest form that reads back the same ("5.0",
// "1e20", "2.5e-7"), as nlohmann writes them but for the exponents; NaN and infinities as null.
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);
void append_double(std::string& out, double value);

}  // namespace trevane::json_text
