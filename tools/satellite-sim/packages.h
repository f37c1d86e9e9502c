#pragma once

// The package manager of a simulated server: a shared catalogue of Debian packages and, per
// server, a few bits per catalogue entry (installed, pulled in as a dependency, update pending),
// so thousands of servers cost little memory. A server starts with a few pending updates, and
// new ones are published for it now and then over its first hours, as a mirror would.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/database/models_packages.h"

namespace skyvane::sim {

class PackageSet {
 public:
  // Packages each server knows by default: a Debian server lists several hundred.
  static constexpr std::size_t DefaultSize = 480;
  // The largest catalogue on offer.
  static std::size_t MaxSize();

  // Chooses which packages are installed and which have an update from the server's number;
  // the server knows the first `size` catalogue entries (at most MaxSize()).
  explicit PackageSet(uint64_t choice, std::size_t size = DefaultSize);

  // Every known package in the form the control plane stores.
  std::vector<database::Package> List() const;

  // Each returns the lines a package manager would print, in order.
  std::vector<std::string> Install(const std::vector<std::string>& names);
  std::vector<std::string> Remove(const std::vector<std::string>& names);
  std::vector<std::string> Update();

 private:
  // Marks the updates whose publication time has come as pending.
  void publishDue() const;
  std::optional<std::size_t> find(std::string_view name) const;

  const uint64_t choice_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  mutable std::vector<uint8_t> flags_;  // one per known catalogue entry
};

}  // namespace skyvane::sim
