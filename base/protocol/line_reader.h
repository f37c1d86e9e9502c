#pragma once

// Reads an answer line by line. A line ends at LF; a CR before the LF is dropped; the last line
// may end at the end of input. What a satellite can make the reader hold is bounded: one line
// (plus one read chunk) by the line limit, all lines together by the total limit, and the time
// by one deadline for the whole answer, not one per line. The first failure (a read error, the
// deadline, a line or an answer over its limit) is sticky: every later read reports it again.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "base/protocol/socket.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

class LineReader {
 public:
  // deadline bounds every wait of every line; none waits until Shutdown. maxTotalBytes counts
  // every byte read, line breaks included.
  LineReader(Socket& socket, std::size_t maxLineBytes, std::optional<Clock::time_point> deadline,
             std::size_t maxTotalBytes = std::numeric_limits<std::size_t>::max())
      : socket_(socket),
        maxLineBytes_(maxLineBytes),
        maxTotalBytes_(maxTotalBytes),
        deadline_(deadline) {}

  // The next line; nullopt at the end of input. Fails with ErrLineTooLong or ErrAnswerTooLarge
  // (TooLarge), the read error, or ErrTimeout once the deadline has passed.
  Result<std::optional<std::string>> Next();

 private:
  Result<std::optional<std::string>> takeLine(std::size_t end);
  Status fill();
  Result<std::optional<std::string>> fail(Error err);

  Socket& socket_;
  const std::size_t maxLineBytes_;
  const std::size_t maxTotalBytes_;
  const std::optional<Clock::time_point> deadline_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the current line in buffer_
  std::size_t scanned_ = 0;  // bytes after start_ already searched for LF
  std::size_t received_ = 0;
  bool eof_ = false;
  std::optional<Error> failure_;
};

}  // namespace skyvane::protocol
