// Feeds arbitrary bytes to the reader of satellite answers, as they would arrive on the
// connection: the first byte chooses a plain or a streaming answer and the reader's limits, the
// rest is what the satellite sent. A plain answer's body is decoded as every payload the server
// asks satellites for; a streaming answer's messages as every streamed entry. Every input must
// end in an answer or an error, never a crash, a hang or a leak.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/background/sysinfo_document.h"
#include "base/database/models_packages.h"
#include "base/protocol/answer_reader.h"
#include "base/protocol/container_types.h"
#include "base/protocol/line_reader.h"
#include "base/protocol/socket.h"
#include "base/protocol/systemctl_types.h"
#include "lib/json/json.h"

namespace {

using namespace skyvane;

// A connected pair whose far end has sent `bytes` and closed its side.
struct Wire {
  protocol::Socket near;
  protocol::Socket far;

  explicit Wire(const uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) __builtin_trap();
    near = protocol::Socket(fds[0]);
    far = protocol::Socket(fds[1]);
    const int buffer = 1 << 20;
    ::setsockopt(far.Fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // What does not fit the socket buffer is left out: the reader sees a shorter answer.
    if (size > 0) (void)::send(far.Fd(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(far.Fd(), SHUT_WR);
  }
};

template <class T>
void decode(const std::string& text) {
  Result<T> value = json::Decode<T>(text);
  if (!value) (void)value.error().Text();
}

void decodePayloads(const std::string& body) {
  decode<json::RawMessage>(body);
  decode<std::vector<protocol::SystemdUnit>>(body);
  decode<std::vector<protocol::JournalEntry>>(body);
  decode<std::optional<std::vector<protocol::DockerLogEntry>>>(body);
  decode<std::optional<std::vector<protocol::ContainerGroupStatusResult>>>(body);
  decode<std::vector<database::Package>>(body);
  decode<std::optional<background::systemInformation>>(body);
}

void readPlain(protocol::LineReader& reader) {
  Result<protocol::PlainAnswer> answer = protocol::ReadPlainAnswer(reader);
  if (!answer) {
    (void)answer.error().Text();
    return;
  }
  if (!answer->body.empty()) decodePayloads(answer->body);
}

void readStreaming(protocol::LineReader& reader, protocol::EndLine end) {
  sync::Channel<std::string> messages;
  std::jthread consumer([&messages] {
    while (std::optional<std::string> message = messages.Receive()) {
      decode<protocol::JournalEntry>(*message);
      decode<protocol::DockerLogEntry>(*message);
    }
  });
  Status read = protocol::ReadStreamingAnswer(reader, messages, {}, end);
  if (!read) (void)read.error().Text();
  messages.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  Wire wire(data + 1, size - 1);
  // Small limits reach the over-long line and over-large answer paths with short inputs.
  const bool small = (mode & 2) != 0;
  const std::size_t maxLine = small ? 64 : std::size_t{32} << 20;
  const std::size_t maxTotal = small ? 512 : std::size_t{64} << 20;
  const auto deadline = protocol::Clock::now() + std::chrono::seconds(10);
  if ((mode & 1) == 0) {
    protocol::LineReader reader(wire.near, maxLine, deadline, maxTotal);
    readPlain(reader);
  } else {
    protocol::LineReader reader(wire.near, maxLine, std::nullopt);
    readStreaming(reader, (mode & 4) ? protocol::EndLine::Required : protocol::EndLine::Optional);
  }
  return 0;
}
