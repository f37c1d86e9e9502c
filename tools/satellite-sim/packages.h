#pragma once

// The package manager of a simulated server: a shared catalogue of Debian packages and, per
// server, a few bits per catalogue entry (installed, pulled in as a dependency, update pending),
// so thousands of servers cost little memory.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/database/models_packages.h"

namespace skyvane::sim {

class PackageSet {
 public:
  // Chooses which packages are installed and which have an update from the server's number.
  explicit PackageSet(uint64_t choice);

  // Every known package in the form the control plane stores.
  std::vector<database::Package> List() const;

  // Each returns the lines a package manager would print, in order.
  std::vector<std::string> Install(const std::vector<std::string>& names);
  std::vector<std::string> Remove(const std::vector<std::string>& names);
  std::vector<std::string> Update();

 private:
  mutable std::mutex mu_;
  std::vector<uint8_t> flags_;  // one per catalogue entry
};

}  // namespace skyvane::sim
