#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/dotenv/dotenv.h"

namespace skyvane::dotenv {

namespace {

// Environment files are small; anything this large is not one.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

Result<std::string> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  if (size > kMaxFileBytes) return Fail(fmt::format("{} is too large", path.string()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(fmt::format("cannot read {}", path.string()));
  return text.str();
}

}  // namespace

Status Load(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  auto entries = Parse(*text);
  if (!entries) return Fail(fmt::format("invalid {}", path.string()), entries.error());
  for (const auto& entry : *entries) {
    const char* current = std::getenv(entry.key.c_str());
    if (current != nullptr && *current != '\0') continue;
    if (setenv(entry.key.c_str(), entry.value.c_str(), 1) != 0) {
      return Fail(fmt::format("cannot set {}: {}", entry.key, std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace skyvane::dotenv
