// Prints the benchmark's compose document, for run.sh to post to a running server.

#include <cstdio>

#include "bench/compose/document.h"

int main() {
  const std::string doc = skyvane::bench::ComposeDocument();
  std::fwrite(doc.data(), 1, doc.size(), stdout);
  return 0;
}
