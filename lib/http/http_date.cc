#include "lib/http/http_date.h"

#include <ctime>

namespace skyvane::http {
namespace {

// The seconds the clock can hold either side of 1970 (about 1677 to 2262). A date outside them,
// which any client can send, is no date: converting it would overflow.
constexpr std::time_t kClockSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
        .count();

}  // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, n);
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  static constexpr const char* kFormats[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  std::string copy(text);
  for (const char* format : kFormats) {
    std::tm tm{};
    const char* end = strptime(copy.c_str(), format, &tm);
    if (end == nullptr || *end != '\0') continue;
    const std::time_t seconds = timegm(&tm);
    if (seconds > kClockSeconds || seconds < -kClockSeconds) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
  }
  return std::nullopt;
}

}  // namespace skyvane::http
