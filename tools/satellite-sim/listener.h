#pragma once

// Listening sockets for a whole fleet: one per loopback address, all on one port, watched by a
// single accept thread; connections are served by a small pool of workers. The socket a
// connection arrived at tells which satellite it is for.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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

// Answers the bytes of one request that arrived at address number `index`.
using RequestHandler = std::function<Reply(std::size_t index, std::string_view request)>;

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

  std::vector<http::UniqueFd> sockets_;
  const int port_;
  const ListenerOptions options_;
  RequestHandler handler_;
  http::UniqueFd epoll_;
  http::UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<sync::TaskPool> pool_;
  std::jthread acceptor_;
};

}  // namespace skyvane::sim
