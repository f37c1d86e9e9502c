/*
 * Reads query results into records in two steps. PlanScan matches each result column once,
 * ignoring case, to a mapped column; ScanRow then decodes each row through those matches.
 * Unmatched result columns get a null target and are collected by name for MissingColumnsError,
 * which the caller raises after scanning.
 */
#include "lib/dbmap/scan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace skyvane::dbmap {

ScanPlan PlanScan(const pg::QueryResult& res, const std::vector<ColumnMap>& columns) {
  ScanPlan plan;
  plan.targets.reserve(res.Columns());
  for (int i = 0; i < res.Columns(); ++i) {
    const std::string name = Lowered(res.ColumnName(i));
    const ColumnMap* target = nullptr;
    for (const auto& c : columns) {
      // The search is linear, and the first mapped column with that lowered name wins.
      if (c.lowerName == name) {
        target = &c;
        break;
      }
    }
    if (!target) plan.missing.emplace_back(res.ColumnName(i));
    plan.targets.push_back(target);
  }
  return plan;
}

Status ScanRow(const pg::QueryResult& res, int row, const ScanPlan& plan, void* record,
               std::string_view recordName) {
  for (int i = 0; i < static_cast<int>(plan.targets.size()); ++i) {
    const ColumnMap* c = plan.targets[i];
    if (!c) continue;
    if (auto st = c->decode(record, res, row, i); !st) {
      return Fail(fmt::format("cannot read column \"{}\" into field {} of {}", res.ColumnName(i),
                              c->fieldName, recordName),
                  st.error());
    }
  }
  return {};
}

Error MissingColumnsError(const std::vector<std::string>& missing, std::string_view recordName) {
  return Error(fmt::format("no fields [{}] in type {}", fmt::join(missing, " "), recordName));
}

}  // namespace skyvane::dbmap
