#include "bench/support/statements.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace skyvane::bench {
namespace {

bool writes(std::string_view query) {
  std::string verb(query.substr(0, 6));
  std::ranges::transform(verb, verb.begin(), [](unsigned char c) { return std::tolower(c); });
  return verb == "insert" || verb == "update" || verb == "delete";
}

}  // namespace

Result<StatementTotals> ReadStatementTotals(database::DbMap& db, std::size_t topCount) {
  auto result = db.Exec(fmt::format(
      "{}select query, calls, total_exec_time + total_plan_time, rows from pg_stat_statements "
      "where dbid = (select oid from pg_database where datname = current_database()) "
      "and query not like '%/* bench */%' order by 3 desc",
      StatementTag));
  if (!result) return std::unexpected(result.error());
  StatementTotals totals;
  for (int row = 0; row < result->Rows(); ++row) {
    std::string query(result->Text(row, 0));
    const std::int64_t calls = result->As<std::int64_t>(row, 1).value_or(0);
    const double ms = result->As<double>(row, 2).value_or(0);
    const std::int64_t rows = result->As<std::int64_t>(row, 3).value_or(0);
    totals.executionMs += ms;
    totals.calls += calls;
    if (writes(query)) totals.rowsWritten += rows;
    if (totals.top.size() < topCount) {
      std::ranges::replace(query, '\n', ' ');
      totals.top.push_back(
          fmt::format("  {:>10.1f} ms {:>8} calls {:>9} rows  {:.110}", ms, calls, rows, query));
    }
  }
  return totals;
}

}  // namespace skyvane::bench
