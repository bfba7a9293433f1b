#pragma once
// The URL Standard's shared test rows for http and https addresses (url_rows.json, made by
// url_rows.js): each an object with "input" and either "failure" or the parsed parts.
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace trevane::testing {

inline std::vector<nlohmann::json> url_rows() {
  std::ifstream in(TREVANE_URL_ROWS);
  std::vector<nlohmann::json> rows;
  for (auto& row : nlohmann::json::parse(in))
    if (row.is_object()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace trevane::testing
