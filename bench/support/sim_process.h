#pragma once

// The simulator as a child process, stopped with SIGTERM when its owner goes away.

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::bench {

class SimProcess {
 public:
  // Starts program with args; its standard output and error go to logPath.
  static Result<SimProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& logPath);
  SimProcess(SimProcess&& other) noexcept;
  SimProcess& operator=(SimProcess&&) = delete;
  ~SimProcess();

  // True while the child has not exited.
  bool Running();

 private:
  explicit SimProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace skyvane::bench
