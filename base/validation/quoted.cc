#include "base/validation/quoted.h"

namespace skyvane::validation {

std::string Quoted(std::string_view value) {
  constexpr std::size_t maxShown = 64;
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < maxShown; ++i) {
    const char c = value[i];
    out += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  if (value.size() > maxShown) out += "...";
  out += '"';
  return out;
}

}  // namespace skyvane::validation
