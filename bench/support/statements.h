#pragma once

// PostgreSQL's own time for the statements a benchmark made it run (pg_stat_statements), the
// floor its wall time is compared with.

#include <cstdint>
#include <string>
#include <vector>

#include "base/database/mapper.h"
#include "lib/error/error.h"

namespace skyvane::bench {

// The benchmarks' own statements start with this tag, so the statistics leave them out.
inline constexpr std::string_view StatementTag = "/* bench */ ";

struct StatementTotals {
  double executionMs = 0;  // planning plus execution, summed over sessions
  std::int64_t calls = 0;
  std::int64_t rowsWritten = 0;  // by inserts, updates and deletes
  std::vector<std::string> top;  // the costliest statements, one line each
};

// The totals of the current database's statements since the last reset, with the `topCount`
// costliest ones.
Result<StatementTotals> ReadStatementTotals(database::DbMap& db, std::size_t topCount);

}  // namespace skyvane::bench
