#pragma once
// Errors are values: every fallible operation returns a value or one error text.
#include <expected>
#include <string>

namespace trevane {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace trevane
