// Feeds arbitrary text to the .env reader: it must answer the entries or an error naming the
// line, never crash, hang or leak; every key it answers must be one the format allows.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/dotenv/dotenv.h"

namespace {

bool validKey(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace skyvane;
  auto entries = dotenv::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) {
    (void)entries.error().Text();
    return 0;
  }
  for (const dotenv::Entry& entry : *entries) {
    if (!validKey(entry.key)) __builtin_trap();
  }
  return 0;
}
