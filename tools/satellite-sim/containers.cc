#include "tools/satellite-sim/containers.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "base/protocol/constants.h"
#include "base/protocol/satellite_requests.h"
#include "lib/json/json.h"
#include "lib/json/time.h"

namespace skyvane::sim {
namespace {

namespace requests = protocol::requests;
using database::Container;
using database::ContainerGroup;

bool is(const IncomingRequest& request, const protocol::SatelliteRequest& known) {
  return request.command == known.command && request.action == known.action &&
         request.version == known.version;
}

std::string done() { return PlainAnswer(protocol::StatusCodeSuccess, "OK"); }
std::string badRequest() { return PlainAnswer(400, "BAD_REQUEST"); }
std::string notFound() { return PlainAnswer(404, "NOT_FOUND"); }

ContainerGroup webApp() {
  Container nginx{.image = "nginx:1.27-alpine",
                  .restartPolicy = "unless-stopped",
                  .ports = {{"80", "80", "tcp"}, {"443", "443", "tcp"}},
                  .networks = {"frontend", "backend"},
                  .volumes = {{"/srv/web/nginx.conf", "/etc/nginx/nginx.conf", true},
                              {"/srv/web/certs", "/etc/nginx/certs", true}},
                  .labels = {{"com.example.role", "proxy"}},
                  .healthcheck = database::ContainerHealthCheck{
                      .test = {"CMD", "wget", "-q", "--spider", "http://localhost/health"},
                      .interval = 30'000'000'000,
                      .timeout = 5'000'000'000,
                      .retries = 3}};
  Container postgres{
      .image = "postgres:16",
      .restartPolicy = "unless-stopped",
      .environment = {{"POSTGRES_DB", "shop"},
                      {"POSTGRES_USER", "shop"},
                      {"POSTGRES_PASSWORD_FILE", "/run/secrets/db"},
                      {"TZ", std::nullopt}},
      .networks = {"backend"},
      .volumes = {{"/srv/web/pgdata", "/var/lib/postgresql/data", false}},
      .healthcheck = database::ContainerHealthCheck{
          .test = {"CMD-SHELL", "pg_isready -U shop"}, .interval = 10'000'000'000, .retries = 5}};
  return ContainerGroup{"web",
                        {{"nginx", std::move(nginx)}, {"postgres", std::move(postgres)}},
                        {{"frontend", {"bridge"}}, {"backend", {"bridge"}}}};
}

ContainerGroup monitoring() {
  Container exporter{.image = "prom/node-exporter:v1.8.2",
                     .restartPolicy = "always",
                     .command = {"--path.rootfs=/host"},
                     .ports = {{"9100", "9100", "tcp"}},
                     .volumes = {{"/", "/host", true}},
                     .extraHosts = {{"prometheus.internal", "10.0.0.5"}}};
  return ContainerGroup{"monitoring", {{"node-exporter", std::move(exporter)}}, {}};
}

// What a container of this image writes; {0} and {1} vary with the line.
std::array<std::string_view, 4> talkOf(std::string_view container) {
  if (container.find("nginx") != std::string_view::npos) {
    return {R"(192.0.2.{0} - - "GET / HTTP/1.1" 200 {1} "-" "Mozilla/5.0")",
            R"(198.51.100.{0} - - "GET /static/app.js HTTP/1.1" 304 0 "-" "Mozilla/5.0")",
            R"(203.0.113.{0} - - "POST /api/cart HTTP/1.1" 201 {1} "-" "curl/8.5.0")",
            R"(192.0.2.{0} - - "GET /health HTTP/1.1" 200 2 "-" "Wget")"};
  }
  if (container.find("postgres") != std::string_view::npos) {
    return {"LOG:  checkpoint starting: time",
            "LOG:  checkpoint complete: wrote {0} buffers ({1} ms)",
            "LOG:  automatic vacuum of table \"shop.public.orders\": index scans: 1",
            "LOG:  connection received: host=172.18.0.{0} port={1}"};
  }
  return {"level=info msg=\"Listening on\" address=[::]:9100",
          "level=info msg=\"Scrape finished\" duration_ms={0}",
          "level=warn msg=\"Slow collector\" collector=filesystem took_ms={1}",
          "level=info msg=\"Health check <ok> & ready\" n={0}"};
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

uint64_t hashOf(std::string_view group, std::string_view container) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : group) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  h = (h ^ '/') * 1099511628211ULL;
  for (char c : container) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

// The container's line of one second since the epoch, at a point within that second that
// follows from the container and the second.
ContainerGroups::Line lineAt(std::string_view group, std::string_view container, int64_t second) {
  const uint64_t h = mix(hashOf(group, container) ^ static_cast<uint64_t>(second));
  const auto lines = talkOf(container);
  const auto at = record::Time(std::chrono::milliseconds(second * 1000 + int64_t(h % 1000)));
  std::string text = fmt::format(fmt::runtime(lines[(h >> 8) % lines.size()]), (h >> 16) % 250 + 1,
                                 (h >> 32) % 60000 + 20);
  return {at, {json::FormatTime(at) + " " + text}};
}

constexpr int64_t SnapshotLines = 30;

}  // namespace

ContainerGroups::ContainerGroups(bool docker, record::Time now) : docker_(docker) {
  if (!docker) return;
  for (ContainerGroup& seed : Seeds()) {
    std::string name = seed.group;
    groups_.emplace(
        std::move(name),
        State{
            std::move(seed), true, now - std::chrono::hours(72), now - std::chrono::hours(3), {}});
  }
}

std::vector<ContainerGroup> ContainerGroups::Seeds() { return {webApp(), monitoring()}; }

std::string ContainerGroups::Answer(const IncomingRequest& request, record::Time now) {
  if (!docker_) return PlainAnswer(503, "UNAVAILABLE");
  if (is(request, requests::DockerCreate) || is(request, requests::DockerReconfigure)) {
    return define(request, now);
  }
  if (is(request, requests::DockerLogs)) return logs(request, now);
  return command(request, now);
}

std::string ContainerGroups::define(const IncomingRequest& request, record::Time now) {
  auto group = json::Decode<ContainerGroup>(request.payload.value_or(""));
  if (!group || group->group.empty()) return badRequest();
  std::lock_guard lock(mu_);
  auto it = groups_.find(group->group);
  if (is(request, requests::DockerCreate)) {
    if (it != groups_.end()) return PlainAnswer(409, "CONFLICT");
    std::string name = group->group;
    groups_.emplace(std::move(name), State{std::move(*group), true, now, now, {}});
    return done();
  }
  if (it == groups_.end()) return notFound();
  // Docker recreates the containers whose definition changed; here all of them restart.
  it->second.definition = std::move(*group);
  it->second.running = true;
  it->second.startedAt = now;
  it->second.finishedAt.reset();
  return done();
}

std::string ContainerGroups::command(const IncomingRequest& request, record::Time now) {
  auto name = json::Decode<std::string>(request.payload.value_or(""));
  if (!name) return badRequest();
  std::lock_guard lock(mu_);
  auto it = groups_.find(*name);
  if (it == groups_.end()) return notFound();
  State& group = it->second;
  if (is(request, requests::DockerStatus)) return status(group);
  if (is(request, requests::DockerDelete)) {
    groups_.erase(it);
  } else if (is(request, requests::DockerStop)) {
    if (group.running) group.finishedAt = now;
    group.running = false;
  } else if (is(request, requests::DockerStart) || is(request, requests::DockerRestart) ||
             is(request, requests::DockerUpdate)) {
    group.running = true;
    group.startedAt = now;
    group.finishedAt.reset();
  } else {
    return PlainAnswer(501, "UNSUPPORTED");
  }
  return done();
}

std::string ContainerGroups::status(const State& group) const {
  std::vector<protocol::ContainerGroupStatusResult> list;
  for (const auto& [name, container] : group.definition.containers) {
    list.push_back({.name = name,
                    .createdAt = json::FormatTime(group.createdAt),
                    .startedAt = json::FormatTime(group.startedAt),
                    .finishedAt = json::FormatTime(group.finishedAt.value_or(record::ZeroTime)),
                    .status = group.running ? "running" : "exited",
                    .health = !group.running          ? ""
                              : container.healthcheck ? "healthy"
                                                      : "",
                    .running = group.running});
  }
  return PlainAnswer(protocol::StatusCodeOk, "OK", json::Encode(list));
}

std::string ContainerGroups::logs(const IncomingRequest& request, record::Time now) const {
  auto wanted = json::Decode<protocol::ContainerLogsRequest>(request.payload.value_or(""));
  if (!wanted) return badRequest();
  if (!Running(wanted->group, wanted->container)) {
    return PlainAnswer(protocol::StatusCodeOk, "OK", "[]");
  }
  const int64_t last =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::vector<protocol::DockerLogEntry> entries;
  for (int64_t second = last - SnapshotLines; second <= last; ++second) {
    Line line = lineAt(wanted->group, wanted->container, second);
    if (line.at <= now) entries.push_back(std::move(line.entry));
  }
  return PlainAnswer(protocol::StatusCodeOk, "OK", json::Encode(entries));
}

bool ContainerGroups::Running(std::string_view group, std::string_view container) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(group);
  return it != groups_.end() && it->second.running &&
         it->second.definition.containers.contains(std::string(container));
}

ContainerGroups::Line ContainerGroups::NextLine(std::string_view group, std::string_view container,
                                                record::Time after) {
  int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count();
  for (;; ++second) {
    Line line = lineAt(group, container, second);
    if (line.at > after) return line;
  }
}

}  // namespace skyvane::sim
