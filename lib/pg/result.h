#pragma once

// The rows of one statement, read in text format.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/pg/codec.h"

struct pg_result;

namespace skyvane::pg {

class QueryResult {
 public:
  explicit QueryResult(pg_result* res);

  int Rows() const;
  int Columns() const;
  std::string_view ColumnName(int col) const;
  unsigned ColumnType(int col) const;  // the column's type oid
  bool IsNull(int row, int col) const;
  std::string_view Text(int row, int col) const;
  // Rows inserted, updated or deleted by the statement; 0 for other statements.
  std::int64_t RowsAffected() const;
  // The command tag, e.g. "INSERT 0 1" or "ROLLBACK".
  std::string_view CommandTag() const;

  // The value decoded by its column type; NULL is std::monostate.
  Result<Value> Get(int row, int col) const;

  // The value decoded into T; NULL is an error unless T is an optional.
  template <class T>
  Result<T> As(int row, int col) const;

 private:
  struct Clear {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Clear> res_;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
Result<T> QueryResult::As(int row, int col) const {
  if (IsNull(row, col)) {
    if constexpr (detail::IsOptional<T>::value) {
      return T{};
    } else {
      return Fail(fmt::format("column \"{}\" is NULL", ColumnName(col)));
    }
  } else {
    T out{};
    Status st;
    if constexpr (detail::IsOptional<T>::value) {
      st = Decode(Text(row, col), out.emplace());
    } else {
      st = Decode(Text(row, col), out);
    }
    if (!st) return Fail(fmt::format("column \"{}\"", ColumnName(col)), st.error());
    return out;
  }
}

}  // namespace skyvane::pg
