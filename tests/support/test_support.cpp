/*
 * Builds application states, runs commands and manages files for tests. The one-argument
 * make_state overloads supply the missing half and end in the two-argument one, which turns a
 * failed creation into an exception. invoke makes a callback-style dispatch synchronous through a
 * promise.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "commands/dispatch.hpp"

namespace trevane::testing {

std::shared_ptr<const AppState> make_state(Settings settings, Places places) {
  auto state = AppState::create(std::move(settings), std::move(places));
  if (!state) throw std::runtime_error(state.error());
  return *state;
}

std::shared_ptr<const AppState> make_state(Settings settings) {
  // A separate statement, because the identifier must be read before settings is moved from below.
  auto places = Places::of_process(settings.app_identifier);
  return make_state(std::move(settings), std::move(places));
}

std::shared_ptr<const AppState> make_state(Places places) {
  return make_state(Settings::compiled_in(), std::move(places));
}

Answer invoke(const std::shared_ptr<const AppState>& state, std::string_view name,
              const nlohmann::json& args) {
  // Shared with the callback, so the promise lives as long as the callback does.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto done = answer->get_future();
  bool handled = commands::dispatch_command(state, name, args, [answer](bool ok, std::string p) {
    answer->set_value({ok, std::move(p)});
  });
  // Returns without waiting, as get() below blocks until the callback has answered.
  if (!handled) return {false, commands::not_found_message(name)};
  return done.get();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trevane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the path is taken from pattern afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
}

}  // namespace trevane::testing
