#pragma once

// A registered record type: its table, columns, keys, unique-together lists, and the statements
// generated from them. Statements are built on first use, once, and cached.

#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "lib/dbmap/columns.h"
#include "lib/error/error.h"

namespace skyvane::dbmap {

// A quoted identifier, case kept: "name".
std::string Quoted(std::string_view name);

class TableMap {
 public:
  TableMap(std::string tableName, std::type_index type, std::string recordName,
           std::vector<ColumnMap> columns);

  const std::string& TableName() const { return tableName_; }
  std::type_index Type() const { return type_; }
  const std::string& RecordName() const { return recordName_; }
  const std::vector<ColumnMap>& Columns() const { return columns_; }
  const std::vector<const ColumnMap*>& Keys() const { return keys_; }
  // The auto-increment column, if any.
  const ColumnMap* AutoIncrement() const { return autoIncr_; }
  const std::vector<std::vector<std::string>>& UniqueTogether() const { return uniqueTogether_; }

  // Adds a list of columns whose values must be unique together. Called at registration.
  Status SetUniqueTogether(std::vector<std::string> columns);

  std::string CreateTableSql(bool ifNotExists) const;
  const std::string& InsertSql() const;
  const std::string& UpdateSql() const;
  const std::string& GetSql() const;
  const std::string& DeleteSql() const;

  // Parameter values in the order of the generated statements.
  pg::Params InsertParams(const void* record) const;
  // The insert of `rows` records in one statement, parameters numbered row after row; its
  // "returning" answers the generated keys in the order of the rows.
  std::string InsertManySql(std::size_t rows) const;
  // With countOnly, placeholders only: as many as one row's insert takes.
  pg::Params InsertParams(const void* record, bool countOnly) const;
  pg::Params UpdateParams(const void* record) const;
  pg::Params KeyParams(const void* record) const;

 private:
  struct Cached {
    std::once_flag once;
    std::string sql;
  };
  std::string buildInsert() const;
  std::string buildUpdate() const;
  std::string buildGet() const;
  std::string buildDelete() const;
  std::string keyCondition(int firstPlaceholder) const;
  static const std::string& cached(Cached& c, auto build) {
    std::call_once(c.once, [&] { c.sql = build(); });
    return c.sql;
  }

  std::string tableName_;
  std::type_index type_;
  std::string recordName_;
  std::vector<ColumnMap> columns_;
  std::vector<const ColumnMap*> keys_;
  const ColumnMap* autoIncr_ = nullptr;
  std::vector<std::vector<std::string>> uniqueTogether_;
  mutable Cached insert_, update_, get_, delete_;
};

}  // namespace skyvane::dbmap
