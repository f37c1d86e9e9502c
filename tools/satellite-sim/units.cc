#include "tools/satellite-sim/units.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace skyvane::sim {
namespace {

using protocol::JournalEntry;
using protocol::SystemdUnit;

struct KnownUnit {
  const char* name;
  const char* description;
  bool running;
  bool enabled;
  int group;  // 0 every server, 1 web, 2 database, 3 cache, 4 Docker, 5 mail, 6 monitoring
};

constexpr std::array Catalogue{
    KnownUnit{"-.mount", "Root Mount", true, true, 0},
    KnownUnit{"boot-efi.mount", "/boot/efi", true, true, 0},
    KnownUnit{"apparmor.service", "Load AppArmor profiles", false, true, 0},
    KnownUnit{"apt-daily.service", "Daily apt download activities", false, false, 0},
    KnownUnit{"apt-daily.timer", "Daily apt download activities", true, true, 0},
    KnownUnit{"apt-daily-upgrade.service", "Daily apt upgrade and clean activities", false, false,
              0},
    KnownUnit{"apt-daily-upgrade.timer", "Daily apt upgrade and clean activities", true, true, 0},
    KnownUnit{"cron.service", "Regular background program processing daemon", true, true, 0},
    KnownUnit{"dbus.service", "D-Bus System Message Bus", true, true, 0},
    KnownUnit{"dbus.socket", "D-Bus System Message Bus Socket", true, true, 0},
    KnownUnit{"e2scrub_all.timer", "Periodic ext4 Online Metadata Check for All Filesystems", true,
              true, 0},
    KnownUnit{"fstrim.timer", "Discard unused blocks once a week", true, true, 0},
    KnownUnit{"getty@tty1.service", "Getty on tty1", true, true, 0},
    KnownUnit{"logrotate.service", "Rotate log files", false, false, 0},
    KnownUnit{"logrotate.timer", "Daily rotation of log files", true, true, 0},
    KnownUnit{"man-db.timer", "Daily man-db regeneration", true, true, 0},
    KnownUnit{"multi-user.target", "Multi-User System", true, true, 0},
    KnownUnit{"network-online.target", "Network is Online", true, false, 0},
    KnownUnit{"networking.service", "Raise network interfaces", true, true, 0},
    KnownUnit{"qemu-guest-agent.service", "QEMU Guest Agent", true, true, 0},
    KnownUnit{"rsyslog.service", "System Logging Service", true, true, 0},
    KnownUnit{"satellite.service", "Skyvane satellite agent", true, true, 0},
    KnownUnit{"serial-getty@ttyS0.service", "Serial Getty on ttyS0", true, true, 0},
    KnownUnit{"ssh.service", "OpenBSD Secure Shell server", true, true, 0},
    KnownUnit{"systemd-journald.service", "Journal Service", true, true, 0},
    KnownUnit{"systemd-journald.socket", "Journal Socket", true, true, 0},
    KnownUnit{"systemd-logind.service", "User Login Management", true, true, 0},
    KnownUnit{"systemd-timesyncd.service", "Network Time Synchronization", true, true, 0},
    KnownUnit{"systemd-tmpfiles-clean.timer", "Daily Cleanup of Temporary Directories", true, true,
              0},
    KnownUnit{"systemd-udevd.service", "Rule-based Manager for Device Events and Files", true, true,
              0},
    KnownUnit{"ufw.service", "Uncomplicated firewall", true, true, 0},
    KnownUnit{"unattended-upgrades.service", "Unattended Upgrades Shutdown", true, true, 0},
    KnownUnit{"fail2ban.service", "Fail2Ban Service", true, true, 1},
    KnownUnit{"nginx.service", "A high performance web server and a reverse proxy server", true,
              true, 1},
    KnownUnit{"certbot.timer", "Run certbot twice daily", true, true, 1},
    KnownUnit{"postgresql.service", "PostgreSQL RDBMS", true, true, 2},
    KnownUnit{"postgresql@15-main.service", "PostgreSQL Cluster 15-main", true, true, 2},
    KnownUnit{"redis-server.service", "Advanced key-value store", true, true, 3},
    KnownUnit{"containerd.service", "containerd container runtime", true, true, 4},
    KnownUnit{"docker.service", "Docker Application Container Engine", true, true, 4},
    KnownUnit{"docker.socket", "Docker Socket for the API", true, true, 4},
    KnownUnit{"postfix.service", "Postfix Mail Transport Agent", true, true, 5},
    KnownUnit{"prometheus-node-exporter.service", "Prometheus exporter for machine metrics", true,
              true, 6},
};

// Lines a running unit writes on its own; {0} and {1} vary with the line's number.
struct Chatter {
  std::string_view prefix;  // unit names starting with this
  std::array<std::string_view, 3> lines;
};

constexpr std::array Talk{
    Chatter{"ssh.",
            {"Accepted publickey for deploy from 192.0.2.{0} port {1} ssh2: ED25519",
             "Connection closed by 203.0.113.{0} port {1} [preauth]",
             "Invalid user <img src=x onerror=alert({0})> from 198.51.100.{0} port {1}"}},
    Chatter{"nginx.",
            {"worker process {1} exited with code 0", "signal process started",
             "using inherited sockets from \"6;7;\""}},
    Chatter{"fail2ban.",
            {"[sshd] Found 203.0.113.{0} - 2026-12-15 09:41:{0}", "[sshd] Ban 203.0.113.{0}",
             "[sshd] Unban 198.51.100.{0}"}},
    Chatter{"postgresql",
            {"checkpoint starting: time", "checkpoint complete: wrote {0} buffers ({1} ms)",
             "automatic vacuum of table \"app.public.sessions\": index scans: 1"}},
    Chatter{"redis",
            {"{0} changes in 300 seconds. Saving...", "Background saving started by pid {1}",
             "DB saved on disk"}},
    Chatter{"docker.",
            {"Container health status changed to healthy (id={1})",
             "ignoring event module=libcontainerd namespace=moby topic=/tasks/delete",
             "Pulling image registry.example.com/app:1.{0}"}},
    Chatter{"cron.",
            {"(root) CMD (test -x /usr/sbin/anacron || run-parts --report /etc/cron.daily)",
             "pam_unix(cron:session): session opened for user root(uid=0)",
             "pam_unix(cron:session): session closed for user root"}},
    Chatter{"satellite.",
            {"Answered SYSINFO LIST in {0} ms", "Answered PKGS LIST in {1} ms",
             "Sent journal of {0} lines"}},
};

constexpr std::array<std::string_view, 3> GenericTalk{
    "Reloading configuration", "Received SIGHUP, reopening logs", "Heartbeat {0} ok"};

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

uint64_t hashName(std::string_view name) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

const std::array<std::string_view, 3>& talkOf(std::string_view unit) {
  for (const Chatter& c : Talk) {
    if (unit.starts_with(c.prefix)) return c.lines;
  }
  return GenericTalk;
}

// The unit's line in a slot of two seconds since the epoch, at a point within the slot that
// follows from the unit and the slot, so any moment has a well-defined last line.
constexpr int64_t SlotSeconds = 2;

JournalEntry lineAt(std::string_view unit, int64_t slot) {
  const uint64_t h = mix(hashName(unit) ^ static_cast<uint64_t>(slot));
  const auto& lines = talkOf(unit);
  const int64_t offsetMs = static_cast<int64_t>(h % 2000);  // within the slot
  JournalEntry entry;
  entry.timestamp = record::Time(std::chrono::milliseconds(slot * SlotSeconds * 1000 + offsetMs));
  entry.priority = (h >> 20) % 17 == 0 ? 4 : 6;
  entry.message = fmt::format(fmt::runtime(lines[(h >> 8) % lines.size()]), (h >> 24) % 250 + 1,
                              (h >> 32) % 60000 + 1024);
  return entry;
}

std::vector<std::string> commandLines(const SystemdUnit& unit, UnitCommand command) {
  const std::string& d = unit.description;
  switch (command) {
    case UnitCommand::Start:
      return {fmt::format("Starting {}...", d), fmt::format("Started {}.", d)};
    case UnitCommand::Stop:
      return {fmt::format("Stopping {}...", d),
              fmt::format("{}: Deactivated successfully.", unit.name),
              fmt::format("Stopped {}.", d)};
    case UnitCommand::Restart:
      return {fmt::format("Stopping {}...", d), fmt::format("Stopped {}.", d),
              fmt::format("Starting {}...", d), fmt::format("Started {}.", d)};
    case UnitCommand::Enable:
      return {
          fmt::format("Created symlink /etc/systemd/system/multi-user.target.wants/{} "
                      "\u2192 /lib/systemd/system/{}.",
                      unit.name, unit.name)};
    case UnitCommand::Disable:
      return {
          fmt::format("Removed \"/etc/systemd/system/multi-user.target.wants/{}\".", unit.name)};
  }
  return {};
}

constexpr std::size_t MaxRecorded = 64;
constexpr std::size_t JournalLines = 40;

}  // namespace

