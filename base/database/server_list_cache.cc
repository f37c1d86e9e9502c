/*
 * Keeps one encoded answer per list variant, with its gzip form, while a background thread listens
 * on the server list channel. The watcher subscribes, turns listening on, and drops every kept
 * answer on each notice. When the subscription fails or is lost, listening turns off and nothing
 * is kept until it subscribes again. Get and Gzipped check under the lock, do the slow work
 * outside it, then store the result only if nothing changed meanwhile. A generation counter,
 * raised by every invalidation and every listening switch, decides whether a result may still be
 * kept.
 */
#include "base/database/server_list_cache.h"

#include <chrono>

#include "base/logging/logging.h"
#include "lib/compress/compress.h"
#include "lib/sync/stop.h"

namespace skyvane::database {
namespace {

// Pause between failed subscription attempts.
constexpr auto retryAfter = std::chrono::seconds(5);
// Waits end now and then only so a quiet channel is looked at again; nothing is lost meanwhile.
constexpr auto quietWait = std::chrono::minutes(1);

}  // namespace

ServerListCache::ServerListCache(pg::ChannelListener& listener)
    : listener_(listener), watcher_([this](std::stop_token stop) { watch(stop); }) {}

// The watcher is stopped and joined here, so it never calls setListening or Invalidate on a
// half-destroyed object.
ServerListCache::~ServerListCache() {
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
}

// The generation is read under the lock, the fetch runs unlocked, and the body is stored only if
// the generation still matches. For example, it is read at 5 and a notice during the fetch raises
// it to 6: the body is returned but not kept. entries_.at throws std::out_of_range for a variant
// of 4 or more.
Result<std::shared_ptr<const std::string>> ServerListCache::Get(std::size_t variant,
                                                                const Fetch& fetch) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    const Entry& kept = entries_.at(variant);
    if (listening_ && kept.body && kept.generation == generation_) return kept.body;
    generation = generation_;
  }
  Result<std::string> fetched = fetch();
  if (!fetched) return std::unexpected(fetched.error());
  auto body = std::make_shared<const std::string>(std::move(*fetched));
  std::lock_guard lock(mu_);
  // A fresh Entry also drops any gzip form of the previous body.
  if (listening_ && generation == generation_) entries_.at(variant) = Entry{generation, body, {}};
  return body;
}

// The gzip form is tied to the kept answer by pointer identity. A body that is no longer the kept
// one is compressed and returned but not stored.
Result<std::shared_ptr<const std::string>> ServerListCache::Gzipped(
    std::size_t variant, const std::shared_ptr<const std::string>& body) {
  {
    std::lock_guard lock(mu_);
    const Entry& kept = entries_.at(variant);
    if (kept.body == body && kept.gzipped) return kept.gzipped;
  }
  // This runs outside the lock, so two callers may compress the same body; the later store wins.
  auto coded = compress::Gzip(*body, compress::Effort::Fastest);
  if (!coded) return std::unexpected(coded.error());
  auto gzipped = std::make_shared<const std::string>(std::move(*coded));
  std::lock_guard lock(mu_);
  Entry& kept = entries_.at(variant);
  if (kept.body == body) kept.gzipped = gzipped;
  return gzipped;
}

// The raised generation also stops a fetch already in flight from storing its stale answer.
void ServerListCache::Invalidate() {
  std::lock_guard lock(mu_);
  ++generation_;
  entries_ = {};
}

bool ServerListCache::Listening() const {
  std::lock_guard lock(mu_);
  return listening_;
}

// Switching either way clears entries and raises the generation, so nothing fetched across a
// session change is kept.
void ServerListCache::setListening(bool listening) {
  std::lock_guard lock(mu_);
  listening_ = listening;
  ++generation_;
  entries_ = {};
}

void ServerListCache::watch(std::stop_token stop) {
  const std::string channel(ServerListChannel);
  while (!stop.stop_requested()) {
    auto subscription = listener_.Subscribe(channel, stop);
    if (!subscription) {
      if (stop.stop_requested()) break;
      logging::Warn("Failed to listen for server list changes", {{"error", subscription.error()}});
      sync::SleepFor(retryAfter, stop);
      continue;
    }
    setListening(true);
    while (!stop.stop_requested()) {
      // A false value means the wait ended quietly without a notice, so nothing is dropped.
      auto notice = subscription->Wait(stop, quietWait);
      if (!notice) {
        // Changes announced while the session was down are lost: nothing is kept until it is
        // back.
        setListening(false);
        logging::Warn("Lost the server list change notices", {{"error", notice.error()}});
        break;
      }
      if (*notice) Invalidate();
    }
  }
  // Once the watcher ends, the cache keeps nothing.
  setListening(false);
}

}  // namespace skyvane::database
