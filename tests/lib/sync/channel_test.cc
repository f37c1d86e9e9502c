#include "lib/sync/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace skyvane::sync {
namespace {

TEST(ChannelTest, SendCompletesOnlyAfterItsValueIsReceived) {
  Channel<int> channel;
  std::atomic<int> completed = 0;
  std::jthread sender([&] {
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(channel.Send(i));
      ++completed;
    }
  });
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(channel.Receive(), i);
    // Unbuffered: the sender cannot be more than the received values ahead.
    EXPECT_LE(completed.load(), i);
  }
}

TEST(ChannelTest, ReceiveUntilClosedGetsEveryValueInOrder) {
  Channel<int> channel;
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) channel.Send(i);
    channel.Close();
  });
  std::vector<int> got;
  while (auto value = channel.Receive()) got.push_back(*value);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(ChannelTest, CloseReleasesWaitersAndRefusesLaterSends) {
  Channel<int> channel;
  std::optional<int> received = 7;
  bool sent = true;
  {
    std::jthread receiver([&] { received = channel.Receive(); });
    channel.Close();
  }
  EXPECT_EQ(received, std::nullopt);
  EXPECT_TRUE(channel.Closed());

  Channel<int> other;
  {
    std::jthread sender([&] { sent = other.Send(1); });
    other.Close();
  }
  EXPECT_FALSE(sent);
  EXPECT_FALSE(other.Send(2));
}

TEST(ChannelTest, ManySendersAndReceiversDeliverEachValueOnce) {
  Channel<int> channel;
  constexpr int kSenders = 4, kPerSender = 250;
  std::mutex mu;
  std::multiset<int> got;
  std::vector<std::jthread> receivers;
  for (int r = 0; r < 3; ++r) {
    receivers.emplace_back([&] {
      while (auto value = channel.Receive()) {
        std::lock_guard lock(mu);
        got.insert(*value);
      }
    });
  }
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(channel.Send(s * kPerSender + i));
      });
    }
  }
  channel.Close();
  receivers.clear();
  ASSERT_EQ(got.size(), static_cast<size_t>(kSenders * kPerSender));
  for (int v = 0; v < kSenders * kPerSender; ++v) EXPECT_EQ(got.count(v), 1u) << v;
}

TEST(ChannelTest, StopTokenEndsTheWait) {
  Channel<int> channel;
  std::stop_source stop;
  std::optional<int> received = 7;
  {
    std::jthread receiver([&] { received = channel.Receive(stop.get_token()); });
    stop.request_stop();
  }
  EXPECT_EQ(received, std::nullopt);
  // An already stopped token answers at once instead of waiting (or deadlocking).
  EXPECT_EQ(channel.Receive(stop.get_token()), std::nullopt);
  EXPECT_FALSE(channel.Send(1, stop.get_token()));
  EXPECT_FALSE(channel.Closed());
}

TEST(ChannelTest, StoppedSendWithdrawsItsValue) {
  Channel<int> channel;
  std::stop_source stop;
  bool sent = true;
  {
    std::jthread sender([&] { sent = channel.Send(1, stop.get_token()); });
    stop.request_stop();
  }
  EXPECT_FALSE(sent);
  std::jthread sender([&] { channel.Send(2); });
  EXPECT_EQ(channel.Receive(), 2);
}

}  // namespace
}  // namespace skyvane::sync
