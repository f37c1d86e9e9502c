#pragma once

// Listening sockets for a whole fleet: one per loopback address, all on one port, watched by a
// single accept thread; connections are served by a small pool of workers. The socket a
// connection arrived at tells which satellite it is for.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/error/error.h"
#include "lib/http/unique_fd.h"
#include "lib/sync/task_pool.h"
#include "tools/satellite-sim/wire.h"

namespace skyvane::sim {

struct ListenerOptions {
  int port = 0;  // 0: the system picks one for the first address, the others share it
  std::size_t workers = 8;
  std::chrono::milliseconds ioTimeout{std::chrono::seconds(10)};  // per read and write
  std::size_t maxRequestBytes = 16 * 1024 * 1024;
};

// The rest of an answer that goes on (a live stream): each call waits as long as it likes and
// returns the next bytes, or nullopt at the end; stop fires when the listener stops.
using FollowUp = std::function<std::optional<std::string>(std::stop_token stop)>;

// What a handler answers: bytes written at once and, for a live stream, where more come from.
struct Answer {
  Answer(Reply first) : reply(std::move(first)) {}        // NOLINT: replies convert
  Answer(std::string first) : reply(std::move(first)) {}  // NOLINT: plain answers convert
  Answer(std::string first, FollowUp then) : reply(std::move(first)), more(std::move(then)) {}
  Reply reply;
  FollowUp more;
};

// Answers the bytes of one request that arrived at address number `index`.
using RequestHandler = std::function<Answer(std::size_t index, std::string_view request)>;

class Listener {
 public:
  // Binds every address; fails when one of them cannot be bound.
  static Result<std::unique_ptr<Listener>> Bind(const std::vector<std::string>& addresses,
                                                ListenerOptions options);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  // Starts accepting; the handler is called from the worker threads.
  Status Start(RequestHandler handler);
  // Stops accepting, closes the listening sockets and waits for the workers.
  void Stop();

 private:
  Listener(std::vector<http::UniqueFd> sockets, int port, ListenerOptions options);
  void acceptLoop();
  void acceptAll(std::size_t index);
  void serve(int fd, std::size_t index);
  // Writes a live stream's further bytes on a thread of its own, so a stream that lasts does
  // not hold one of the workers.
  void follow(http::UniqueFd connection, FollowUp more);

  struct LiveStream {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  std::vector<http::UniqueFd> sockets_;
  const int port_;
  const ListenerOptions options_;
  RequestHandler handler_;
  http::UniqueFd epoll_;
  http::UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<sync::TaskPool> pool_;
  std::mutex liveMu_;
  std::list<LiveStream> live_;
  std::jthread acceptor_;
};

}  // namespace skyvane::sim
