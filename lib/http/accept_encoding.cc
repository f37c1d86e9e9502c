#include "lib/http/accept_encoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace skyvane::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The weight of a "q=0.5" parameter list in thousandths; 1000 without one, nullopt if malformed.
std::optional<int> weightOf(std::string_view params) {
  int weight = 1000;
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const std::string_view value = trim(param.substr(2));
    double q = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    if (ec != std::errc() || end != value.data() + value.size() || q < 0 || q > 1) {
      return std::nullopt;
    }
    weight = static_cast<int>(q * 1000 + 0.5);
  }
  return weight;
}

// The client's weight of each coding as the header states it: by name, else by "*".
struct Weights {
  std::string_view header;

  std::optional<int> named(std::string_view coding) const {
    std::string_view rest = header;
    std::optional<int> found;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const std::size_t semi = item.find(';');
      if (!equalsIgnoreCase(trim(item.substr(0, semi)), coding)) continue;
      auto weight = weightOf(semi == std::string_view::npos ? "" : item.substr(semi + 1));
      // A malformed weight counts as a refusal: never send what the client may not decode.
      found = std::max(found.value_or(0), weight.value_or(0));
    }
    return found;
  }

  int of(std::string_view coding, int unnamed) const {
    if (auto weight = named(coding)) return *weight;
    if (auto any = named("*")) return *any;
    return unnamed;
  }
};

}  // namespace

std::string_view ChooseEncoding(std::string_view acceptEncoding,
                                std::span<const std::string_view> available) {
  const Weights weights{acceptEncoding};
  std::string_view best;
  // Without coding is acceptable unless refused; codings the header does not name are not.
  int bestWeight = weights.of("identity", 1);
  for (std::string_view coding : available) {
    const int weight = weights.of(coding, 0);
    if (weight > 0 && (weight > bestWeight || (best.empty() && weight == bestWeight))) {
      best = coding;
      bestWeight = weight;
    }
  }
  return best;
}

}  // namespace skyvane::http
