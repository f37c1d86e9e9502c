#include "lib/dbmap/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace skyvane::dbmap {

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

TableMap::TableMap(std::string tableName, std::type_index type, std::string recordName,
                   std::vector<ColumnMap> columns)
    : tableName_(std::move(tableName)),
      type_(type),
      recordName_(std::move(recordName)),
      columns_(std::move(columns)) {
  for (const auto& c : columns_) {
    if (c.isKey) keys_.push_back(&c);
    if (c.isAutoIncr && !autoIncr_) autoIncr_ = &c;
  }
}

Status TableMap::SetUniqueTogether(std::vector<std::string> columns) {
  if (columns.empty()) return Fail("unique-together list of " + tableName_ + " is empty");
  for (const auto& name : columns) {
    const bool known =
        std::ranges::any_of(columns_, [&](const auto& c) { return c.columnName == name; });
    if (!known) return Fail(fmt::format("table {} has no column {}", tableName_, name));
  }
  uniqueTogether_.push_back(std::move(columns));
  return {};
}

std::string TableMap::CreateTableSql(bool ifNotExists) const {
  std::string s = ifNotExists ? "create table if not exists " : "create table ";
  s += Quoted(tableName_) + " (";
  for (size_t i = 0; i < columns_.size(); ++i) {
    const auto& c = columns_[i];
    if (i > 0) s += ", ";
    s += Quoted(c.columnName) + " " + c.sqlType;
    if (c.isKey || c.notNull) s += " not null";
    if (c.isKey && keys_.size() == 1) s += " primary key";
    if (c.unique) s += " unique";
  }
  auto list = [](const auto& names, auto nameOf) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + Quoted(nameOf(n));
    return out;
  };
  if (keys_.size() > 1) {
    s += ", primary key (" + list(keys_, [](const ColumnMap* c) { return c->columnName; }) + ")";
  }
  for (const auto& u : uniqueTogether_) {
    s += ", unique (" + list(u, [](const std::string& n) { return n; }) + ")";
  }
  return s + ") ;";
}

std::string TableMap::keyCondition(int firstPlaceholder) const {
  std::string s;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) s += " and ";
    s += fmt::format("{}=${}", Quoted(keys_[i]->columnName), firstPlaceholder + i);
  }
  return s;
}

std::string TableMap::buildInsert() const {
  std::string cols, values;
  int n = 0;
  for (const auto& c : columns_) {
    if (!cols.empty()) {
      cols += ",";
      values += ",";
    }
    cols += Quoted(c.columnName);
    if (c.isAutoIncr) {
      values += "default";
    } else if (c.defaultValue) {
      values += *c.defaultValue;  // a literal written by the record's author, never user input
    } else {
      values += fmt::format("${}", ++n);
    }
  }
  std::string s = "insert into " + Quoted(tableName_) + " (" + cols + ") values (" + values + ")";
  if (autoIncr_) s += " returning " + Quoted(autoIncr_->columnName);
  return s + ";";
}

std::string TableMap::buildUpdate() const {
  std::string s = "update " + Quoted(tableName_) + " set ";
  int n = 0;
  for (const auto& c : columns_) {
    if (c.isAutoIncr) continue;
    s += fmt::format("{}{}=${}", n > 0 ? ", " : "", Quoted(c.columnName), n + 1);
    ++n;
  }
  return s + " where " + keyCondition(n + 1) + ";";
}

std::string TableMap::buildGet() const {
  std::string cols;
  for (const auto& c : columns_) cols += (cols.empty() ? "" : ",") + Quoted(c.columnName);
  return "select " + cols + " from " + Quoted(tableName_) + " where " + keyCondition(1) + ";";
}

std::string TableMap::buildDelete() const {
  return "delete from " + Quoted(tableName_) + " where " + keyCondition(1) + ";";
}

const std::string& TableMap::InsertSql() const {
  return cached(insert_, [this] { return buildInsert(); });
}
const std::string& TableMap::UpdateSql() const {
  return cached(update_, [this] { return buildUpdate(); });
}
const std::string& TableMap::GetSql() const {
  return cached(get_, [this] { return buildGet(); });
}
const std::string& TableMap::DeleteSql() const {
  return cached(delete_, [this] { return buildDelete(); });
}

std::string TableMap::InsertManySql(std::size_t rows) const {
  const std::string& one = InsertSql();
  const std::size_t open = one.find(") values (") + 9;
  const std::size_t close = one.find(')', open);
  const std::string row = one.substr(open, close - open + 1);
  const std::size_t perRow = InsertParams(nullptr, true).size();
  std::string s = one.substr(0, open);
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) s += ",";
    // Renumber "$k" of the one-row form for row i.
    std::string numbered;
    for (std::size_t p = 0; p < row.size(); ++p) {
      if (row[p] != '$') {
        numbered += row[p];
        continue;
      }
      std::size_t end = p + 1;
      while (end < row.size() && std::isdigit(static_cast<unsigned char>(row[end]))) ++end;
      const std::size_t k = std::stoul(row.substr(p + 1, end - p - 1));
      numbered += fmt::format("${}", i * perRow + k);
      p = end - 1;
    }
    s += numbered;
  }
  const std::string tail = one.substr(close + 1);
  return s + (tail.ends_with(';') ? tail.substr(0, tail.size() - 1) : tail);
}

pg::Params TableMap::InsertParams(const void* record, bool countOnly) const {
  if (countOnly) {
    pg::Params p;
    for (const auto& c : columns_) {
      if (!c.isAutoIncr && !c.defaultValue) p.emplace_back();
    }
    return p;
  }
  return InsertParams(record);
}

pg::Params TableMap::InsertParams(const void* record) const {
  pg::Params p;
  p.reserve(columns_.size());
  for (const auto& c : columns_) {
    if (!c.isAutoIncr && !c.defaultValue) p.push_back(c.encode(record));
  }
  return p;
}

pg::Params TableMap::UpdateParams(const void* record) const {
  pg::Params p;
  p.reserve(columns_.size() + keys_.size());
  for (const auto& c : columns_) {
    if (!c.isAutoIncr) p.push_back(c.encode(record));
  }
  for (const auto* k : keys_) p.push_back(k->encode(record));
  return p;
}

pg::Params TableMap::KeyParams(const void* record) const {
  pg::Params p;
  for (const auto* k : keys_) p.push_back(k->encode(record));
  return p;
}

}  // namespace skyvane::dbmap
