// ReplacePackages for lists of 500, 5,000 and 20,000 packages: a first load for a server without
// packages and an unchanged re-send, median of several rounds; beside it the floor, the same
// statements in the same transaction run by psql (prepared, their server-side time as psql's
// \timing reports it).
//
//   replace_packages_bench <database url> [rounds, default 5]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "base/database/migrate.h"
#include "base/database/packages.h"
#include "base/database/servers.h"

namespace {

using namespace skyvane;
using Clock = std::chrono::steady_clock;

// Fields vary with residues of i. Every fourth package (i % 4 == 0) is not installed and so has no
// installed version. Only installed multiples of 11 have an update. For example, i = 11 gives
// installed 1.11.4-1 and most recent 1.11.4-2, while i = 44 is not installed and so has no update.
std::vector<database::Package> makeList(int n) {
  std::vector<database::Package> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    database::Package p;
    p.name = fmt::format("lib{}-package-{}", i % 97, i);
    p.isInstalled = i % 4 != 0;
    p.isAutoInstalled = i % 3 == 0;
    p.hasUpdate = p.isInstalled && i % 11 == 0;
    if (p.isInstalled) p.installedVersion = fmt::format("1.{}.{}-1", i % 13, i % 7);
    p.mostRecentVersion = fmt::format("1.{}.{}-{}", i % 13, i % 7, p.hasUpdate ? 2 : 1);
    p.summary = fmt::format("summary line of package number {} in the simulated archive", i);
    p.source = "bookworm/main";
    p.architecture = i % 9 == 0 ? "all" : "amd64";
    out.push_back(std::move(p));
  }
  return out;
}

// Writes the list as a JSON array with snake_case keys in a fixed order, with null for missing
// installed versions. This is the file psql reads as its list.
std::string snakeCase(const std::vector<database::Package>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : list) {
    out.push_back(
        {{"name", p.name},
         {"installed_version", p.installedVersion ? nlohmann::ordered_json(*p.installedVersion)
                                                  : nlohmann::ordered_json(nullptr)},
         {"most_recent_version", p.mostRecentVersion},
         {"has_update", p.hasUpdate},
         {"is_auto_installed", p.isAutoInstalled},
         {"is_installed", p.isInstalled},
         {"summary", p.summary},
         {"source", p.source},
         {"architecture", p.architecture}});
  }
  return out.dump();
}

// Returns 0 on empty input; with an even count it takes the upper middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// psql replays the replacement's statements for `machineId` with the list in `jsonFile`; the
// answer is the sum of their \timing figures.
double psqlFloor(const std::string& url, const std::string& machineId,
                 const std::string& jsonFile) {
  // The names and types below are paired with the statements by position.
  const auto statements = database::ReplacePackagesStatements();
  const std::string script = jsonFile + ".sql";
  {
    std::ofstream out(script);
    // Backquotes make psql run cat and store the file's content in the variable "list". :'list'
    // later inserts it as a quoted literal.
    out << "\\set list `cat " << jsonFile << "`\n";
    const char* names[] = {"s_lock",  "s_count_before", "s_same", "s_merge",
                           "s_count", "s_digest",       "s_last"};
    const char* types[] = {"(text)", "(text)",       "(text, text)",  "(text, text)",
                           "(text)", "(text, text)", "(text, bigint)"};
    for (size_t i = 0; i < statements.size(); ++i) {
      out << "prepare " << names[i] << types[i] << " as " << statements[i] << ";\n";
    }
    // A changed list: the comparison finds no match and the merge runs.
    out << "\\timing on\nbegin;\n"
        << "execute s_lock('" << machineId << "');\n"
        << "execute s_count_before('" << machineId << "');\n"
        << "execute s_same('" << machineId << "', :'list');\n"
        << "execute s_merge(:'list', '" << machineId << "');\n"
        << "execute s_count('" << machineId << "');\n"
        << "execute s_digest('" << machineId << "', :'list');\n"
        << "execute s_last('" << machineId << "', 0);\n"
        << "commit;\n";
  }
  // -X skips the user's psqlrc, and ON_ERROR_STOP makes the first error end psql with a nonzero
  // status. 2>&1 sends errors into the same pipe.
  const std::string cmd = fmt::format("psql -X -q -v ON_ERROR_STOP=1 '{}' -f {} 2>&1", url, script);
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  double total = 0;
  char line[4096];
  // Adds up every reported "Time:" line. The prepares come before "\timing on", so they are not
  // counted, but begin and commit are.
  const std::regex timing(R"(Time: ([0-9.]+) ms)");
  while (fgets(line, sizeof line, pipe)) {
    std::cmatch m;
    if (std::regex_search(line, m, timing)) total += std::stod(m[1]);
  }
  // A psql failure yields -1, which then enters the median like any other figure.
  return pclose(pipe) == 0 ? total : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <database url> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto db = database::SetupDatabase(true, url);
  if (!db) {
    fmt::print(stderr, "database: {}\n", db.error().Text());
    return 1;
  }
  database::DbMap& map = *db->map;
  fmt::print(
      "| Packages | ReplacePackages first load | psql floor | ReplacePackages unchanged "
      "re-send | psql floor |\n|---|---|---|---|---|\n");
  for (int n : {500, 5000, 20000}) {
    const auto list = makeList(n);
    // One JSON file per list size, reused by every round of that size.
    const std::string jsonFile = fmt::format("/tmp/replace-bench-{}.json", n);
    std::ofstream(jsonFile) << snakeCase(list);
    std::vector<double> first, again, floorFirst, floorAgain;
    for (int r = 0; r < rounds; ++r) {
      database::Server server;
      server.machineId = fmt::format("bench-{}-{}", n, r);
      // The psql replay writes to its own server, so its rows never change what ReplacePackages
      // sees.
      const std::string floorId = server.machineId + "-psql";
      for (const auto& id : {server.machineId, floorId}) {
        if (!database::CreateServerShell(map, id, id, 1, id, "h")) return 1;
      }
      // The first call loads a server with no packages; the second sends the identical list again.
      auto t0 = Clock::now();
      if (!database::ReplacePackages(map, server, list)) return 1;
      auto t1 = Clock::now();
      if (!database::ReplacePackages(map, server, list)) return 1;
      auto t2 = Clock::now();
      first.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      again.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      floorFirst.push_back(psqlFloor(url, floorId, jsonFile));
      // Both floor runs execute the same script on floorId. The second one runs with the first
      // run's rows already in place.
      floorAgain.push_back(psqlFloor(url, floorId, jsonFile));
      // Deleting both servers means the next round starts without their rows; errors here are
      // ignored.
      for (const auto& id : {server.machineId, floorId}) (void)database::DeleteServer(map, id);
    }
    fmt::print("| {} | {:.1f} ms | {:.1f} ms | {:.1f} ms | {:.1f} ms |\n", n, median(first),
               median(floorFirst), median(again), median(floorAgain));
  }
  return 0;
}
