/*
 * ExecuteRecurringContainer takes a per-container Slot so that runs of one container do not
 * overlap. start() then reads the server and the container and creates the run record behind a
 * two-permit semaphore, and run() streams the container's output into the run log. Lines are
 * appended at increasing positions, and a run that ended early gets one more line saying why.
 * Finish closes the run in every case.
 */
#include "base/background/recurring_runs.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <utility>

#include "base/database/recurring_container.h"
#include "base/logging/logging.h"
#include "base/protocol/container_single.h"
#include "base/protocol/stream_watch.h"

namespace skyvane::background {

// A container's claim to run now; held for the whole run.
class RecurringContainerRuns::Slot {
 public:
  // Whether the insert took place decides ownership: only the Slot that inserted the id erases it,
  // so a refused Slot leaves the entry of the run in progress alone.
  Slot(RecurringContainerRuns& runs, std::string id) : runs_(runs), id_(std::move(id)) {
    std::lock_guard lock(runs_.mu_);
    held_ = runs_.running_.insert(id_).second;
  }
  ~Slot() {
    if (!held_) return;
    std::lock_guard lock(runs_.mu_);
    runs_.running_.erase(id_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  bool Held() const { return held_; }

 private:
  RecurringContainerRuns& runs_;
  std::string id_;
  bool held_ = false;
};

namespace {

// The last output line of a run that did not end by itself, or nullopt when it did. A
// satellite that cannot be reached leaves the run without lines.
std::optional<std::string> endedEarly(const protocol::SingleContainerStream& stream,
                                      const Status& outcome, const protocol::StreamWatch& watch,
                                      std::chrono::milliseconds limit) {
  // The cases are checked in order: success, a watch reason (reported as the limit being
  // exceeded), cancellation, an unreached satellite, then any other error. For example, a limit of
  // 90000 ms is written as "within 90 seconds" through {:g}.
  if (outcome) return std::nullopt;
  if (watch.Reason()) {
    return fmt::format("Run stopped: the container did not end within {:g} seconds",
                       static_cast<double>(limit.count()) / 1000.0);
  }
  if (outcome.error().Is(ErrorKind::Cancelled)) return "Run stopped: the control plane shut down";
  if (!stream.Reached()) return std::nullopt;
  return "Run ended early: " + outcome.error().Text();
}

}  // namespace

void RecurringContainerRuns::ExecuteRecurringContainer(const std::string& containerId) {
  Slot slot(*this, containerId);
  if (!slot.Held()) {
    logging::Warn("Skipping recurring container run, the previous run is still going",
                  {{"containerId", containerId}});
    return;
  }
  if (std::optional<Started> started = start(containerId)) run(*started);
}

std::optional<RecurringContainerRuns::Started> RecurringContainerRuns::start(
    const std::string& containerId) {
  // The Release guard gives the permit back on every return path, including the three error
  // returns; the permit covers only the reads and the insert, not the run itself.
  starting_.acquire();
  struct Release {
    std::counting_semaphore<>& gate;
    ~Release() { gate.release(); }
  } release{starting_};
  auto server = database::GetServerByRecurringContainer(db_, containerId);
  if (!server) {
    logging::Error("Failed to fetch server for container",
                   {{"containerId", containerId}, {"error", server.error()}});
    return std::nullopt;
  }
  auto container = database::GetRecurringContainer(db_, containerId);
  if (!container) {
    logging::Error("Failed to fetch recurring container", {{"serverId", server->machineId},
                                                           {"containerId", containerId},
                                                           {"error", container.error()}});
    return std::nullopt;
  }
  auto run = database::CreateRecurringContainerRun(db_, container->id);
  if (!run) {
    logging::Error("Failed to create recurring container run",
                   {{"containerId", container->id}, {"error", run.error()}});
    return std::nullopt;
  }
  return Started{std::move(*server), std::move(*container), std::move(*run)};
}

void RecurringContainerRuns::run(const Started& started) {
  const database::RecurringContainer& container = started.container;
  const std::string& runId = started.run.id;
  const std::chrono::milliseconds limit = limits_.recurringRunTimeout;
  // Only the whole run is bounded: a container may be silent for long stretches.
  protocol::StreamWatch watch(limit, limit, stop_.get_token());
  auto stream = protocol::StartSingleContainerAndWait(started.server, container.name, true,
                                                      watch.Token(), container.container, limits_);
  std::int32_t position = 0;
  while (std::optional<std::string> line = stream->Entries().Receive()) {
    lines_.Append(runId, position++, std::move(*line));
  }
  const Status outcome = stream->Wait();
  if (!outcome) {
    logging::Warn("Recurring container run ended early",
                  {{"containerId", container.id}, {"runId", runId}, {"error", outcome.error()}});
  }
  if (auto why = endedEarly(*stream, outcome, watch, limit)) {
    lines_.Append(runId, position, std::move(*why));
  }
  // This is reached on every path once the run record exists, so a failed or stopped run still
  // gets its end.
  lines_.Finish(runId);
}

}  // namespace skyvane::background
