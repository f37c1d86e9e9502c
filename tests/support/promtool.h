#pragma once

// Prometheus's own checker of the text format (`promtool check metrics`, Debian's prometheus
// package), run on a scrape: format errors and lint problems alike.
//
//   auto [status, printed] = PromtoolCheck(body);
//   EXPECT_EQ(status, 0) << printed;

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace skyvane::testing {

// The checker's exit status (127 when it is not installed) and what it printed.
inline std::pair<int, std::string> PromtoolCheck(const std::string& text) {
  char dir[] = "/tmp/skyvane-promtool-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {-1, "no temporary folder"};
  const std::string in = std::string(dir) + "/metrics.txt";
  const std::string out = std::string(dir) + "/promtool.txt";
  std::ofstream(in) << text;
  const int status =
      std::system(("promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
  std::stringstream printed;
  printed << std::ifstream(out).rdbuf();
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(dir);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed.str()};
}

}  // namespace skyvane::testing
