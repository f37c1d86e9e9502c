#include "base/protocol/line_reader.h"

#include <utility>

#include "base/protocol/errors.h"

namespace skyvane::protocol {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

Result<std::optional<std::string>> LineReader::Next() {
  if (failure_) return std::unexpected(*failure_);
  std::optional<Clock::time_point> deadline;
  if (lineTimeout_) deadline = Clock::now() + *lineTimeout_;
  for (;;) {
    const std::size_t from = start_ + scanned_;
    const std::size_t lf = buffer_.find('\n', from);
    if (lf != std::string::npos) return takeLine(lf);
    scanned_ = buffer_.size() - start_;
    // One byte of slack for the CR that may precede the LF.
    if (scanned_ > maxLineBytes_ + 1) break;
    if (eof_) return takeLine(buffer_.size());
    if (Status filled = fill(deadline); !filled) {
      failure_ = filled.error();
      return std::unexpected(*failure_);
    }
  }
  failure_ = ErrLineTooLong;
  return std::unexpected(*failure_);
}

// Takes buffer_[start_, end) as the next line; end is the LF or the end of input.
Result<std::optional<std::string>> LineReader::takeLine(std::size_t end) {
  if (end == buffer_.size() && end == start_) return std::nullopt;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end < buffer_.size() ? end + 1 : end;
  scanned_ = 0;
  dropCarriageReturn(line);
  if (line.size() > maxLineBytes_) {
    failure_ = ErrLineTooLong;
    return std::unexpected(*failure_);
  }
  return std::optional<std::string>(std::move(line));
}

Status LineReader::fill(std::optional<Clock::time_point> deadline) {
  // Drop consumed lines so the buffer only holds the line being read.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= kReadChunk) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  Result<std::size_t> n = socket_.Read(buffer_.data() + old, kReadChunk, deadline);
  buffer_.resize(old + (n ? *n : 0));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) eof_ = true;
  return {};
}

}  // namespace skyvane::protocol
