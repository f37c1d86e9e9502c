#pragma once

// The columns of a record type, derived from its description. Each column carries type-erased
// access to its field, so table maps and statements are plain data.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/dbmap/codec.h"
#include "lib/dbmap/tag.h"
#include "lib/error/error.h"
#include "lib/record/record.h"

namespace skyvane::dbmap {

struct ColumnMap {
  std::string columnName;
  std::string lowerName;  // for matching result columns regardless of case
  std::string fieldName;
  bool isKey = false;
  bool isAutoIncr = false;
  bool notNull = false;
  bool unique = false;
  int maxSize = 0;
  std::optional<std::string> defaultValue;
  std::string sqlType;
  bool integerField = false;

  std::function<pg::Param(const void* record)> encode;
  std::function<Status(void* record, const pg::QueryResult&, int row, int col)> decode;
  std::function<bool(void* record, std::int64_t)> setInteger;
};

std::string Lowered(std::string_view s);

namespace detail {

template <class M, class Access>
ColumnMap makeColumn(const ColumnOptions& o, std::string_view fieldName, Access access) {
  using Codec = ColumnCodec<M>;
  ColumnMap c;
  c.columnName = o.name;
  c.lowerName = Lowered(o.name);
  c.fieldName = std::string(fieldName);
  c.isKey = o.primaryKey;
  c.isAutoIncr = o.autoIncrement;
  c.notNull = o.notNull;
  c.unique = o.unique;
  c.maxSize = o.maxSize;
  c.defaultValue = o.defaultValue;
  c.sqlType = Codec::SqlType(o.autoIncrement, o.maxSize);
  c.integerField = Codec::IsInteger;
  c.encode = [access](const void* rec) { return Codec::Encode(*access(const_cast<void*>(rec))); };
  c.decode = [access](void* rec, const pg::QueryResult& r, int row, int col) {
    return Codec::Decode(r, row, col, *access(rec));
  };
  c.setInteger = [access](void* rec, std::int64_t v) { return Codec::SetInteger(*access(rec), v); };
  return c;
}

// Adds the stored columns of T; `access` maps the outermost record to the T inside it. A field
// whose type is itself a described record contributes that record's columns at its position.
template <class T, class Access>
Status addColumns(std::vector<ColumnMap>& out, std::string_view recordName, Access access) {
  Status st;
  record::ForEachField<T>([&](const auto& field) {
    if (!st) return;
    using M = typename std::decay_t<decltype(field)>::Member;
    auto opts = ParseColumnTag(field.db, field.name);
    if (!opts) {
      st = std::unexpected(opts.error());
      return;
    }
    if (opts->transient) return;
    auto member = field.member;
    auto fieldAccess = [access, member](void* rec) -> M* { return &(access(rec)->*member); };
    if constexpr (record::Described<M>) {
      st = addColumns<M>(out, recordName, fieldAccess);
    } else if constexpr (Storable<M>) {
      out.push_back(makeColumn<M>(*opts, field.name, fieldAccess));
    } else {
      st = Fail(
          fmt::format("field {} of {} has a type that cannot be stored", field.name, recordName));
    }
  });
  return st;
}

}  // namespace detail

// The stored columns of T in field order (transient fields left out).
template <record::Described T>
Result<std::vector<ColumnMap>> BuildColumns() {
  std::vector<ColumnMap> cols;
  auto st = detail::addColumns<T>(cols, record::RecordName<T>(),
                                  [](void* rec) { return static_cast<T*>(rec); });
  if (!st) return std::unexpected(st.error());
  return cols;
}

}  // namespace skyvane::dbmap
