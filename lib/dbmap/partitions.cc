/*
 * Partition upkeep helpers: a transaction holding an advisory lock, catalog queries for child
 * partitions and relation existence, and parsing of numbered partition names. Names go through
 * to_regclass, which gives NULL for an unknown name, so a missing relation yields no rows or a
 * count of 0 rather than an error.
 */
#include "lib/dbmap/partitions.h"

#include <charconv>

namespace skyvane::dbmap {

Result<Transaction> BeginLocked(DbMap& db, std::int64_t key) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // pg_advisory_xact_lock waits for the lock and releases it only when the transaction ends; on
  // failure tx is dropped and so rolled back.
  if (auto locked = tx->Exec("select pg_advisory_xact_lock($1)", key); !locked) {
    return std::unexpected(locked.error());
  }
  return tx;
}

Result<std::vector<std::string>> PartitionsOf(SqlExecutor& db, std::string_view parent) {
  auto rows = db.Exec(
      "select c.relname from pg_inherits i join pg_class c on c.oid = i.inhrelid "
      "where i.inhparent = to_regclass($1)",
      std::string(parent));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> names;
  names.reserve(rows->Rows());
  for (int i = 0; i < rows->Rows(); ++i) names.emplace_back(rows->Text(i, 0));
  return names;
}

Result<bool> RelationExists(SqlExecutor& db, std::string_view name) {
  auto found =
      db.SelectInt("select count(*) from pg_class where oid = to_regclass($1)", std::string(name));
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

std::optional<int> NumberAfterPrefix(std::string_view name, std::string_view prefix,
                                     std::size_t digits) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + digits) return std::nullopt;
  int number = 0;
  const char* first = name.data() + prefix.size();
  const char* last = first + digits;
  auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

}  // namespace skyvane::dbmap
