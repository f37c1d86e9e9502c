/*
 * Begin sends BEGIN before building the object, so a failed BEGIN lets the session go back
 * untouched. Statements run with the stored stop token. Commit and Rollback mark the transaction
 * done first and give the session back before looking at the result, so neither a failure nor the
 * destructor sends a second end.
 */
#include "lib/pg/transaction.h"

namespace skyvane::pg {

Result<Transaction> Transaction::Begin(PooledConn conn, std::stop_token stop) {
  if (auto r = conn->ExecSimple("begin", stop); !r) return std::unexpected(r.error());
  return Transaction(std::move(conn), std::move(stop));
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::move(other.conn_)), stop_(std::move(other.stop_)), done_(other.done_) {
  other.done_ = true;  // the session moved along
}

Transaction::~Transaction() {
  if (!done_) (void)Rollback();
}

Result<QueryResult> Transaction::Exec(std::string_view sql, const Params& params) {
  if (done_) return Fail("transaction has already been committed or rolled back");
  return conn_->Exec(sql, params, stop_);
}

Result<QueryResult> Transaction::ExecSimple(std::string_view sql) {
  if (done_) return Fail("transaction has already been committed or rolled back");
  return conn_->ExecSimple(sql, stop_);
}

Status Transaction::Commit() {
  if (done_) return Fail("transaction has already been committed or rolled back");
  done_ = true;
  // Sent without the stop token, so a stop that fires does not cancel the commit.
  auto r = conn_->ExecSimple("commit");
  returnSession();
  if (!r) return std::unexpected(r.error());
  // Committing a transaction that failed earlier answers ROLLBACK instead of an error.
  if (r->CommandTag() == "ROLLBACK") return Fail("commit unexpectedly resulted in rollback");
  return {};
}

Status Transaction::Rollback() {
  if (done_) return Fail("transaction has already been committed or rolled back");
  done_ = true;
  auto r = conn_->ExecSimple("rollback");
  returnSession();
  if (!r) return std::unexpected(r.error());
  return {};
}

// The local is destroyed at the closing brace, which hands the session to the pool and leaves
// conn_ empty.
void Transaction::returnSession() { PooledConn released = std::move(conn_); }

}  // namespace skyvane::pg
