#include "base/protocol/entry_stream.h"

namespace skyvane::protocol {
namespace {

constexpr std::size_t MaxLoggedLineBytes = 1024;

}  // namespace

std::string LoggedLine(const std::string& line) {
  if (line.size() <= MaxLoggedLineBytes) return line;
  return line.substr(0, MaxLoggedLineBytes) + "...";
}

}  // namespace skyvane::protocol
