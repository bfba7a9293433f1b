#include "shell/file_scope.hpp"

#include <filesystem>
#include <optional>

namespace trevane::shell {
namespace {

// Resolved form used for comparison, so "a/../b" or a link cannot reach another file.
std::optional<std::string> resolved(std::string_view text) {
  std::filesystem::path path{std::string(text)};
  if (text.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) return path.lexically_normal().string();
  return canonical.string();
}

}  // namespace

void FileScope::allow(std::string_view path) {
  auto key = resolved(path);
  if (!key) return;
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(*key));
}

bool FileScope::allows(std::string_view path) const {
  auto key = resolved(path);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  return paths_.contains(*key);
}

}  // namespace trevane::shell
