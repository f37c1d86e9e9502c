#include "lib/http/entity_tag.h"

#include <fmt/format.h>

#include <cstdint>

namespace skyvane::http {

std::string ContentTag(std::string_view data) {
  // FNV-1a: fast and well spread; a tag only has to tell versions of one file apart.
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : data) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return fmt::format("\"{:016x}\"", hash);
}

}  // namespace skyvane::http
