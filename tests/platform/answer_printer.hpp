#pragma once
// Readable failure output for command answers.
#include <ostream>

#include "test_support.hpp"

namespace trevane::testing {

inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "error ") << answer.payload;
}

}  // namespace trevane::testing
