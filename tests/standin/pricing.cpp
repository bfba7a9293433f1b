/*
 * Answers price questions from fixed tables by exact, case-sensitive text match, with an empty
 * result for anything not listed.
 */
#include "pricing.hpp"

#include <array>

namespace trevane::standin {
namespace {

struct ModelPrice {
  std::string_view model;
  int five_seconds;
  int ten_seconds;
};

constexpr std::array kModelPrices{
    ModelPrice{"fast", 2, 4},
    ModelPrice{"balanced", 3, 5},
    ModelPrice{"cinematic", 4, 6},
    ModelPrice{"cinematic-pro", 6, 10},
};

constexpr std::array<std::string_view, 4> kUpscalers{"topaz", "crystal", "bytedance", "realesrgan"};

// The numbers are credits, then US dollars: "creator" holds 12 credits for 10 dollars.
constexpr std::array kPacks{
    CreditPack{"starter", "Starter", 5, 5},   CreditPack{"creator", "Creator", 12, 10},
    CreditPack{"editor", "Editor", 28, 20},   CreditPack{"pro", "Pro", 80, 50},
    CreditPack{"studio", "Studio", 170, 100},
};

}  // namespace

// The duration is compared as text: "balanced" with "10" costs 5, while "010" has no price.
std::optional<int> generation_price(std::string_view model, std::string_view duration) {
  for (const auto& row : kModelPrices) {
    if (row.model != model) continue;
    if (duration == "5") return row.five_seconds;
    if (duration == "10") return row.ten_seconds;
    return std::nullopt;
  }
  return std::nullopt;
}

// Every listed upscaler costs one credit.
std::optional<int> upscale_price(std::string_view upscaler) {
  for (auto name : kUpscalers)
    if (name == upscaler) return 1;
  return std::nullopt;
}

// The returned copy holds views of string literals, so they stay valid for the whole run.
std::optional<CreditPack> credit_pack(std::string_view id) {
  for (const auto& pack : kPacks)
    if (pack.id == id) return pack;
  return std::nullopt;
}

}  // namespace trevane::standin
