#pragma once

// One libpq session. Statements run with text parameters ($1, $2 ...); a failure that loses the
// session marks the connection broken, and a pool never hands a broken connection out again.

#include <memory>
#include <optional>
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
  // Connects within the connect_timeout of the parameters.
  static Result<Connection> Open(const ConnParams& params);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // One statement with parameters, through the extended protocol.
  Result<QueryResult> Exec(std::string_view sql, const Params& params = {});
  // A string that may hold several statements, without parameters (simple protocol); the result
  // is that of the last statement.
  Result<QueryResult> ExecSimple(std::string_view sql);

  // True once the session is lost; such a connection is only good for closing.
  bool Broken() const;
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
  Result<QueryResult> check(struct pg_result* res);
  Error sessionError(std::string_view what);

  std::unique_ptr<pg_conn, Finish> conn_;
  bool broken_ = false;
};

}  // namespace skyvane::pg
