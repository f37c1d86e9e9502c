#pragma once

// The server's open connections: the caps on how many there are (in all and per client address),
// the marks that tell which of them wait for a request head, and the handles that end them.
//
// Past a cap the connection that has waited longest for a request head (a fresh one that has sent
// no complete head yet, or a kept-alive one between requests) is closed to make room, so a flood
// of idle connections cannot lock out a client that sends requests. Only when every connection
// counted against the full cap is serving a request is the new one refused.
//
// Each connection's own thread marks it idle or busy with one atomic operation, without a lock;
// the table takes its lock only to admit, evict, remove and end connections.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace skyvane::http {

struct ConnectionCaps {
  std::size_t total = 1024;
  std::size_t per_client = 256;
};

class ConnectionTable;

// One admitted connection, as its thread and the table see it.
class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionSlot(int fd, std::string client, Clock::time_point admitted);
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // The connection waits for a request head from now on; false once the server has ended it.
  bool MarkIdle();
  // The connection serves a request from now on; false once the server has ended it.
  bool MarkBusy();
  // Whether the server has asked the connection to end after the request it serves.
  bool Ending() const { return state_.load(std::memory_order_relaxed) == kEnding; }
  Clock::time_point Admitted() const { return admitted_; }
  int Fd() const { return fd_; }

 private:
  friend class ConnectionTable;
  static constexpr std::int64_t kBusy = 0;
  static constexpr std::int64_t kEnding = -1;

  static std::int64_t idleMark(Clock::time_point since);
  // Ends the connection if it is idle; answers whether it was.
  bool endIfIdle(std::int64_t idle_since);

  // > 0: idle since that steady-clock tick; kBusy; kEnding: evicted or shut down.
  std::atomic<std::int64_t> state_;
  const int fd_;
  const std::string client_;
  const Clock::time_point admitted_;
  bool counted_ = true;  // counts against the caps; under the table's lock
  std::thread thread_;   // under the table's lock
  std::list<ConnectionSlot>::iterator self_;
};

class ConnectionTable {
 public:
  // Starts the thread that serves a slot; may throw std::system_error.
  using Starter = std::function<std::thread(ConnectionSlot&)>;

  explicit ConnectionTable(ConnectionCaps caps);
  ~ConnectionTable();  // joins the threads of removed connections
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Admits the connection on fd from client (an address without port), idle from now on;
  // nullptr when it is refused (caps full of busy connections, or the table is closed). Whoever
  // holds fd calls Remove before closing it.
  ConnectionSlot* Admit(int fd, std::string client);
  // Starts the thread that serves an admitted slot; false when no thread could be started.
  bool Start(ConnectionSlot& slot, const Starter& start);
  // The slot's socket is about to close; the slot is gone afterwards.
  void Remove(ConnectionSlot& slot);
  // Evicts the connection that has waited longest for a request head; false when none waits.
  bool EvictIdlest();

  // Admits no more connections, ends the idle ones now and the busy ones after their request.
  void EndIdle();
  // Admits no more connections and shuts down every socket.
  void CloseAll();
  // Waits until every connection is removed; false when some remain at the deadline.
  bool WaitEmpty(ConnectionSlot::Clock::time_point deadline);
  void WaitEmpty();
  // Joins the threads of removed connections. Never called from a connection's own thread.
  void JoinFinished();

 private:
  // Under mu_: evicts the idlest counted connection of client (of any client when null).
  bool evictIdlest(const std::string* client);
  void uncount(ConnectionSlot& slot);

  const ConnectionCaps caps_;
  std::mutex mu_;
  std::condition_variable emptied_;
  std::list<ConnectionSlot> slots_;
  std::unordered_map<std::string, std::size_t> per_client_;
  std::size_t counted_ = 0;
  bool closed_ = false;
  std::vector<std::thread> finished_;
  std::mutex join_mu_;  // one joiner at a time, so that JoinFinished returns with all joined
};

}  // namespace skyvane::http
