/*
 * Gives each test its own PostgreSQL database, created on the server named by the environment and
 * dropped after the test. ScratchDatabase connects to that server with libpq and issues create
 * database under a name that no other test process can choose. It keeps the name and a connection
 * string that points at the new database. Any failure is reported with ADD_FAILURE and leaves
 * name_ and url_ empty, so the destructor then has nothing to drop. PgTest creates one
 * ScratchDatabase in SetUp and destroys it in TearDown.
 */
#include "tests/support/pg_fixture.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>

namespace skyvane::testing {
namespace {

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// On failure this returns an empty holder and puts libpq's message in error; the failed PGconn is
// still released with PQfinish when conn goes out of scope.
PgConn connectAdmin(const std::string& url, std::string& error) {
  PgConn conn(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    error = PQerrorMessage(conn.get());
    return PgConn(nullptr, &PQfinish);
  }
  return conn;
}

// Only PGRES_COMMAND_OK counts as success, which is what create and drop database return; the
// result is always freed with PQclear.
bool run(PGconn* conn, const std::string& sql, std::string& error) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn, sql.c_str()), &PQclear);
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
    error = PQresultErrorMessage(res.get());
    return false;
  }
  return true;
}

std::string uniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Example: pid 4123 on its third call with random word 0x1a2b gives
  // skyvane_test_4123_2_00001a2b. The counter keeps instances within one process apart, and the
  // pid keeps parallel test processes apart.
  return fmt::format("skyvane_test_{}_{}_{:08x}", getpid(), counter++, rd());
}

bool isUrl(const std::string& s) {
  return s.starts_with("postgres://") || s.starts_with("postgresql://");
}

}  // namespace

std::string TestServerUrl() {
  const char* url = std::getenv("SKYVANE_TEST_DATABASE_URL");
  return url ? url : "";
}

std::string WithDatabase(const std::string& url, const std::string& name) {
  // Example: "host=h user=u dbname=x" becomes "host=h user=u dbname=x dbname=n", and libpq
  // connects to n.
  if (!isUrl(url)) return url + " dbname=" + name;  // a later keyword wins in libpq
  const auto authority = url.find("://") + 3;
  const auto pathStart = url.find_first_of("/?", authority);
  if (pathStart == std::string::npos) return url + "/" + name;
  const auto queryStart = url.find('?', pathStart);
  const std::string rest = queryStart == std::string::npos ? "" : url.substr(queryStart);
  return url.substr(0, pathStart) + "/" + name + rest;
}

ScratchDatabase::ScratchDatabase() : adminUrl_(TestServerUrl()) {
  if (adminUrl_.empty()) {
    ADD_FAILURE() << "SKYVANE_TEST_DATABASE_URL is not set; scripts/test.sh starts a server";
    return;
  }
  std::string error;
  auto conn = connectAdmin(adminUrl_, error);
  if (!conn) {
    ADD_FAILURE() << "cannot reach the test database server: " << error;
    return;
  }
  const std::string name = uniqueName();
  if (!run(conn.get(), fmt::format("create database \"{}\"", name), error)) {
    ADD_FAILURE() << "cannot create test database: " << error;
    return;
  }
  // name_ is set only after creation succeeds, so the destructor drops only a database this object
  // made.
  name_ = name;
  url_ = WithDatabase(adminUrl_, name_);
}

ScratchDatabase::~ScratchDatabase() {
  if (name_.empty()) return;
  std::string error;
  auto conn = connectAdmin(adminUrl_, error);
  // The drop runs over the admin URL because a session cannot drop the database it is connected
  // to; "with (force)" ends sessions that a test left open, and "if exists" tolerates a database
  // that is already gone.
  if (!conn ||
      !run(conn.get(), fmt::format("drop database if exists \"{}\" with (force)", name_), error)) {
    ADD_FAILURE() << "cannot drop test database " << name_ << ": " << error;
  }
}

void PgTest::SetUp() {
  db_ = std::make_unique<ScratchDatabase>();
  // The constructor has already recorded why it failed; this fatal failure ends SetUp, so the test
  // body does not run against an empty URL.
  if (db_->Url().empty()) GTEST_FAIL() << "no scratch database";
}

// Resetting here drops the database as soon as the test body ends, rather than when the fixture
// object is destroyed.
void PgTest::TearDown() { db_.reset(); }

}  // namespace skyvane::testing
