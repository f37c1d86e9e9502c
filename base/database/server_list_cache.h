#pragma once

// The encoded server list, kept until the servers or their package counters change. Operators'
// consoles poll the list; building it for a fleet of a thousand servers costs milliseconds of
// query, mapping and encoding each time, while the fleet changes a few times an hour.
//
// Every statement that writes `servers` or `package_stats` raises a notification on
// ServerListChannel (triggers of the schema), delivered at commit through PostgreSQL, so changes
// made by other processes count too. Answers are kept only while the listening session is up;
// an answer whose query ran while a change was announced is not kept, since it may predate it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/error/error.h"
#include "lib/pg/channel_listener.h"

namespace skyvane::database {

inline constexpr std::string_view ServerListChannel = "server_list_changed";

class ServerListCache {
 public:
  // The list's variants: with or without counters, every server or those with Docker.
  static constexpr std::size_t Variants = 4;
  static std::size_t VariantOf(bool withStats, bool dockerOnly) {
    return (withStats ? 2 : 0) + (dockerOnly ? 1 : 0);
  }

  // Starts listening through `listener`, which must outlive this object.
  explicit ServerListCache(pg::ChannelListener& listener);
  ~ServerListCache();
  ServerListCache(const ServerListCache&) = delete;
  ServerListCache& operator=(const ServerListCache&) = delete;

  using Fetch = std::function<Result<std::string>()>;
  // The kept answer of `variant`, else what `fetch` answers (kept when it may be).
  Result<std::shared_ptr<const std::string>> Get(std::size_t variant, const Fetch& fetch);

  // The gzip form of `body`, an answer Get gave for `variant`: compressed once (at the fastest
  // setting, a fleet of 10,000 in about 40 ms) and kept beside the answer while it is kept.
  Result<std::shared_ptr<const std::string>> Gzipped(
      std::size_t variant, const std::shared_ptr<const std::string>& body);

  // Drops every kept answer.
  void Invalidate();
  // Whether answers are kept now, that is whether the listening session is up.
  bool Listening() const;

 private:
  struct Entry {
    std::uint64_t generation = 0;
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> gzipped;  // of body, once a client asked for it
  };

  void watch(std::stop_token stop);
  void setListening(bool listening);

  pg::ChannelListener& listener_;
  mutable std::mutex mu_;
  std::uint64_t generation_ = 1;  // raised by every change; entries of older ones are stale
  bool listening_ = false;
  std::array<Entry, Variants> entries_;
  std::jthread watcher_;  // last: it runs against the members above
};

}  // namespace skyvane::database
