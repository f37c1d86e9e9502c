#pragma once

// New connections wait in the lobby, without a thread, until their first bytes arrive; only then
// does one start to serve them. A flood of connections that send nothing therefore costs a
// descriptor each, not a thread, and the longest-waiting of them is evicted when a cap is full
// (ConnectionTable). A connection whose head is not due in time leaves the lobby closed.
//
// Used by the accepting thread alone; the table may shut a waiting socket down from elsewhere
// (eviction, shutdown), which the lobby notices as a readable socket of an ending slot.

#include <chrono>
#include <list>
#include <memory>
#include <vector>

#include "lib/error/error.h"
#include "lib/http/connection_table.h"
#include "lib/http/unique_fd.h"

namespace skyvane::http {

class Lobby {
 public:
  using Clock = ConnectionSlot::Clock;

  // head_time: how long after admission a connection's first request head is due.
  static Result<std::unique_ptr<Lobby>> Create(ConnectionTable& table,
                                               std::chrono::milliseconds head_time);
  ~Lobby();  // drops every waiting connection
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // Readable when a waiting connection has bytes to read or was shut down.
  int Fd() const { return epoll_.Get(); }
  // Takes an admitted connection in; the lobby owns fd until it hands it out or drops it.
  void Add(ConnectionSlot& slot, UniqueFd fd);

  struct Ready {
    ConnectionSlot* slot;
    UniqueFd fd;
  };
  // The connections with bytes to read, out of the lobby. Evicted and hung-up ones are dropped.
  std::vector<Ready> TakeReady();
  // Drops the connections whose head is overdue.
  void DropOverdue(Clock::time_point now);
  // Milliseconds until the next head is overdue, for poll; -1 when nobody waits.
  int MillisToNextDeadline(Clock::time_point now) const;
  void DropAll();

 private:
  struct Entry {
    ConnectionSlot* slot;
    UniqueFd fd;
    std::list<Entry>::iterator self;
  };

  Lobby(ConnectionTable& table, UniqueFd epoll, std::chrono::milliseconds head_time);
  // Takes the entry out of the lobby and hands its descriptor back.
  UniqueFd leave(Entry& entry);
  void drop(Entry& entry);

  ConnectionTable& table_;
  UniqueFd epoll_;
  const std::chrono::milliseconds head_time_;
  std::list<Entry> waiting_;  // in order of admission, which is the order of their deadlines
};

}  // namespace skyvane::http
