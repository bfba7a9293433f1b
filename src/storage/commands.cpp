/*
 * Answers each of the storage calls defined here with a fixed failure text; no argument is read,
 * and neither a file nor shared state is touched.
 */
#include "storage/commands.hpp"

namespace trevane::storage {

Result<void> save_history(const nlohmann::json&) { return fail("save_history is not available yet"); }
Result<nlohmann::json> load_history() { return fail("load_history is not available yet"); }
Result<void> save_credentials(const std::optional<std::string>&,
                              const std::optional<std::string>&) {
  return fail("save_credentials is not available yet");
}
Result<StoredCredentials> load_credentials() {
  return fail("load_credentials is not available yet");
}

}  // namespace trevane::storage
