#pragma once

// The record mapper. Record types are registered with their tables; the mapper generates their
// create, insert, update, get-by-key and delete statements, reads query results back into
// records by column name, and runs the records' hooks. The mapper handle (DbMap) and a
// transaction (Transaction) offer the same operations through SqlExecutor.
//
//   DbMap map(pool);
//   map.AddTableWithName<LogEntry>("log_entries");
//   LogEntry e{...};
//   map.Insert(e);                                   // e.id is now set
//   auto rows = map.Select<LogEntry>("select * from log_entries where server_id = $1", id);

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "lib/dbmap/columns.h"
#include "lib/dbmap/hooks.h"
#include "lib/dbmap/scan.h"
#include "lib/dbmap/table.h"
#include "lib/error/error.h"
#include "lib/pg/pool.h"
#include "lib/pg/transaction.h"
#include "lib/record/record.h"

namespace skyvane::dbmap {

class DbMap;

// The message of the error for a select-one that found no row.
// Its kind is NoRows.
inline constexpr std::string_view NoRowsMessage = "sql: no rows in result set";
inline bool IsNoRows(const Error& err) { return err.Is(ErrorKind::NoRows); }

// Statements and record operations, on the mapper handle or inside a transaction.
class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;

  // One statement with parameters; without parameters the text may hold several statements.
  Result<pg::QueryResult> ExecParams(std::string_view sql, const pg::Params& params);
  template <class... A>
  Result<pg::QueryResult> Exec(std::string_view sql, const A&... args) {
    return ExecParams(sql, pg::MakeParams(args...));
  }

  // Records of type T from a query; result columns are matched to fields ignoring case, and a
  // result column without a field is a failure.
  template <record::Described T>
  Result<std::vector<T>> SelectParams(std::string_view sql, const pg::Params& params);
  template <record::Described T, class... A>
  Result<std::vector<T>> Select(std::string_view sql, const A&... args) {
    return SelectParams<T>(sql, pg::MakeParams(args...));
  }

  // Exactly one record: no row is the NoRowsMessage error, more than one row an error.
  template <record::Described T>
  Result<T> SelectOneParams(std::string_view sql, const pg::Params& params);
  template <record::Described T, class... A>
  Result<T> SelectOne(std::string_view sql, const A&... args) {
    return SelectOneParams<T>(sql, pg::MakeParams(args...));
  }

  // The first column of the first row; 0 when there is no row (or it is NULL).
  Result<std::int64_t> SelectIntParams(std::string_view sql, const pg::Params& params);
  template <class... A>
  Result<std::int64_t> SelectInt(std::string_view sql, const A&... args) {
    return SelectIntParams(sql, pg::MakeParams(args...));
  }

  // Inserts one record; a generated key is stored into it.
  template <record::Described T>
  Status Insert(T& record);
  // Inserts the records with as few statements as PostgreSQL's parameter limit allows; generated
  // keys are stored into them in order. Hooks run per record as with Insert.
  template <record::Described T>
  Status InsertMany(std::span<T> records);
  // Updates the row with the record's key; answers the number of rows changed.
  template <record::Described T>
  Result<std::int64_t> Update(T& record);
  // Deletes the row with the record's key; answers the number of rows deleted.
  template <record::Described T>
  Result<std::int64_t> Delete(T& record);
  // The record with the given key values, or nullopt when no row has them.
  template <record::Described T, class... K>
  Result<std::optional<T>> Get(const K&... keys);

  virtual DbMap& Map() = 0;

 protected:
  // Runs through the extended protocol, or the simple one when `simple` is set.
  virtual Result<pg::QueryResult> run(std::string_view sql, const pg::Params& params,
                                      bool simple) = 0;

 private:
  template <record::Described T>
  Result<const TableMap*> table();
  Status storeGeneratedKey(const TableMap& t, const pg::QueryResult& res, void* record);
  Status storeGeneratedKeyAt(const TableMap& t, const pg::QueryResult& res, int row, void* record);
  template <record::Described T>
  Result<std::vector<T>> scan(const pg::QueryResult& res, const std::vector<ColumnMap>& columns);
};

class Transaction;

