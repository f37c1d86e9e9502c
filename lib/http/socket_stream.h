#pragma once

// A connected socket in non-blocking mode with time limits on reads and writes, shaped as the
// SyncReadStream / SyncWriteStream that Beast's synchronous parser and writer expect. Internal to
// the server: it pulls in Asio.

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <string_view>

namespace skyvane::http {

class SocketStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SocketStream(int fd) : fd_(fd) {}

  int Fd() const { return fd_; }
  // Reads must complete by this time: a whole request head or body, however it trickles in.
  void SetReadDeadline(Clock::time_point deadline) { read_deadline_ = deadline; }
  // Each write must make progress within this time.
  void SetWriteProgressTimeout(std::chrono::milliseconds timeout) { write_progress_ = timeout; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    auto buffer = firstNonEmpty(buffers);
    if (buffer.size() == 0) return 0;
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(ec);
      if (!wait(POLLIN, read_deadline_, ec)) return 0;
    }
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Waits until data or the peer's close can be read; false at the deadline or on failure.
  bool WaitReadable(Clock::time_point deadline) {
    boost::beast::error_code ec;
    return wait(POLLIN, deadline, ec);
  }

  // Writes all of data within the progress time limit per chunk; false on failure.
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        boost::beast::error_code ec;
        if (!wait(POLLOUT, Clock::now() + write_progress_, ec)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

 private:
  template <class MutableBuffers>
  static boost::asio::mutable_buffer firstNonEmpty(const MutableBuffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) return b;
    }
    return {};
  }

  std::size_t fail(boost::beast::error_code& ec) {
    ec = boost::beast::error_code(errno, boost::system::system_category());
    return 0;
  }

  bool wait(short events, Clock::time_point deadline, boost::beast::error_code& ec) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        ec = boost::beast::error::timeout;
        return false;
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        fail(ec);
        return false;
      }
    }
  }

  int fd_;
  Clock::time_point read_deadline_ = Clock::time_point::max();
  std::chrono::milliseconds write_progress_{std::chrono::seconds(120)};
};

}  // namespace skyvane::http
