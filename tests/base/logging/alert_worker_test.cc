// The alert worker behind the logger: bursts, repeats, a sender that does not answer, shutdown.

#include "base/logging/alert_worker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/logging/logging.h"
#include "tests/base/logging/alert_recorder.h"
#include "tests/support/log_capture.h"

namespace skyvane::logging {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts this process's threads as the entries under /proc/self/task, which needs Linux. The tests
// use it to show the worker adds at most one thread and joins it.
size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Also counts overlapping matches, because each new search starts one byte after the previous
// match.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class AlertWorkerTest : public ::testing::Test {
 protected:
  // Creates a worker that posts through the recorder and installs it as the logger's alert sink,
  // so logging::Error reaches it. Calling this again replaces the previous worker.
  AlertWorker& Start(AlertOptions options = {}) {
    worker_ = std::make_shared<AlertWorker>(options, recorder_.Sender());
    SetupLogging(Options{.level = Level::Info, .out = &out_, .alerts = worker_});
    return *worker_;
  }
  // Releases held posts first, because a post still blocked in the recorder would keep Stop
  // waiting. Logging is then reset so no new records reach the worker, and only after that is the
  // worker stopped, bounded at 5 s.
  void TearDown() override {
    recorder_.Release();
    SetupLogging(Options{});
    if (worker_) worker_->Stop(5s);
  }

  skyvane::testing::LockedBuffer log_;
  std::ostream out_{&log_};
  AlertRecorder recorder_;
  std::shared_ptr<AlertWorker> worker_;
};

