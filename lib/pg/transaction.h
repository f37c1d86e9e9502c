#pragma once

// A transaction on one borrowed session. It rolls back when destroyed without Commit, so every
// way out of a store function that does not commit undoes its work. The stop token given to
// Begin cancels each of its statements (not the commit or rollback).

#include <stop_token>

#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::pg {

class Transaction {
 public:
  static Result<Transaction> Begin(PooledConn conn, std::stop_token stop = {});

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<QueryResult> Exec(std::string_view sql, const Params& params = {});
  Result<QueryResult> ExecSimple(std::string_view sql);

  Status Commit();
  Status Rollback();
  bool Done() const { return done_; }

 private:
  Transaction(PooledConn conn, std::stop_token stop)
      : conn_(std::move(conn)), stop_(std::move(stop)) {}

  // The session goes back to the pool as soon as the transaction ends, not when this object
  // does: code that goes on after a commit may borrow a session of its own, and holding both
  // lets a few such callers take every session of the pool and wait on each other.
  void returnSession();

  PooledConn conn_;
  std::stop_token stop_;
  bool done_ = false;
};

}  // namespace skyvane::pg
