#include "tools/satellite-sim/single_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "base/protocol/container_single.h"
#include "lib/json/json.h"

namespace skyvane::sim {

std::vector<std::string> SingleRunOutput(const std::string& payload) {
  auto run = json::Decode<protocol::SingleContainerRequest>(payload);
  if (!run || run->metadata.name.empty() || run->container.image.empty()) return {};
  const database::Container& container = run->container;
  const int code = container.image.find("fail") != std::string::npos ? 1 : 0;
  std::vector<std::string> lines = {
      fmt::format("Pulling {}", container.image),
      fmt::format("Starting {}: {}", run->metadata.name,
                  container.command.empty() ? std::string("(image entry point)")
                                            : fmt::format("{}", fmt::join(container.command, " "))),
      fmt::format("{} environment variables, {} volumes", container.environment.size(),
                  container.volumes.size()),
      code == 0 ? std::string("Work done") : std::string("Error: the job failed"),
      fmt::format("Container {} exited with code {}", run->metadata.name, code),
  };
  if (run->metadata.remove) lines.push_back(fmt::format("Removed {}", run->metadata.name));
  return lines;
}

Reply SingleRun(const IncomingRequest& request, bool docker) {
  if (!docker) return PlainAnswer(503, "UNAVAILABLE");
  const std::vector<std::string> lines = SingleRunOutput(request.payload.value_or(""));
  if (lines.empty()) return PlainAnswer(400, "BAD_REQUEST");
  std::vector<std::string> messages;
  messages.reserve(lines.size());
  for (const std::string& line : lines) messages.push_back(json::Encode(line));
  return PacedStreamingAnswer(messages, std::chrono::milliseconds(300));
}

}  // namespace skyvane::sim