TEST_F(AlertWorkerTest, BurstOfDistinctFailuresTakesOneThreadAndAtMostTheQueuedPosts) {
  const size_t threadsBefore = threadCount();
  // Hold with no limit blocks the first post until Release, so the worker stays busy while later
  // records fill the queue.
  recorder_.Hold();  // the alert server is slow: the queue fills
  AlertWorker& worker = Start();
  for (int i = 0; i < 10'000; ++i) logging::Error(fmt::format("Failure {}", i));
  // Ten thousand records must not spawn a thread each.
  EXPECT_LE(threadCount(), threadsBefore + 1);
  EXPECT_EQ(occurrences(log_.Text(), "level=ERROR"), 10'000u);
  EXPECT_EQ(occurrences(log_.Text(), "Alert queue is full"), 1u) << "one line, not one per drop";

  recorder_.Release();
  worker.Stop(30s);
  const AlertStats stats = worker.Stats();
  const size_t capacity = AlertOptions{}.capacity;
  // The queue fills while one post is under way, so posted is capacity or capacity + 1. Every
  // other record counts as dropped. For example, a capacity of N gives N or N + 1 posts and 10,000
  // minus that in drops.
  EXPECT_GE(stats.posted, capacity);
  EXPECT_LE(stats.posted, capacity + 1);  // the queue and the one post under way
  EXPECT_EQ(stats.posted + stats.dropped, 10'000u);
  EXPECT_EQ(recorder_.Alerts().size(), stats.posted);
  // After the release, one summary line reports exactly the dropped count.
  EXPECT_EQ(occurrences(log_.Text(), fmt::format("msg=\"Alerts were dropped while the queue was "
                                                 "full\" dropped={}",
                                                 stats.dropped)),
            1u);
}

TEST_F(AlertWorkerTest, RepeatsOfOneFailureBecomeOneAlertThatCountsThem) {
  AlertWorker& worker = Start();
  for (int i = 0; i < 100; ++i) {
    logging::Error("Failed to fetch packages", {{"server", fmt::format("web-{}", i)}});
  }
  logging::Error("Failed to migrate");
  // Stop also sends a repeat count that is still pending, which produces the third alert here.
  worker.Stop(30s);  // a stop sends the counts still pending

  const auto alerts = recorder_.Alerts();
  // The first failure is alerted at once with web-0. The migrate failure follows, then the count
  // alert, which carries the last repeat's attributes (web-99) and repeated=99, the hundred calls
  // less the one already alerted.
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_THAT(alerts[0].text, HasSubstr("\nMessage: Failed to fetch packages\n"));
  EXPECT_THAT(alerts[0].text, EndsWith(" - server=web-0"));
  EXPECT_THAT(alerts[1].text, HasSubstr("\nMessage: Failed to migrate\n"));
  EXPECT_THAT(alerts[2].text, HasSubstr("\nMessage: Failed to fetch packages\n"));
  EXPECT_THAT(alerts[2].text, EndsWith(" - server=web-99 - repeated=99"));
  EXPECT_EQ(worker.Stats().merged, 99u);
}

TEST_F(AlertWorkerTest, WindowEndPostsTheCountAndAQuietFailureAlertsAfresh) {
  constexpr auto window = 500ms;
  Start(AlertOptions{.repeatWindow = window});
  auto fail = [] { logging::Error("Failed to fetch packages"); };
  fail();
  fail();
  fail();
  // Three calls give two alerts: the first at once, and one with repeated=2 when the 500 ms window
  // ends.
  auto alerts = recorder_.WaitFor(2);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_THAT(alerts[0].text, Not(HasSubstr("repeated")));
  EXPECT_THAT(alerts[1].text, EndsWith(" - repeated=2"));

  // Waiting three windows lets the window opened by the count alert also expire with no repeats,
  // so the next failure is alerted as new, without a count.
  std::this_thread::sleep_for(3 * window);  // the window the count opened ends without repeats
  fail();
  alerts = recorder_.WaitFor(3);
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_THAT(alerts[2].text, Not(HasSubstr("repeated")));
}

TEST_F(AlertWorkerTest, SlowAlertServerDoesNotPileUpCountsBeyondTheCapacity) {
  // With a 60 ms limit, each post waits the shorter of 60 ms and its own time limit, which
  // outlasts the 20 ms repeat window.
  recorder_.Hold(60ms);  // every post takes longer than a repeat window
  AlertWorker& worker = Start(AlertOptions{.capacity = 3, .repeatWindow = 20ms});
  for (int round = 0; round < 300; ++round) {  // each failure repeats well within its window
    logging::Error("Failed A");
    logging::Error("Failed B");
    logging::Error("Failed C");
    std::this_thread::sleep_for(2ms);
  }
  const std::uint64_t droppedBefore = worker.Stats().dropped;
  // Stop with a zero drain time drops whatever is still pending. The difference in dropped counts
  // therefore bounds what piled up: three queued posts plus at most one count per distinct
  // message.
  worker.Stop(0ms);
  // Left at the stop: at most a full queue and one count for each of the three failures.
  EXPECT_LE(worker.Stats().dropped - droppedBefore, 3u + 3u);
}

TEST_F(AlertWorkerTest, StopWithADeadAlertServerEndsWithinItsBoundAndDropsTheRest) {
  // Each post returns after the shorter of 300 ms and the time limit the worker hands it.
  recorder_.Hold(300ms);  // every post ends at its own time limit
  AlertWorker& worker = Start();
  for (int i = 0; i < 5; ++i) logging::Error(fmt::format("Failure {}", i));
  // Makes sure the first post is under way before the stop begins.
  recorder_.WaitFor(1);

  const auto started = std::chrono::steady_clock::now();
  worker.Stop(100ms);
  // The post under way ends at its time limit, the rest waits no longer than the drain time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const AlertStats stats = worker.Stats();
  EXPECT_EQ(stats.posted + stats.dropped, 5u);
  EXPECT_GE(stats.dropped, 2u);
  EXPECT_THAT(log_.Text(), HasSubstr(fmt::format("msg=\"Alerts dropped at shutdown\" dropped={}",
                                                 stats.dropped)));
  for (const PostedAlert& alert : recorder_.Alerts()) {
    // A post either carried no limit (the maximum value) or one no longer than the 100 ms drain
    // time given to Stop.
    EXPECT_TRUE(alert.timeLimit == std::chrono::milliseconds::max() || alert.timeLimit <= 100ms);
  }

  logging::Error("Failed after the stop");  // still written, no longer alerted
  EXPECT_THAT(log_.Text(), HasSubstr("msg=\"Failed after the stop\""));
  // After Stop, an Error is still written to the log but counts as dropped and is never posted.
  EXPECT_EQ(worker.Stats().dropped, stats.dropped + 1);
  EXPECT_EQ(recorder_.Alerts().size(), stats.posted);
}

// Uses the worker directly through Submit, with no logger installed. Leaving the scope must post
// the three queued records and join the thread, which returns the thread count to where it
// started.
TEST(AlertWorker, DestructorPostsWhatIsQueuedAndJoinsItsThread) {
  const size_t threadsBefore = threadCount();
  AlertRecorder recorder;
  {
    AlertWorker worker(AlertOptions{}, recorder.Sender());
    for (int line = 1; line <= 3; ++line) {
      worker.Submit(Record{.level = Level::Error, .message = fmt::format("Failure {}", line)});
    }
  }
  EXPECT_EQ(recorder.Alerts().size(), 3u);
  EXPECT_EQ(threadCount(), threadsBefore);
}

}  // namespace
}  // namespace skyvane::logging
