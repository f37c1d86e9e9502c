// Orderly shutdown: stop accepting, end event streams through their stop token, let running
// requests finish within the grace period, close the rest.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "lib/http/event_stream.h"
#include "lib/http/server.h"
#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

using testing::RawConnection;
using namespace std::chrono_literals;

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Waits for the request's stop token, at most a while so that a failing test ends.
void waitForStop(const Request& r) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, r.stop, 10s, [] { return false; });
}

TEST(ServerShutdown, EndsStreamsLetsRunningRequestsFinishAndClosesIdleConnections) {
  std::promise<void> short_started;
  std::promise<void> release_short;
  auto release = release_short.get_future().share();
  Server server({.address = "127.0.0.1:0"}, [&](Request& r, ResponseWriter& w) {
    if (r.path == "/stream") {
      EventStream stream(w);
      stream.Send("hello");
      waitForStop(r);
      stream.Send(r.stop.stop_requested() ? "stopped" : "timed out");
    } else if (r.path == "/short") {
      short_started.set_value();
      release.wait();  // ignores the stop token: it finishes within the grace period anyway
      w.Write("done");
    } else {
      w.Write("ok");
    }
  });
  ASSERT_TRUE(server.Listen());
  auto serving = std::async(std::launch::async, [&] { return server.Serve(); });

  RawConnection idle(server.Port());
  idle.Send(get("/"));
  ASSERT_TRUE(idle.Read());
  RawConnection stream(server.Port());
  stream.Send(get("/stream"));
  ASSERT_TRUE(stream.ReadUntil("hello"));
  RawConnection running(server.Port());
  running.Send(get("/short"));
  short_started.get_future().wait();

  auto shutting = std::async(std::launch::async, [&] { server.Shutdown(10s); });
  EXPECT_TRUE(idle.WaitClosed());
  auto streamed = stream.Read();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, "data: hello\n\ndata: stopped\n\n");
  EXPECT_TRUE(stream.WaitClosed());

  release_short.set_value();
  auto finished = running.Read();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->body, "done");
  EXPECT_TRUE(running.WaitClosed());

  ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(serving.get());
  ASSERT_EQ(shutting.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(RawConnection refused(server.Port()), std::runtime_error);
}

TEST(ServerShutdown, ClosesWhatOutlivesTheGracePeriodAndWaitsForItsHandler) {
  std::promise<void> started;
  std::promise<void> release_stuck;
  auto release = release_stuck.get_future().share();
  Server server({.address = "127.0.0.1:0"}, [&](Request&, ResponseWriter& w) {
    started.set_value();
    release.wait();
    w.Write("too late");
  });
  ASSERT_TRUE(server.Start());
  RawConnection stuck(server.Port());
  stuck.Send(get("/"));
  started.get_future().wait();

  auto shutting = std::async(std::launch::async, [&] { server.Shutdown(100ms); });
  EXPECT_TRUE(stuck.WaitClosed());
  EXPECT_EQ(shutting.wait_for(100ms), std::future_status::timeout);
  release_stuck.set_value();
  EXPECT_EQ(shutting.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace skyvane::http
