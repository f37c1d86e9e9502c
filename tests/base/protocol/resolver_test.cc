#include "base/protocol/resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::protocol {
namespace {

using namespace std::chrono_literals;

// Holds every lookup until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;

  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

Endpoint loopback(int port) {
  Endpoint endpoint;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endpoint.family = AF_INET;
  std::memcpy(&endpoint.address, &addr, sizeof addr);
  endpoint.length = sizeof addr;
  return endpoint;
}

// A lookup that waits at the gate, then answers the loopback address. It counts the lookups
// running at once.
struct GatedLookup {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);

  Lookup AsLookup() const {
    return [*this](const std::string&, const std::string& port) -> Result<std::vector<Endpoint>> {
      ++*started;
      const int now = ++*running;
      for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
      }
      {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return gate->open; });
      }
      --*running;
      return std::vector<Endpoint>{loopback(std::stoi(port))};
    };
  }
};

TEST(Resolve, NumericAddressesNeedNoLookup) {
  Lookup never = [](const std::string&, const std::string&) -> Result<std::vector<Endpoint>> {
    ADD_FAILURE() << "a numeric address was looked up";
    return std::vector<Endpoint>{};
  };
  Resolver resolver({.threads = 1, .queue = 1}, never);
  for (const char* host : {"127.0.0.1", "::1", "fd00::7"}) {
    Result<std::vector<Endpoint>> found = resolver.Resolve(host, 8443, Clock::now() + 1s, {});
    ASSERT_TRUE(found) << host;
    ASSERT_EQ(found->size(), 1u) << host;
  }
}

TEST(Resolve, NamesAreLookedUpAndTheirFailuresKeepTheirKind) {
  GatedLookup gated;
  gated.gate->Open();
  Resolver resolver({.threads = 2, .queue = 4}, gated.AsLookup());
  Result<std::vector<Endpoint>> found =
      resolver.Resolve("satellite.example", 8443, Clock::now() + 5s, {});
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&found->front().address)->sin_port), 8443);

  Lookup failing = [](const std::string& host,
                      const std::string&) -> Result<std::vector<Endpoint>> {
    return Fail(ErrorKind::Unavailable, "lookup " + host + ": Name or service not known");
  };
  Resolver failingResolver({.threads = 1, .queue = 1}, failing);
  found = failingResolver.Resolve("nowhere.example", 1, Clock::now() + 5s, {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Kind(), ErrorKind::Unavailable);
}

// A lookup that never returns holds its caller no longer than the deadline or the stop token.
TEST(Resolve, AHangingLookupIsAbandonedAtTheDeadlineOrOnStop) {
  GatedLookup gated;
  Resolver resolver({.threads = 2, .queue = 4}, gated.AsLookup());

  Result<std::vector<Endpoint>> timedOut =
      resolver.Resolve("slow.example", 8443, Clock::now() + 100ms, {});
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(timedOut.error().Text(), "lookup slow.example: i/o timeout");

  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Result<std::vector<Endpoint>> cancelled =
      resolver.Resolve("slow.example", 8443, Clock::now() + 60s, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Kind(), ErrorKind::Cancelled);
  gated.gate->Open();
}

// An outage where every lookup hangs: callers get their deadline error, the lookups running at
// once never exceed the pool, lookups beyond the queue fail at once, and the pool's threads are
// joined when the resolver goes, so nothing of them outlives it.
TEST(Resolve, AnOutageCannotPileUpLookupThreads) {
  GatedLookup gated;
  {
    Resolver resolver({.threads = 2, .queue = 3}, gated.AsLookup());
    std::vector<std::jthread> callers;
    std::atomic<int> timedOut = 0, refused = 0;
    for (int i = 0; i < 20; ++i) {
      callers.emplace_back([&, i] {
        auto found =
            resolver.Resolve("down" + std::to_string(i) + ".example", 53, Clock::now() + 300ms, {});
        ASSERT_FALSE(found);
        if (found.error().Is(ErrorKind::TimedOut)) ++timedOut;
        if (found.error().Is(ErrorKind::Unavailable)) ++refused;
      });
    }
    callers.clear();
    EXPECT_EQ(timedOut + refused, 20);
    EXPECT_GE(refused, 20 - 2 - 3);
    EXPECT_EQ(gated.most->load(), 2);

    // Abandoned lookups still queued are never started.
    gated.gate->Open();
  }
  EXPECT_EQ(gated.running->load(), 0);
  EXPECT_LE(gated.started->load(), 2 + 3);
  EXPECT_EQ(gated.gate.use_count(), 1);  // no pool thread holds the lookup any more
}

TEST(Resolve, TheSystemResolverFindsLocalhost) {
  Resolver resolver({.threads = 1, .queue = 1});
  Result<std::vector<Endpoint>> found = resolver.Resolve("localhost", 80, Clock::now() + 5s, {});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_FALSE(found->empty());
}

}  // namespace
}  // namespace skyvane::protocol
