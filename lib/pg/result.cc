/*
 * Wraps a libpq result, which the unique_ptr frees with PQclear, and forwards each accessor to the
 * matching libpq call. Get decodes the text of a value by its column's type oid and names the
 * column in any decode error.
 */
#include "lib/pg/result.h"

#include <libpq-fe.h>

#include <charconv>

namespace skyvane::pg {

void QueryResult::Clear::operator()(pg_result* r) const { PQclear(r); }

QueryResult::QueryResult(pg_result* res) : res_(res) {}

int QueryResult::Rows() const { return PQntuples(res_.get()); }
int QueryResult::Columns() const { return PQnfields(res_.get()); }
std::string_view QueryResult::ColumnName(int col) const { return PQfname(res_.get(), col); }
unsigned QueryResult::ColumnType(int col) const { return PQftype(res_.get(), col); }
bool QueryResult::IsNull(int row, int col) const { return PQgetisnull(res_.get(), row, col); }

std::string_view QueryResult::Text(int row, int col) const {
  return {PQgetvalue(res_.get(), row, col), static_cast<size_t>(PQgetlength(res_.get(), row, col))};
}

std::int64_t QueryResult::RowsAffected() const {
  const std::string_view n = PQcmdTuples(res_.get());
  std::int64_t v = 0;
  // PQcmdTuples is empty for statements that report no count, so from_chars fails and v stays 0;
  // for "UPDATE 3" it gives "3".
  std::from_chars(n.data(), n.data() + n.size(), v);
  return v;
}

std::string_view QueryResult::CommandTag() const { return PQcmdStatus(res_.get()); }

Result<Value> QueryResult::Get(int row, int col) const {
  if (IsNull(row, col)) return Value{};
  auto v = DecodeByType(ColumnType(col), Text(row, col));
  if (!v) return Fail(fmt::format("column \"{}\"", ColumnName(col)), v.error());
  return v;
}

}  // namespace skyvane::pg
