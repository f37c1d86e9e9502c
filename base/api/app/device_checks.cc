#include "base/api/app/device_checks.h"

#include <string>

#include "lib/json/utf8.h"

namespace skyvane::api::app {
namespace {

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

}  // namespace

Status CheckDeviceToken(std::string_view token) {
  if (token.size() < MinDeviceTokenLength) {
    return Fail(ErrorKind::InvalidInput,
                "shorter than " + std::to_string(MinDeviceTokenLength) + " characters");
  }
  if (token.size() > MaxDeviceTokenLength) {
    return Fail(ErrorKind::InvalidInput,
                "longer than " + std::to_string(MaxDeviceTokenLength) + " characters");
  }
  return {};
}

Status CheckDeviceName(std::string_view name) {
  if (name.empty()) return Fail(ErrorKind::InvalidInput, "empty");
  std::size_t characters = 0;
  while (!name.empty()) {
    const json::DecodedRune rune = json::DecodeRune(name);
    if (!rune.valid) return Fail(ErrorKind::InvalidInput, "not valid UTF-8");
    if (isControl(rune.rune)) {
      return Fail(ErrorKind::InvalidInput, "contains control characters");
    }
    if (++characters > MaxDeviceNameLength) {
      return Fail(ErrorKind::InvalidInput,
                  "longer than " + std::to_string(MaxDeviceNameLength) + " characters");
    }
    name.remove_prefix(rune.size);
  }
  return {};
}

}  // namespace skyvane::api::app
