#include "base/protocol/resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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

// A lookup that waits at the gate, then answers the loopback address. It owns the gate with
// its caller, as a lookup that may be abandoned must.
Lookup gatedLookup(std::shared_ptr<Gate> gate) {
  return [gate](const std::string&, const std::string& port) -> Result<std::vector<Endpoint>> {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
    return std::vector<Endpoint>{loopback(std::stoi(port))};
  };
}

// Waits until every lookup thread has let go of the gate.
bool lookupsEnded(const std::shared_ptr<Gate>& gate) {
  for (int i = 0; i < 500 && gate.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  return gate.use_count() == 1;
}

TEST(Resolve, NumericAddressesNeedNoLookup) {
  Lookup never = [](const std::string&, const std::string&) -> Result<std::vector<Endpoint>> {
    ADD_FAILURE() << "a numeric address was looked up";
    return std::vector<Endpoint>{};
  };
  for (const char* host : {"127.0.0.1", "::1", "fd00::7"}) {
    Result<std::vector<Endpoint>> found = Resolve(host, 8443, Clock::now() + 1s, {}, never);
    ASSERT_TRUE(found) << host;
    ASSERT_EQ(found->size(), 1u) << host;
  }
}

TEST(Resolve, NamesAreLookedUpAndTheirFailuresKeepTheirKind) {
  auto gate = std::make_shared<Gate>();
  gate->Open();
  Result<std::vector<Endpoint>> found =
      Resolve("satellite.example", 8443, Clock::now() + 5s, {}, gatedLookup(gate));
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&found->front().address)->sin_port), 8443);

  Lookup failing = [](const std::string& host,
                      const std::string&) -> Result<std::vector<Endpoint>> {
    return Fail(ErrorKind::Unavailable, "lookup " + host + ": Name or service not known");
  };
  found = Resolve("nowhere.example", 1, Clock::now() + 5s, {}, failing);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Kind(), ErrorKind::Unavailable);
}

// A lookup that never returns holds its caller no longer than the deadline or the stop token,
// and ends by itself later without touching what the caller has let go of.
TEST(Resolve, AHangingLookupIsAbandonedAtTheDeadlineOrOnStop) {
  auto gate = std::make_shared<Gate>();

  Result<std::vector<Endpoint>> timedOut =
      Resolve("slow.example", 8443, Clock::now() + 100ms, {}, gatedLookup(gate));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(timedOut.error().Text(), "lookup slow.example: i/o timeout");

  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Result<std::vector<Endpoint>> cancelled =
      Resolve("slow.example", 8443, Clock::now() + 60s, stop.get_token(), gatedLookup(gate));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Kind(), ErrorKind::Cancelled);

  gate->Open();
  EXPECT_TRUE(lookupsEnded(gate));
}

TEST(Resolve, TheSystemResolverFindsLocalhost) {
  Result<std::vector<Endpoint>> found = Resolve("localhost", 80, Clock::now() + 5s, {});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_FALSE(found->empty());
}

}  // namespace
}  // namespace skyvane::protocol
