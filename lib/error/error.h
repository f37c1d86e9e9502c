#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace skyvane {

// An error value: a message and, optionally, the error that caused it. Text() renders the chain
// the way operators read it in logs: "outer: inner".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  std::string Text() const {
    if (!cause_) return message_;
    if (message_.empty()) return cause_->Text();
    return message_ + ": " + cause_->Text();
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result<void> with a readable name for functions that only succeed or fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

}  // namespace skyvane