// The mapper handle: registered tables and the pool their statements run on. Safe for
// concurrent use; each statement borrows a pooled session.
class DbMap : public SqlExecutor {
 public:
  explicit DbMap(std::shared_ptr<pg::Pool> pool);

  // Registers T under `table`; a tag error or a second registration of T is a failure.
  template <record::Described T>
  Result<TableMap*> AddTableWithName(std::string table);

  // The table of a registered type, or nullptr.
  const TableMap* TableFor(std::type_index type) const;
  // Registered tables in registration order.
  std::vector<const TableMap*> Tables() const;

  // Creates every registered table, in registration order, stopping at the first failure.
  Status CreateTables(bool ifNotExists);

  // Starts a transaction on a session of its own.
  Result<Transaction> Begin(std::stop_token stop = {});

  pg::Pool& Pool() { return *pool_; }
  DbMap& Map() override { return *this; }

 protected:
  Result<pg::QueryResult> run(std::string_view sql, const pg::Params& params, bool simple) override;

 private:
  Result<TableMap*> addTable(std::unique_ptr<TableMap> table);

  std::shared_ptr<pg::Pool> pool_;
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<TableMap>> tables_;
  std::unordered_map<std::type_index, TableMap*> byType_;
};

// A transaction of the mapper: rolls back when destroyed without Commit.
class Transaction : public SqlExecutor {
 public:
  Transaction(DbMap& map, pg::Transaction tx) : map_(&map), tx_(std::move(tx)) {}
  Transaction(Transaction&&) noexcept = default;

  Status Commit() { return tx_.Commit(); }
  Status Rollback() { return tx_.Rollback(); }
  DbMap& Map() override { return *map_; }

 protected:
  Result<pg::QueryResult> run(std::string_view sql, const pg::Params& params, bool simple) override;

 private:
  DbMap* map_;
  pg::Transaction tx_;
};

// ---- templates ----

template <record::Described T>
Result<TableMap*> DbMap::AddTableWithName(std::string table) {
  auto columns = BuildColumns<T>();
  if (!columns) return std::unexpected(columns.error());
  return addTable(std::make_unique<TableMap>(std::move(table), std::type_index(typeid(T)),
                                             std::string(record::RecordName<T>()),
                                             std::move(*columns)));
}

template <record::Described T>
Result<const TableMap*> SqlExecutor::table() {
  const TableMap* t = Map().TableFor(std::type_index(typeid(T)));
  if (!t) return Fail(fmt::format("no table found for type: {}", record::RecordName<T>()));
  return t;
}

template <record::Described T>
Result<std::vector<T>> SqlExecutor::scan(const pg::QueryResult& res,
                                         const std::vector<ColumnMap>& columns) {
  const ScanPlan plan = PlanScan(res, columns);
  std::vector<T> out;
  out.reserve(res.Rows());
  for (int row = 0; row < res.Rows(); ++row) {
    T& rec = out.emplace_back();
    if (auto st = ScanRow(res, row, plan, &rec, record::RecordName<T>()); !st) {
      return std::unexpected(st.error());
    }
  }
  if (!plan.missing.empty()) {
    return std::unexpected(MissingColumnsError(plan.missing, record::RecordName<T>()));
  }
  for (auto& rec : out) {
    if (auto st = RunPostGet(rec, *this); !st) return std::unexpected(st.error());
  }
  return out;
}

template <record::Described T>
Result<std::vector<T>> SqlExecutor::SelectParams(std::string_view sql, const pg::Params& params) {
  // A registered type reads by its table's columns; any other described type by its fields.
  std::vector<ColumnMap> own;
  const std::vector<ColumnMap>* columns = nullptr;
  if (const TableMap* t = Map().TableFor(std::type_index(typeid(T)))) {
    columns = &t->Columns();
  } else {
    auto built = BuildColumns<T>();
    if (!built) return std::unexpected(built.error());
    own = std::move(*built);
    columns = &own;
  }
  auto res = run(sql, params, false);
  if (!res) return std::unexpected(res.error());
  return scan<T>(*res, *columns);
}

