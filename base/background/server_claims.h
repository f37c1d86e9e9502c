#pragma once

// Machine ids with background work queued or running, so each server has one at a time: a run
// that finds a server still claimed by the previous one skips it.

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace skyvane::background {

class ServerClaims {
 public:
  // False when the server is claimed already.
  bool Claim(const std::string& machineId) {
    std::lock_guard lock(mu_);
    return claimed_.insert(machineId).second;
  }
  void Release(const std::string& machineId) {
    std::lock_guard lock(mu_);
    claimed_.erase(machineId);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    claimed_.clear();
  }

  // Gives the claim back when it goes, also when the work throws, so the server is not skipped
  // for good.
  class Held {
   public:
    Held(ServerClaims& claims, std::string machineId)
        : claims_(claims), machineId_(std::move(machineId)) {}
    ~Held() { claims_.Release(machineId_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    ServerClaims& claims_;
    std::string machineId_;
  };

 private:
  std::mutex mu_;
  std::unordered_set<std::string> claimed_;
};

}  // namespace skyvane::background
