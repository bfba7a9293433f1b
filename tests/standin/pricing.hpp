#pragma once
// What things cost in credits and what the packs hold: the same numbers the page shows.
#include <optional>
#include <string_view>

namespace trevane::standin {

// Credits for one generation; none for an unknown model or a duration other than "5" or "10".
std::optional<int> generation_price(std::string_view model, std::string_view duration);

// Credits for one upscale; none for an unknown upscaler.
std::optional<int> upscale_price(std::string_view upscaler);

struct CreditPack {
  std::string_view id;
  std::string_view label;
  int credits;
  int price_usd;
};

std::optional<CreditPack> credit_pack(std::string_view id);

// Credits a new account starts with.
inline constexpr int kStartingCredits = 5;

}  // namespace trevane::standin
