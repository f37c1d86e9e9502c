#pragma once

// Inserting records by value or by pointer, alone or as a list, inside a transaction or not.
//
//   auto servers = db.Select<Server>("select * from servers where hoster = $1", hoster);
//   auto server = db.Get<Server>(machineId);                 // nullopt when there is none
//   dbmap::InsertTx(tx, LogEntry{...});                      // a copy receives the new id
//   dbmap::InsertTx(tx, &entry);                             // entry itself receives it

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/dbmap/dbmap.h"
#include "lib/error/error.h"
#include "lib/pg/pool.h"

namespace skyvane::dbmap {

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

// Inserts every record of a list, in order, as copies.
template <record::Described T>
Status InsertAll(SqlExecutor& ex, std::span<const T> records) {
  for (const T& r : records) {
    if (auto st = detail::insertOne(ex, r); !st) return st;
  }
  return {};
}

}  // namespace skyvane::dbmap
