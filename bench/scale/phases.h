#pragma once

// The phases of the fleet benchmark and what each reports.

#include <string>

#include "base/database/mapper.h"
#include "bench/scale/sampler.h"
#include "bench/support/handles.h"
#include "lib/error/error.h"

namespace skyvane::bench {

struct ScaleArgs {
  long count = 10000;
  long packages = 500;         // each satellite's list while enrolling and in the full refresh
  long hourlyPackages = 1000;  // each satellite's list in the hourly refresh
  long listRate = 200;         // server list requests per second under load
  long simPort = 7370;         // the simulator restarts on it with longer lists
  bool enrolmentOnly = false;
  // The fleet a run before enrolled is still stored: only the full refresh (the system
  // information alone, both jobs together) and the list under load.
  bool refreshesOnly = false;
  std::string sim;
  std::string openLoop;
  std::string logs = ".";
};

struct Fleet {
  const ScaleArgs& args;
  database::DbMap& db;
  Handles& handles;
  Sampler& sampler;
  std::string url;  // where this process serves the routes
};

// Prints the error; the process's exit code.
int Report(const Error& error);

// Enrolment, the refreshes and the list under load, in that order; the process's exit code.
int RunPhases(Fleet& fleet);

}  // namespace skyvane::bench
