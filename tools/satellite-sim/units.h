#pragma once

// The systemd units of a simulated server: a realistic set for a small Debian server, whose
// state the unit commands change, and their journals. Journal lines are made up from the unit
// and the clock, so a journal costs no memory until a command adds lines of its own.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/protocol/systemctl_types.h"
#include "lib/record/record.h"

namespace skyvane::sim {

enum class UnitCommand { Start, Stop, Restart, Enable, Disable };

class UnitSet {
 public:
  // Which optional units (web server, database, Docker ...) the server has follows from choice.
  UnitSet(uint64_t choice, bool docker);

  std::vector<protocol::SystemdUnit> List() const;

  // Changes the unit's state and records what systemd would log. False for an unknown unit.
  bool Apply(std::string_view unit, UnitCommand command, record::Time now);

  // The unit's recent journal up to now, oldest first; empty for an unknown unit.
  std::vector<protocol::JournalEntry> Journal(std::string_view unit, record::Time now) const;

  // The next line the unit logs after `after`: when it appears and what it says. Lines come
  // about every two seconds, so a live view shows a steady trickle.
  protocol::JournalEntry NextLine(std::string_view unit, record::Time after) const;

  bool Has(std::string_view unit) const;

 private:
  struct Unit {
    protocol::SystemdUnit state;
    std::deque<protocol::JournalEntry> recorded;  // lines of the commands, newest last
  };

  mutable std::mutex mu_;
  std::map<std::string, Unit, std::less<>> units_;
};

}  // namespace skyvane::sim
