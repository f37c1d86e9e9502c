#include "tools/satellite-sim/addresses.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdint>

namespace skyvane::sim {
namespace {

constexpr uint32_t LoopbackNet = 0x7f000000;
constexpr uint32_t LoopbackLast = 0x7ffffffe;

bool usable(uint32_t address) {
  const uint32_t last = address & 0xff;
  return last != 0 && last != 0xff;
}

std::string format(uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

}  // namespace

Result<std::vector<std::string>> LoopbackAddresses(std::string_view first, std::size_t count) {
  in_addr parsed{};
  const std::string text(first);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return Fail(fmt::format("invalid base address '{}'", text));
  }
  uint32_t next = ntohl(parsed.s_addr);
  if ((next & 0xff000000) != LoopbackNet) {
    return Fail(fmt::format("base address {} is not in 127.0.0.0/8", text));
  }
  std::vector<std::string> addresses;
  addresses.reserve(count);
  while (addresses.size() < count) {
    if (next > LoopbackLast) {
      return Fail(fmt::format("{} addresses from {} run past 127.255.255.254", count, text));
    }
    if (usable(next)) addresses.push_back(format(next));
    ++next;
  }
  return addresses;
}

}  // namespace skyvane::sim
