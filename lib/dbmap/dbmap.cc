/*
 * Carries the non-template half of the mapper: executor helpers, generated-key storage, table
 * registration and statement dispatch. Every operation ends in the virtual run. DbMap borrows a
 * pooled session for each statement, while a Transaction sends all of its statements through one
 * pg::Transaction. Registration and lookup share tables_ and byType_ under mu_, which is taken
 * exclusively to add and shared to read.
 */
#include "lib/dbmap/dbmap.h"

#include <mutex>

namespace skyvane::dbmap {

Result<pg::QueryResult> SqlExecutor::ExecParams(std::string_view sql, const pg::Params& params) {
  // Without parameters the simple protocol is used, which allows several statements in one text;
  // any parameter forces a single extended-protocol statement.
  return run(sql, params, params.empty());
}

Result<std::int64_t> SqlExecutor::SelectIntParams(std::string_view sql, const pg::Params& params) {
  auto res = run(sql, params, false);
  if (!res) return std::unexpected(res.error());
  // No row, no column or a NULL first cell all answer 0, so counts over empty results need no
  // special case.
  if (res->Rows() == 0 || res->Columns() == 0 || res->IsNull(0, 0)) return 0;
  std::int64_t v = 0;
  if (auto st = pg::DecodeInteger(res->Text(0, 0), v); !st) return std::unexpected(st.error());
  return v;
}

// Expects exactly one returned row, decodes its column 0 as the key and stores it through the
// auto-increment column's setter; callers check AutoIncrement() first.
Status SqlExecutor::storeGeneratedKey(const TableMap& t, const pg::QueryResult& res, void* record) {
  const std::string& sql = t.InsertSql();
  if (res.Rows() == 0) {
    return Fail(
        fmt::format("No serial value returned for insert: {} Encountered error: {}", sql, "none"));
  }
  if (res.Rows() > 1)
    return Fail(fmt::format("more than two serial value returned for insert: {}", sql));
  const ColumnMap& col = *t.AutoIncrement();
  std::int64_t id = 0;
  if (auto st = pg::DecodeInteger(res.Text(0, 0), id); !st) {
    return Fail(fmt::format("No serial value returned for insert: {} Encountered error: {}", sql,
                            st.error().Text()));
  }
  if (!col.setInteger(record, id)) {
    return Fail(fmt::format("cannot store the generated key of {} in the non-integer field {}: {}",
                            t.TableName(), col.fieldName, sql));
  }
  return {};
}

Status SqlExecutor::storeGeneratedKeyAt(const TableMap& t, const pg::QueryResult& res, int row,
                                        void* record) {
  // Row i of the result belongs to the i-th record of the chunk, so too few rows fails instead of
  // leaving later records without keys.
  if (row >= res.Rows())
    return Fail("fewer generated keys than rows inserted into " + t.TableName());
  std::int64_t id = 0;
  if (auto st = pg::DecodeInteger(res.Text(row, 0), id); !st) return st;
  if (!t.AutoIncrement()->setInteger(record, id)) {
    return Fail("cannot store the generated key of " + t.TableName());
  }
  return {};
}

DbMap::DbMap(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

Result<TableMap*> DbMap::addTable(std::unique_ptr<TableMap> table) {
  std::unique_lock lock(mu_);
  // Keyed by type, so one C++ type cannot be registered under two table names; tables_ owns the
  // map, and the returned pointer stays valid as the vector grows.
  if (byType_.contains(table->Type())) {
    return Fail(fmt::format("type {} is already registered", table->RecordName()));
  }
  TableMap* t = table.get();
  byType_.emplace(t->Type(), t);
  tables_.push_back(std::move(table));
  return t;
}

const TableMap* DbMap::TableFor(std::type_index type) const {
  std::shared_lock lock(mu_);
  const auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

std::vector<const TableMap*> DbMap::Tables() const {
  std::shared_lock lock(mu_);
  std::vector<const TableMap*> out;
  for (const auto& t : tables_) out.push_back(t.get());
  return out;
}

Status DbMap::CreateTables(bool ifNotExists) {
  for (const TableMap* t : Tables()) {
    if (auto r = ExecParams(t->CreateTableSql(ifNotExists), {}); !r) {
      return Fail("create table " + t->TableName(), r.error());
    }
  }
  return {};
}

Result<Transaction> DbMap::Begin(std::stop_token stop) {
  auto conn = pool_->Acquire(stop);
  if (!conn) return std::unexpected(conn.error());
  // The token also cancels each statement of the transaction.
  auto tx = pg::Transaction::Begin(std::move(*conn), stop);
  if (!tx) return std::unexpected(tx.error());
  return Transaction(*this, std::move(*tx));
}

Result<pg::QueryResult> DbMap::run(std::string_view sql, const pg::Params& params, bool simple) {
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  return simple ? (*conn)->ExecSimple(sql) : (*conn)->Exec(sql, params);
}

Result<pg::QueryResult> Transaction::run(std::string_view sql, const pg::Params& params,
                                         bool simple) {
  return simple ? tx_.ExecSimple(sql) : tx_.Exec(sql, params);
}

}  // namespace skyvane::dbmap
