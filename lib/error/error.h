#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace skyvane {

// What went wrong, for code that must react to it. Callers compare kinds, never message texts:
// the texts belong to operators and to the wire.
enum class ErrorKind {
  Unknown,       // nothing a caller reacts to
  NotFound,      // the named thing does not exist
  NoRows,        // a query that must return one row returned none
  Cancelled,     // the caller's stop token ended the work
  TimedOut,      // a deadline passed
  Unavailable,   // a peer or resource cannot be reached now (database down, pool exhausted)
  Conflict,      // the change collides with existing state (unique or foreign key violation)
  InvalidInput,  // the input is malformed or out of bounds
  TooLarge,      // the input exceeds a size limit
  Protocol,      // a peer spoke something other than the protocol
};

// An error value: a kind, a message, the SQLSTATE when the database reported one and, optionally,
// the error that caused it. Text() renders the chain the way operators read it in logs:
// "outer: inner". Wrapping keeps the cause's kind unless the wrapper names its own.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  Error(ErrorKind kind, std::string message, Error cause)
      : kind_(kind),
        message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // The outermost kind named in the chain; Unknown when none is.
  ErrorKind Kind() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->kind_ != ErrorKind::Unknown) return e->kind_;
    }
    return ErrorKind::Unknown;
  }

  // True when this error or one of its causes has the kind.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }

  // The five-character SQLSTATE of the innermost database error in the chain; empty when none.
  std::string_view SqlState() const {
    std::string_view state;
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (!e->sql_state_.empty()) state = e->sql_state_;
    }
    return state;
  }
  Error&& WithSqlState(std::string state) && {
    sql_state_ = std::move(state);
    return std::move(*this);
  }

  std::string Text() const {
    if (!cause_) return message_;
    if (message_.empty()) return cause_->Text();
    return message_ + ": " + cause_->Text();
  }

 private:
  ErrorKind kind_ = ErrorKind::Unknown;
  std::string message_;
  std::string sql_state_;
  std::shared_ptr<const Error> cause_;
};

// A failure that may pass by itself (a peer or resource out of reach, a time limit reached):
// worth a retry, and no verdict on the request.
inline bool IsTemporary(const Error& error) {
  return error.Is(ErrorKind::Unavailable) || error.Is(ErrorKind::TimedOut);
}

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
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message, Error cause) {
  return std::unexpected<Error>(Error(kind, std::move(message), std::move(cause)));
}

}  // namespace skyvane
