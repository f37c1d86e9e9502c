#include "lib/http/byte_range.h"

#include <charconv>

namespace skyvane::http {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool parseNumber(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::expected<std::vector<ByteRange>, RangeErr> ParseRange(std::string_view header,
                                                           std::uint64_t size) {
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return std::unexpected(RangeErr::Invalid);
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view spec = trim(header.substr(0, comma));
    if (!spec.empty()) {
      std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::unexpected(RangeErr::Invalid);
      std::string_view first = trim(spec.substr(0, dash));
      std::string_view last = trim(spec.substr(dash + 1));
      ByteRange range;
      bool beyond_end = false;
      if (first.empty()) {
        // "-N": the last N bytes.
        std::uint64_t n = 0;
        if (!parseNumber(last, n)) return std::unexpected(RangeErr::Invalid);
        if (n > size) n = size;
        // No byte is the last zero bytes ("-0", or any suffix of an empty file): there is no
        // such range to send, and its Content-Range would read "bytes 10-9/10".
        if (n == 0) {
          beyond_end = true;
          no_overlap = true;
        }
        range.start = size - n;
        range.length = size - range.start;
      } else {
        std::uint64_t start = 0;
        if (!parseNumber(first, start)) return std::unexpected(RangeErr::Invalid);
        if (start >= size) {
          beyond_end = true;
          no_overlap = true;
        } else {
          range.start = start;
          if (last.empty()) {
            range.length = size - start;
          } else {
            std::uint64_t end = 0;
            if (!parseNumber(last, end) || start > end) return std::unexpected(RangeErr::Invalid);
            if (end >= size) end = size - 1;
            range.length = end - start + 1;
          }
        }
      }
      if (!beyond_end) ranges.push_back(range);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (no_overlap && ranges.empty()) return std::unexpected(RangeErr::NoOverlap);
  return ranges;
}

}  // namespace skyvane::http
