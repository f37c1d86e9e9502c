#pragma once

// Reads an answer line by line. A line ends at LF; a CR before the LF is dropped; the last line
// may end at the end of input. The first failure (a read error, a time limit, a line longer than
// the limit) is sticky: every later read reports it again.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/protocol/socket.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

class LineReader {
 public:
  // lineTimeout bounds the wait for each whole line; none waits until Shutdown.
  LineReader(Socket& socket, std::size_t maxLineBytes,
             std::optional<std::chrono::milliseconds> lineTimeout)
      : socket_(socket), maxLineBytes_(maxLineBytes), lineTimeout_(lineTimeout) {}

  // The next line; nullopt at the end of input.
  Result<std::optional<std::string>> Next();

 private:
  Result<std::optional<std::string>> takeLine(std::size_t end);
  Status fill(std::optional<Clock::time_point> deadline);

  Socket& socket_;
  std::size_t maxLineBytes_;
  std::optional<std::chrono::milliseconds> lineTimeout_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the current line in buffer_
  std::size_t scanned_ = 0;  // bytes after start_ already searched for LF
  bool eof_ = false;
  std::optional<Error> failure_;
};

}  // namespace skyvane::protocol