template <record::Described T>
Result<T> SqlExecutor::SelectOneParams(std::string_view sql, const pg::Params& params) {
  auto rows = SelectParams<T>(sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Fail(ErrorKind::NoRows, std::string(NoRowsMessage));
  if (rows->size() > 1) {
    std::vector<std::string> args;
    for (const auto& p : params) args.push_back(p.value_or("NULL"));
    return Fail(fmt::format("multiple rows returned for: {} - [{}]", sql, fmt::join(args, " ")));
  }
  return std::move(rows->front());
}

template <record::Described T>
Status SqlExecutor::Insert(T& record) {
  auto t = table<T>();
  if (!t) return std::unexpected(t.error());
  if (auto st = RunPreInsert(record, *this); !st) return st;
  auto res = run((*t)->InsertSql(), (*t)->InsertParams(&record), false);
  if (!res) return std::unexpected(res.error());
  if ((*t)->AutoIncrement()) {
    if (auto st = storeGeneratedKey(**t, *res, &record); !st) return st;
  }
  return RunPostInsert(record, *this);
}

template <record::Described T>
Status SqlExecutor::InsertMany(std::span<T> records) {
  auto t = table<T>();
  if (!t) return std::unexpected(t.error());
  const std::size_t perRow = std::max<std::size_t>(1, (*t)->InsertParams(nullptr, true).size());
  // PostgreSQL takes at most 65,535 parameters in one statement.
  const std::size_t chunk = std::max<std::size_t>(1, 65535 / perRow);
  for (std::size_t start = 0; start < records.size(); start += chunk) {
    const auto part = records.subspan(start, std::min(chunk, records.size() - start));
    pg::Params params;
    params.reserve(part.size() * perRow);
    for (T& record : part) {
      if (auto st = RunPreInsert(record, *this); !st) return st;
      for (auto& p : (*t)->InsertParams(&record)) params.push_back(std::move(p));
    }
    auto res = run((*t)->InsertManySql(part.size()), params, false);
    if (!res) return std::unexpected(res.error());
    for (std::size_t i = 0; i < part.size(); ++i) {
      if ((*t)->AutoIncrement()) {
        if (auto st = storeGeneratedKeyAt(**t, *res, static_cast<int>(i), &part[i]); !st) {
          return st;
        }
      }
      if (auto st = RunPostInsert(part[i], *this); !st) return st;
    }
  }
  return {};
}

template <record::Described T>
Result<std::int64_t> SqlExecutor::Update(T& record) {
  auto t = table<T>();
  if (!t) return std::unexpected(t.error());
  if ((*t)->Keys().empty()) return Fail("no primary key on table " + (*t)->TableName());
  if (auto st = RunPreUpdate(record, *this); !st) return std::unexpected(st.error());
  auto res = run((*t)->UpdateSql(), (*t)->UpdateParams(&record), false);
  if (!res) return std::unexpected(res.error());
  if (auto st = RunPostUpdate(record, *this); !st) return std::unexpected(st.error());
  return res->RowsAffected();
}

template <record::Described T>
Result<std::int64_t> SqlExecutor::Delete(T& record) {
  auto t = table<T>();
  if (!t) return std::unexpected(t.error());
  if ((*t)->Keys().empty()) return Fail("no primary key on table " + (*t)->TableName());
  if (auto st = RunPreDelete(record, *this); !st) return std::unexpected(st.error());
  auto res = run((*t)->DeleteSql(), (*t)->KeyParams(&record), false);
  if (!res) return std::unexpected(res.error());
  if (auto st = RunPostDelete(record, *this); !st) return std::unexpected(st.error());
  return res->RowsAffected();
}

template <record::Described T, class... K>
Result<std::optional<T>> SqlExecutor::Get(const K&... keys) {
  auto t = table<T>();
  if (!t) return std::unexpected(t.error());
  if ((*t)->Keys().size() != sizeof...(K)) {
    return Fail(fmt::format("table {} has {} key columns, {} values given", (*t)->TableName(),
                            (*t)->Keys().size(), sizeof...(K)));
  }
  auto res = run((*t)->GetSql(), pg::MakeParams(keys...), false);
  if (!res) return std::unexpected(res.error());
  if (res->Rows() == 0) return std::optional<T>();
  auto rows = scan<T>(*res, (*t)->Columns());
  if (!rows) return std::unexpected(rows.error());
  return std::optional<T>(std::move(rows->front()));
}

}  // namespace skyvane::dbmap