UnitSet::UnitSet(uint64_t choice, bool docker) {
  for (const KnownUnit& known : Catalogue) {
    const bool present = known.group == 0 || (known.group == 4 && docker) ||
                         (known.group != 4 && (mix(choice + known.group) & 1) == 1);
    if (!present) continue;
    std::string_view name = known.name;
    SystemdUnit unit{known.name, known.description, std::string(name.substr(name.rfind('.') + 1)),
                     known.running, known.enabled};
    std::string key = unit.name;
    units_.emplace(std::move(key), Unit{std::move(unit), {}});
  }
}

std::vector<SystemdUnit> UnitSet::List() const {
  std::lock_guard lock(mu_);
  std::vector<SystemdUnit> list;
  list.reserve(units_.size());
  for (const auto& [name, unit] : units_) list.push_back(unit.state);
  return list;
}

bool UnitSet::Has(std::string_view unit) const {
  std::lock_guard lock(mu_);
  return units_.contains(unit);
}

bool UnitSet::Apply(std::string_view name, UnitCommand command, record::Time now) {
  std::lock_guard lock(mu_);
  auto it = units_.find(name);
  if (it == units_.end()) return false;
  Unit& unit = it->second;
  switch (command) {
    case UnitCommand::Start:
    case UnitCommand::Restart:
      unit.state.running = true;
      break;
    case UnitCommand::Stop:
      unit.state.running = false;
      break;
    case UnitCommand::Enable:
      unit.state.enabled = true;
      break;
    case UnitCommand::Disable:
      unit.state.enabled = false;
      break;
  }
  for (std::string& line : commandLines(unit.state, command)) {
    unit.recorded.push_back(JournalEntry{now, 6, std::move(line)});
    if (unit.recorded.size() > MaxRecorded) unit.recorded.pop_front();
  }
  return true;
}

