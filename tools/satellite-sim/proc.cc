/*
 * Parses the text of Linux /proc files and /etc/os-release into plain structs. ReadFile loads a
 * whole file, and each Parse function takes text, so a fresh read or a saved snapshot works alike.
 * Shared helpers split text into lines, blank-separated fields and key/value pairs, and the
 * parsers skip lines they cannot use instead of failing, leaving unset values at zero or empty.
 * CPU usage needs two ParseStat samples of the same core handed to CoreUsage.
 */
#include "tools/satellite-sim/proc.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace skyvane::sim::proc {
namespace {

// Whitespace-only or empty input gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Trimming before each cut makes runs of blanks act as one separator, so "cpu0  12\t3" gives
// {"cpu0", "12", "3"}.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    line = trim(line);
    if (line.empty()) return out;
    const auto end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return out;
    line.remove_prefix(end);
  }
}

// from_chars stops at the first non-digit, so "1024 kB" gives 1024; text with no leading digit or
// a value too large for 64 bits leaves 0.
uint64_t number(std::string_view text) {
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "key<sep>value" with both sides trimmed; false when sep is missing.
bool splitPair(std::string_view line, char sep, std::string_view& key, std::string_view& value) {
  const auto at = line.find(sep);
  if (at == std::string_view::npos) return false;
  key = trim(line.substr(0, at));
  value = trim(line.substr(at + 1));
  return true;
}

// Mount points escape blanks as octal sequences ("\040").
std::string unescapeOctal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by at least three more characters can start an escape.
    if (text[i] == '\\' && i + 3 < text.size()) {
      int value = 0;
      auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 4, value, 8);
      // All three characters must be octal digits, as in "a\040b" becoming "a b"; otherwise the
      // backslash is copied unchanged.
      if (ec == std::errc() && p == text.data() + i + 4) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

MemoryInfo ParseMeminfo(std::string_view text) {
  MemoryInfo info;
  forEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    if (!splitPair(line, ':', key, value)) return;
    // "MemTotal:  16318808 kB" becomes 16318808 * 1024 bytes; keys absent from the text stay 0.
    const uint64_t bytes = number(value) * 1024;  // the file counts in kB
    if (key == "MemTotal") info.total = bytes;
    if (key == "MemAvailable") info.available = bytes;
    if (key == "SwapTotal") info.swapTotal = bytes;
    if (key == "SwapFree") info.swapFree = bytes;
  });
  return info;
}

CpuInfo ParseCpuinfo(std::string_view text) {
  CpuInfo cpu;
  forEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    if (!splitPair(line, ':', key, value)) return;
    // Each "processor" line starts a new core named from its value ("processor : 3" gives "cpu3"),
    // and a later "cpu MHz" line sets the speed of that latest core.
    if (key == "processor") cpu.cores.push_back({0, fmt::format("cpu{}", value)});
    // Only the first vendor and model are kept; the same lines repeat once per processor.
    if (key == "vendor_id" && cpu.vendor.empty()) cpu.vendor = std::string(value);
    if (key == "model name" && cpu.model.empty()) cpu.model = std::string(value);
    if (key == "cpu MHz" && !cpu.cores.empty()) {
      double mhz = 0;
      std::from_chars(value.data(), value.data() + value.size(), mhz);
      cpu.cores.back().clockSpeed = mhz;
    }
  });
  cpu.coreCount = static_cast<int32_t>(cpu.cores.size());
  return cpu;
}

std::vector<CoreTimes> ParseStat(std::string_view text) {
  std::vector<CoreTimes> cores;
  forEachLine(text, [&](std::string_view line) {
    const auto parts = fields(line);
    // Per-core lines only: "cpu0 user nice system idle iowait irq softirq steal ...".
    if (parts.size() < 5 || !parts[0].starts_with("cpu") || parts[0] == "cpu") return;
    CoreTimes times{std::string(parts[0]), 0, 0};
    // Sums fields 1 to 8, user through steal; later guest fields are left out. "cpu0 100 0 50 800
    // 50 0 0 0" gives total 1000 and busy 150.
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
      const uint64_t ticks = number(parts[i]);
      times.total += ticks;
      if (i != 4 && i != 5) times.busy += ticks;  // idle and iowait are not busy
    }
    cores.push_back(std::move(times));
  });
  return cores;
}

float CoreUsage(const CoreTimes& before, const CoreTimes& after) {
  // Counters that did not advance or went backwards give 0, which also avoids dividing by zero.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  // Example: before busy 150 of 1000, after busy 250 of 1200, so 100 busy of 200 ticks gives 50 %.
  return static_cast<float>(std::min(100.0, 100.0 * busy / total));
}

std::vector<Mount> ParseMounts(std::string_view text) {
  std::vector<Mount> mounts;
  std::set<std::string, std::less<>> seen;
  forEachLine(text, [&](std::string_view line) {
    const auto parts = fields(line);
    if (parts.size() < 3 || !parts[0].starts_with("/dev/")) return;
    // Only the first mount of a device is kept; later mounts of the same device are dropped.
    if (!seen.insert(std::string(parts[0])).second) return;
    mounts.push_back({std::string(parts[0]), unescapeOctal(parts[1]), std::string(parts[2])});
  });
  return mounts;
}

uint64_t ParseUptime(std::string_view text) {
  const auto parts = fields(text);
  // "12345.67 ..." gives 12345, because number stops at the dot.
  return parts.empty() ? 0 : number(parts[0]);
}

database::OperatingSystem ParseOsRelease(std::string_view text) {
  database::OperatingSystem os;
  std::string versionId;
  forEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    if (!splitPair(line, '=', key, value)) return;
    // Drops the first and last characters, so "\"Debian\"" becomes Debian.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "NAME") os.name = std::string(value);
    if (key == "VERSION") os.version = std::string(value);
    if (key == "VERSION_ID") versionId = std::string(value);
  });
  // VERSION wins when both keys are present.
  if (os.version.empty()) os.version = versionId;
  return os;
}

}  // namespace skyvane::sim::proc
