#pragma once

// The process-wide database handles, set once at start, and the generic helpers every store
// uses on them.
//
//   auto servers = database::Select<Server>("select * from servers where hoster = $1", hoster);
//   auto server = database::Get<Server>(machineId);          // nullopt when there is none
//   database::Insert(LogEntry{...});                         // a copy receives the new id
//   database::Insert(&entry);                                // entry itself receives it

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/database/mapper.h"
#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::database {

// Installs the pool and the mapper handle. Called once at start (tests may install their own).
void SetHandles(std::shared_ptr<pg::Pool> pool, std::shared_ptr<DbMap> map);
bool HasHandles();
// The handles; only valid after SetHandles.
pg::Pool& Pool();
DbMap& Map();

// A record as a pointer: a pointer stays as it is; a value is copied into a new record, so keys
// generated on insert land in the copy.
template <record::Described T>
T* toPtr(T* record) {
  return record;
}
template <record::Described T>
std::unique_ptr<T> toPtr(const T& record) {
  return std::make_unique<T>(record);
}

template <record::Described T, class... A>
Result<std::vector<T>> Select(std::string_view query, const A&... args) {
  return Map().Select<T>(query, args...);
}

template <record::Described T, class... K>
Result<std::optional<T>> Get(const K&... keys) {
  return Map().Get<T>(keys...);
}

namespace detail {
template <class R>
using RecordOf = std::remove_cvref_t<std::remove_pointer_t<std::remove_cvref_t<R>>>;

template <class R>
Status insertOne(SqlExecutor& ex, R&& record) {
  auto ptr = toPtr(record);
  return ex.Insert(*ptr);
}
}  // namespace detail

// Inserts the records in order (values are copied, pointers written back); the first failure
// ends the call.
template <class... R>
requires(sizeof...(R) > 0 && (record::Described<detail::RecordOf<R>> && ...)) Status
    InsertTx(SqlExecutor& tx, R&&... records) {
  Status st;
  ((st = st ? detail::insertOne(tx, std::forward<R>(records)) : st), ...);
  return st;
}

template <class... R>
requires(sizeof...(R) > 0 && (record::Described<detail::RecordOf<R>> && ...)) Status
    Insert(R&&... records) {
  return InsertTx(Map(), std::forward<R>(records)...);
}

// Inserts every record of a list, in order, as copies.
template <record::Described T>
Status InsertAll(SqlExecutor& ex, std::span<const T> records) {
  for (const T& r : records) {
    if (auto st = detail::insertOne(ex, r); !st) return st;
  }
  return {};
}

}  // namespace skyvane::database
