#pragma once

// The alerts of error records, posted by one thread of their own so that logging never waits
// for the alert server, and bounded so that a burst of failures cannot turn into a burst of
// threads, memory or notifications.
//
//   auto alerts = std::make_shared<AlertWorker>(AlertOptions{}, sender);
//   SetupLogging(Options{.level = level, .alerts = alerts});
//   ...
//   alerts->Stop(std::chrono::seconds(5));  // last in the shutdown: posts what is queued

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/logging/record.h"

namespace skyvane::logging {

// Posts one alert and reports its own failures (at warning level, which raises no alert).
// `timeLimit` is the most the post may take; it is shorter than the sender's own limit only while
// the worker is stopping.
using AlertSender = std::function<void(const std::string& title, const std::string& text,
                                       std::chrono::milliseconds timeLimit)>;

struct AlertOptions {
  // Distinct alerts waiting to be posted, and distinct failures whose repeats are counted. A post
  // may take up to its time limit, so a fleet-wide outage outruns any sender: 256 holds one
  // alert for each of a few hundred kinds of failure (repeats take no room), keeps the memory
  // held to a few MiB with the text bounds below, and is more than an operator reads anyway.
  std::size_t capacity = 256;
  // Repeats of one failure (same message from the same line of code) within this window are
  // merged: the first is posted at once as it is, the others become one alert at the end of the
  // window that shows the latest of them with " - repeated=<n>". A failure that persists thus
  // alerts once a minute, not once per satellite and refresh.
  std::chrono::milliseconds repeatWindow = std::chrono::seconds(60);
  // Longest message and attribute text in an alert: room for a chained error, not for a dumped
  // answer body.
  std::size_t maxValueBytes = 1024;
  // Longest alert text: ntfy keeps up to 4,096 bytes as the message and turns anything larger
  // into an attachment, which a phone does not show.
  std::size_t maxTextBytes = 4096;
  // How long the destructor lets queued alerts go out before it drops them.
  std::chrono::milliseconds drainTimeout = std::chrono::seconds(5);
};

struct AlertStats {
  std::uint64_t submitted = 0;  // error records handed in
  std::uint64_t merged = 0;     // counted into a later "repeated" alert
  std::uint64_t dropped = 0;    // lost: queue full, still queued at the stop, or after it
  std::uint64_t posted = 0;     // handed to the sender
  std::size_t queued = 0;       // waiting to be posted now
};

class AlertWorker {
 public:
  AlertWorker(AlertOptions options, AlertSender send);
  ~AlertWorker();  // Stop(drainTimeout)
  AlertWorker(const AlertWorker&) = delete;
  AlertWorker& operator=(const AlertWorker&) = delete;

  // Queues a bounded copy of the record, or counts it into a repeat, or drops it when the queue
  // is full (one warning line when dropping starts). Never waits for a post.
  void Submit(const Record& record);

  // Takes no more records; posts what is queued, and the counts of pending repeats, until
  // `drain` has passed; drops the rest and joins the thread. Returns within `drain` plus what
  // is left of a post already under way, which its own time limit bounds. Later calls return
  // at once.
  void Stop(std::chrono::milliseconds drain);

  AlertStats Stats() const;

 private:
  struct State;
  // Shared with the thread, which may outlive this object only when the last reference to the
  // worker goes while that very thread is logging.
  std::shared_ptr<State> state_;
  std::mutex stopMu_;
  std::thread thread_;
};

}  // namespace skyvane::logging
