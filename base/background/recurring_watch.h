#pragma once

// Keeps the in-process schedules of recurring containers in line with what other processes on
// the database change: every write of recurring_container announces itself on
// RecurringContainerChannel (a trigger of the schema), and on each notice, and whenever the
// listening session is (re)established, the stored containers are read again and followed.
//
//   RecurringContainerWatch watch(db, listener, schedules);
//   watch.Start();   // ... watch.Stop() before the scheduler goes

#include <string_view>
#include <thread>

#include "base/background/recurring_in_process.h"
#include "base/database/mapper.h"
#include "lib/pg/channel_listener.h"

namespace skyvane::background {

inline constexpr std::string_view RecurringContainerChannel = "recurring_container_changed";

class RecurringContainerWatch {
 public:
  // All three outlive this object.
  RecurringContainerWatch(database::DbMap& db, pg::ChannelListener& listener,
                          InProcessRecurringContainers& schedules)
      : db_(db), listener_(listener), schedules_(schedules) {}
  ~RecurringContainerWatch() { Stop(); }
  RecurringContainerWatch(const RecurringContainerWatch&) = delete;
  RecurringContainerWatch& operator=(const RecurringContainerWatch&) = delete;

  void Start();
  void Stop();

 private:
  void watch(std::stop_token stop);
  void follow();

  database::DbMap& db_;
  pg::ChannelListener& listener_;
  InProcessRecurringContainers& schedules_;
  std::jthread watcher_;
};

}  // namespace skyvane::background
