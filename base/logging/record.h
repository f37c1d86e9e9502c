#pragma once

#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "base/logging/logging.h"

namespace skyvane::logging {

// One log record, owning its data so that it can outlive the logging call.
struct Record {
  std::chrono::system_clock::time_point time{};
  Level level = Level::Info;
  std::string message{};
  std::source_location where{};
  std::vector<Attr> attrs{};
};

}  // namespace skyvane::logging
