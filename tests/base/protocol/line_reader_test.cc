#include "base/protocol/line_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/protocol/errors.h"
#include "base/protocol/socket.h"

namespace skyvane::protocol {
namespace {

// A reader over a socket pair whose far end has written `bytes` and closed.
struct Pair {
  explicit Pair(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    near = Socket(fds[0]);
    Socket far(fds[1]);
    EXPECT_TRUE(far.WriteAll(bytes, Clock::now() + std::chrono::seconds(5)));
  }
  Socket near;
};

std::vector<std::string> readAll(LineReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    Result<std::optional<std::string>> line = reader.Next();
    if (!line || !*line) return lines;
    lines.push_back(**line);
  }
}

TEST(LineReader, SplitsAtLineFeedDropsCarriageReturnAndKeepsUnterminatedLastLine) {
  Pair pair("a\r\n\nb\rc\r\nlast");
  LineReader reader(pair.near, 100, std::nullopt);
  EXPECT_EQ(readAll(reader), (std::vector<std::string>{"a", "", "b\rc", "last"}));
}

TEST(LineReader, AcceptsLinesUpToTheLimitAndFailsStickilyBeyond) {
  Pair pair(std::string(8, 'a') + "\r\n" + std::string(9, 'b') + "\nnext\n");
  LineReader reader(pair.near, 8, std::nullopt);
  EXPECT_EQ(reader.Next().value(), std::string(8, 'a'));
  for (int i = 0; i < 2; ++i) {
    Result<std::optional<std::string>> line = reader.Next();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().Kind(), ErrorKind::TooLarge);
  }
}

TEST(LineReader, CountsEveryByteAgainstTheTotalLimit) {
  // 4 + 1 + 3 + 2 bytes: "abcd\n", "ef\r\n" and an unterminated "gh".
  const std::string answer = "abcd\nef\r\ngh";
  {
    Pair pair(answer);
    LineReader reader(pair.near, 100, std::nullopt, answer.size());
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"abcd", "ef", "gh"}));
  }
  Pair pair(answer);
  LineReader reader(pair.near, 100, std::nullopt, answer.size() - 1);
  // Whatever came before, the answer as a whole fails, and keeps failing.
  for (int i = 0; i < 4; ++i) {
    Result<std::optional<std::string>> line = reader.Next();
    if (line) continue;
    EXPECT_EQ(line.error().Kind(), ErrorKind::TooLarge);
    EXPECT_EQ(line.error().Text(), "answer too large");
    EXPECT_FALSE(reader.Next());
    return;
  }
  ADD_FAILURE() << "the answer over its limit was read whole";
}

TEST(LineReader, FailsAnEndlessLineWithoutWaitingForItsEnd) {
  // Larger than one read chunk, no line feed, and the far end stays open.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  Socket near(fds[0]);
  Socket far(fds[1]);
  ASSERT_TRUE(far.WriteAll(std::string(100'000, 'x'), Clock::now() + std::chrono::seconds(5)));
  LineReader reader(near, 70'000, std::nullopt);
  Result<std::optional<std::string>> line = reader.Next();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Kind(), ErrorKind::TooLarge);
}

TEST(LineReader, TimesOutWaitingForALine) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  Socket near(fds[0]);
  Socket far(fds[1]);
  ASSERT_TRUE(far.WriteAll("partial", Clock::now() + std::chrono::seconds(5)));
  LineReader reader(near, 100, Clock::now() + std::chrono::milliseconds(50));
  Result<std::optional<std::string>> line = reader.Next();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(line.error().Text(), "read: i/o timeout");
}

}  // namespace
}  // namespace skyvane::protocol
