#pragma once

// Reading result rows into records: each result column goes to the field whose column name
// equals it ignoring case.

#include <string>
#include <vector>

#include "lib/dbmap/columns.h"
#include "lib/error/error.h"
#include "lib/pg/result.h"

namespace skyvane::dbmap {

struct ScanPlan {
  std::vector<const ColumnMap*> targets;  // per result column; nullptr when no field matches
  std::vector<std::string> missing;       // result columns without a field
};

ScanPlan PlanScan(const pg::QueryResult& res, const std::vector<ColumnMap>& columns);

// Fills `record` from row `row`.
Status ScanRow(const pg::QueryResult& res, int row, const ScanPlan& plan, void* record,
               std::string_view recordName);

// The failure for result columns that have no field.
Error MissingColumnsError(const std::vector<std::string>& missing, std::string_view recordName);

}  // namespace skyvane::dbmap
