#pragma once

// A transaction on one borrowed session. It rolls back when destroyed without Commit, so every
// way out of a store function that does not commit undoes its work.

#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::pg {

class Transaction {
 public:
  static Result<Transaction> Begin(PooledConn conn);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<QueryResult> Exec(std::string_view sql, const Params& params = {});
  Result<QueryResult> ExecSimple(std::string_view sql);

  Status Commit();
  Status Rollback();
  bool Done() const { return done_; }

 private:
  explicit Transaction(PooledConn conn) : conn_(std::move(conn)) {}

  PooledConn conn_;
  bool done_ = false;
};

}  // namespace skyvane::pg
