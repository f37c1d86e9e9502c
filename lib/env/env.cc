#include "lib/env/env.h"

#include <cstdlib>

namespace skyvane::env {

std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string GetOr(const char* name, std::string_view fallback) {
  std::string value = Get(name);
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace skyvane::env
