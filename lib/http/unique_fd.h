/*
 * Holds one descriptor with move-only ownership; -1 means none, and Reset and the destructor close
 * it.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace skyvane::http {

// Owns a file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The self check keeps a self-move from closing the descriptor it would then adopt.
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    // Setting fd_ to -1 after closing makes a second Reset, or the destructor after one, a no-op.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace skyvane::http