std::vector<JournalEntry> UnitSet::Journal(std::string_view name, record::Time now) const {
  std::vector<JournalEntry> lines;
  bool running = false;
  {
    std::lock_guard lock(mu_);
    auto it = units_.find(name);
    if (it == units_.end()) return {};
    running = it->second.state.running;
    lines.assign(it->second.recorded.begin(), it->second.recorded.end());
  }
  // A stopped unit is quiet; its journal holds only what the commands recorded.
  if (running) {
    const int64_t last =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() /
        SlotSeconds;
    for (int64_t slot = last - static_cast<int64_t>(JournalLines); slot <= last; ++slot) {
      JournalEntry entry = lineAt(name, slot);
      if (entry.timestamp <= now) lines.push_back(std::move(entry));
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const JournalEntry& a, const JournalEntry& b) {
    return a.timestamp < b.timestamp;
  });
  if (lines.size() > JournalLines) lines.erase(lines.begin(), lines.end() - JournalLines);
  return lines;
}

JournalEntry UnitSet::NextLine(std::string_view name, record::Time after) const {
  int64_t slot =
      std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count() /
      SlotSeconds;
  for (;; ++slot) {
    JournalEntry entry = lineAt(name, slot);
    if (entry.timestamp > after) return entry;
  }
}

}  // namespace skyvane::sim
