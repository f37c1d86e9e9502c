// Relaying a live journal to the browser: entries as events, keep-alive comments on a quiet
// stream, and the end of the relay when the browser is gone.

#include "base/api/ui/journal_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace skyvane::api::ui {
namespace {

using namespace std::chrono_literals;

// Records what a handler writes; fails every write once `failing` is set.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (failing) return false;
    WriteHeader(200);
    body_.append(data);
    return true;
  }
  bool Flush() override { return !failing; }
  int Status() const override { return status_; }
  std::uint64_t BytesWritten() const override { return body_.size(); }

  std::string Body() {
    std::lock_guard lock(mu_);
    return body_;
  }

  std::atomic<bool> failing = false;

 private:
  http::Headers headers_;
  int status_ = 0;
  std::mutex mu_;
  std::string body_;
};

protocol::JournalEntry entry(std::string message) {
  return {record::Time(std::chrono::seconds(1'765'792'800)), 6, std::move(message)};
}

TEST(JournalRelay, AQuietStreamGetsKeepAliveCommentsBetweenEntries) {
  RecordingWriter writer;
  http::EventStream events(writer);
  sync::Channel<protocol::JournalEntry> entries;
  std::jthread satellite([&] {
    std::this_thread::sleep_for(150ms);
    entries.Send(entry("after a pause"));
    entries.Send(entry("at once"));
    entries.Close();
  });
  RelayJournal(events, entries, 40ms);

  std::string body = writer.Body();
  EXPECT_EQ(writer.Header().Get("Content-Type"), "text/event-stream");
  EXPECT_TRUE(body.starts_with(": keep-alive\n\n")) << body;
  const std::string comment = ": keep-alive\n\n";
  for (auto at = body.find(comment); at != std::string::npos; at = body.find(comment)) {
    body.erase(at, comment.size());
  }
  EXPECT_EQ(body,
            R"(data: {"timestamp":"2025-12-15T10:00:00Z","priority":6,"message":"after a pause"})"
            "\n\n"
            R"(data: {"timestamp":"2025-12-15T10:00:00Z","priority":6,"message":"at once"})"
            "\n\n");
}

TEST(JournalRelay, AFailedWriteEndsTheRelay) {
  RecordingWriter writer;
  http::EventStream events(writer);
  writer.failing = true;
  sync::Channel<protocol::JournalEntry> entries;
  std::jthread satellite([&] { entries.Send(entry("nobody reads this")); });
  RelayJournal(events, entries, 10s);  // returns without waiting for the channel to close
  EXPECT_FALSE(entries.Closed());
}

}  // namespace
}  // namespace skyvane::api::ui
