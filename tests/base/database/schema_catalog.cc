/*
 * Turns the PostgreSQL catalog into plain strings so that tests can compare a live schema with the
 * expectations. Query and ExecError each open their own libpq connection for a single statement
 * and close it when the handle goes out of scope. Any failure records a nonfatal gtest failure and
 * yields an empty result, so the test keeps running. ReadCatalog sends five such queries limited
 * to the public schema and the given tables, and each query sorts its output, so the Catalog lists
 * come out in a fixed order.
 */
#include "tests/base/database/schema_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

namespace skyvane::testing {
namespace {

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Res = std::unique_ptr<PGresult, decltype(&PQclear)>;

// On a failed connection this records the failure and returns a null handle, and callers test for
// it before use. The empty notice processor drops server notices so they don't print among the
// test output.
Conn connect(const std::string& url) {
  Conn conn(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn.get());
    return Conn(nullptr, &PQfinish);
  }
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Builds the parenthesised list that the catalog queries use in their in clauses. For example,
// {"servers", "cpus"} becomes "('servers', 'cpus')". Names are pasted in as given.
std::string tableList(const std::vector<std::string>& tables) {
  std::string list;
  for (const auto& t : tables) list += (list.empty() ? "'" : ", '") + t + "'";
  return "(" + list + ")";
}

// A SQL null reads as empty text. An index past the end of the row throws from at.
std::string text(const Row& row, size_t i) { return row.at(i).value_or(""); }

}  // namespace

std::string Literal(const std::string& value) {
  std::string out = "'";
  // Doubling each single quote keeps the value a single literal. For example, it's becomes
  // 'it''s'.
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Identifier(const std::string& name) {
  std::string out = "\"";
  // Embedded double quotes are doubled. For example, a"b becomes "a""b".
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<Row> Query(const std::string& url, const std::string& sql) {
  auto conn = connect(url);
  if (!conn) return {};
  // PQexec sends the text unparameterised, so it may hold several statements, and libpq returns
  // only the last statement's result.
  Res res(PQexec(conn.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(res.get());
  // A statement that returns no rows, such as DDL, counts as success and yields an empty vector.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << "query failed: " << PQresultErrorMessage(res.get()) << "\n" << sql;
    return {};
  }
  std::vector<Row> rows;
  for (int r = 0; r < PQntuples(res.get()); ++r) {
    Row row;
    for (int c = 0; c < PQnfields(res.get()); ++c) {
      // Nulls stay distinct from empty strings, and ReadCatalog relies on that to tell a missing
      // default from an empty one.
      if (PQgetisnull(res.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(PQgetvalue(res.get(), r, c));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ExecError(const std::string& url, const std::string& sql) {
  auto conn = connect(url);
  if (!conn) return "no connection";
  Res res(PQexec(conn.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(res.get());
  // Both row-returning and command results count as success, and success is reported by an empty
  // string.
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return "";
  return PQresultErrorMessage(res.get());
}

Catalog ReadCatalog(const std::string& url, const std::vector<std::string>& tables) {
  const auto in = tableList(tables);
  Catalog catalog;
  for (const auto& row : Query(url, fmt::format(R"sql(
      select table_name, column_name, data_type, is_nullable, column_default
      from information_schema.columns
      where table_schema = 'public' and table_name in {}
      order by table_name, ordinal_position)sql",
                                                in))) {
    // Builds entries such as "name text not null" or "update_count bigint not null default 0",
    // with the default copied as the server prints it.
    std::string desc = text(row, 1) + " " + text(row, 2);
    if (text(row, 3) == "NO") desc += " not null";
    if (row[4]) desc += " default " + *row[4];
    catalog.columns[text(row, 0)].push_back(desc);
  }
  for (const auto& row : Query(url, fmt::format(R"sql(
      select c.relname, k.conname, k.contype
      from pg_constraint k join pg_class c on c.oid = k.conrelid
      join pg_namespace n on n.oid = c.relnamespace
      where n.nspname = 'public' and c.relname in {} and k.contype in ('p', 'u', 'f')
      order by 1, 2)sql",
                                                in))) {
    // The kind stays as its single catalog letter: p, u or f.
    catalog.constraints[text(row, 0)].push_back(text(row, 1) + " " + text(row, 2));
  }
  // Only the first column of each key is shown, taken from conkey[1] and confkey[1]. A delete rule
  // of 'c' is spelled cascade, and any other rule keeps its letter.
  for (const auto& row : Query(url, fmt::format(R"sql(
      select c.relname || '.' || a.attname || ' -> ' || rc.relname || '.' || ra.attname
             || ' on delete ' || case k.confdeltype when 'c' then 'cascade' else k.confdeltype::text end
      from pg_constraint k
      join pg_class c on c.oid = k.conrelid
      join pg_namespace n on n.oid = c.relnamespace
      join pg_class rc on rc.oid = k.confrelid
      join pg_attribute a on a.attrelid = k.conrelid and a.attnum = k.conkey[1]
      join pg_attribute ra on ra.attrelid = k.confrelid and ra.attnum = k.confkey[1]
      where n.nspname = 'public' and k.contype = 'f' and c.relname in {}
      order by 1)sql",
                                                in))) {
    catalog.foreignKeys.push_back(text(row, 0));
  }
  for (const auto& row : Query(url, fmt::format(R"sql(
      select tablename, indexname from pg_indexes
      where schemaname = 'public' and tablename in {} order by 1, 2)sql",
                                                in))) {
    // pg_indexes also lists the indexes that back primary keys and unique constraints, alongside
    // the extra ones.
    catalog.indexes[text(row, 0)].push_back(text(row, 1));
  }
  for (const auto& row : Query(url, fmt::format(R"sql(
      select event_object_table || ' ' || trigger_name || ' ' || action_timing || ' '
             || event_manipulation || ' ' || action_statement
      from information_schema.triggers
      where trigger_schema = 'public' and event_object_table in {} order by 1)sql",
                                                in))) {
    // information_schema.triggers has one row per event, so a trigger that fires on three events
    // gives three strings.
    catalog.triggers.push_back(text(row, 0));
  }
  return catalog;
}

}  // namespace skyvane::testing
