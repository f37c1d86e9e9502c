#pragma once

// Reads the schema of a test database from the PostgreSQL catalog, so tests compare what the
// server holds with what the system documents, independent of the statements that built it.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skyvane::testing {

using Row = std::vector<std::optional<std::string>>;

// Runs one statement (or several, without parameters) and returns its rows as text. A failure
// fails the current test and yields no rows.
std::vector<Row> Query(const std::string& url, const std::string& sql);

// Runs statements and returns the server's error text, empty on success.
std::string ExecError(const std::string& url, const std::string& sql);

// SQL quoting for building test statements around awkward names.
std::string Literal(const std::string& value);
std::string Identifier(const std::string& name);

// Compact descriptions, one string per object, for whole-schema comparisons.
struct Catalog {
  // table -> "column type[ not null][ default <expr>]" in column order
  std::map<std::string, std::vector<std::string>> columns;
  // table -> "name kind" for constraints (p, u, f), sorted
  std::map<std::string, std::vector<std::string>> constraints;
  // "from.column -> to.column on delete <action>" for every foreign key, sorted
  std::vector<std::string> foreignKeys;
  // table -> index names, sorted
  std::map<std::string, std::vector<std::string>> indexes;
  // "table trigger timing event function", sorted
  std::vector<std::string> triggers;
};

// The catalog of the given tables in the public schema.
Catalog ReadCatalog(const std::string& url, const std::vector<std::string>& tables);

}  // namespace skyvane::testing
