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
  for (;;) {
    const std::size_t from = start_ + scanned_;
    const std::size_t lf = buffer_.find('\n', from);
    if (lf != std::string::npos) return takeLine(lf);
    scanned_ = buffer_.size() - start_;
    // One byte of slack for the CR that may precede the LF.
    if (scanned_ > maxLineBytes_ + 1) return fail(ErrLineTooLong);
    if (eof_) return takeLine(buffer_.size());
    if (Status filled = fill(); !filled) return fail(filled.error());
  }
}

Result<std::optional<std::string>> LineReader::fail(Error err) {
  failure_ = std::move(err);
  return std::unexpected(*failure_);
}

// Takes buffer_[start_, end) as the next line; end is the LF or the end of input.
Result<std::optional<std::string>> LineReader::takeLine(std::size_t end) {
  if (end == buffer_.size() && end == start_) return std::nullopt;
  const std::size_t next = end < buffer_.size() ? end + 1 : end;
  std::string line;
  if (start_ == 0 && end >= kReadChunk) {
    // A long line keeps the buffer's storage instead of being copied next to it, so an
    // inventory line is held once; only the little read past its end is copied.
    std::string rest = buffer_.substr(next);
    line = std::exchange(buffer_, std::move(rest));
    line.resize(end);
    start_ = 0;
  } else {
    line = buffer_.substr(start_, end - start_);
    start_ = next;
  }
  scanned_ = 0;
  dropCarriageReturn(line);
  if (line.size() > maxLineBytes_) return fail(ErrLineTooLong);
  return std::optional<std::string>(std::move(line));
}

Status LineReader::fill() {
  // Drop consumed lines so the buffer only holds the line being read.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= kReadChunk) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // Never asks for more than one byte past the total limit: that byte tells an answer that ends
  // exactly at the limit from one that goes on.
  const std::size_t budget = maxTotalBytes_ - received_;
  const std::size_t want = budget >= kReadChunk ? kReadChunk : budget + 1;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + want);
  Result<std::size_t> n = socket_.Read(buffer_.data() + old, want, deadline_);
  buffer_.resize(old + (n ? *n : 0));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) eof_ = true;
  received_ += *n;
  if (received_ > maxTotalBytes_) return std::unexpected(ErrAnswerTooLarge);
  return {};
}

}  // namespace skyvane::protocol
