#pragma once

// One libpq session. Statements run with text parameters ($1, $2 ...); a failure that loses the
// session marks the connection broken, and a pool never hands a broken connection out again.
// Errors carry the SQLSTATE and a kind (see errors.h); a statement whose caller's stop token
// fires is cancelled on the server and fails with kind Cancelled.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/pg/codec.h"
#include "lib/pg/conninfo.h"
#include "lib/pg/result.h"

struct pg_conn;

namespace skyvane::pg {

struct Notification {
  std::string channel;
  std::string payload;
};

// "name" with inner quotes doubled: an identifier that cannot change what a statement does.
std::string QuoteIdentifier(std::string_view name);

class Connection {
 public:
  // Connects within the connect_timeout of the parameters and before `deadline`; `stop` ends the
  // attempt. A server that cannot be reached gives kind Unavailable.
  static Result<Connection> Open(
      const ConnParams& params,
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
      std::stop_token stop = {});

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // One statement with parameters, through the extended protocol. When `stop` fires before the
  // answer, the server is asked to cancel the statement; the session stays usable.
  Result<QueryResult> Exec(std::string_view sql, const Params& params = {},
                           std::stop_token stop = {});
  // A string that may hold several statements, without parameters (simple protocol); the result
  // is that of the last statement, or the first failure.
  Result<QueryResult> ExecSimple(std::string_view sql, std::stop_token stop = {});

  // True once the session is lost; such a connection is only good for closing.
  bool Broken() const;
  // Marks the session as not to be reused: a pool closes it when it comes back, which also ends
  // whatever the session holds on the server (advisory locks, settings).
  void Discard() { broken_ = true; }
  // Checks without blocking whether the server closed the idle session meanwhile.
  bool CheckAlive();

  int Socket() const;
  // Reads what arrived on the socket, without blocking.
  Status ConsumeInput();
  std::optional<Notification> NextNotification();

 private:
  struct Finish {
    void operator()(pg_conn* c) const;
  };
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  Status completeConnect(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  Result<QueryResult> finish(std::stop_token stop);
  struct Cancellation;
  Status awaitResult(Cancellation& c);
  Status sendCancel();
  Result<QueryResult> check(struct pg_result* res, bool cancelSent);
  Error sessionError(std::string_view what);

  std::unique_ptr<pg_conn, Finish> conn_;
  bool broken_ = false;
};

}  // namespace skyvane::pg
