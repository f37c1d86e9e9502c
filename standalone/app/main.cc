// Skyvane Server: the control plane process.

#include <thread>

#include "base/init.h"
#include "base/jobs.h"
#include "base/server.h"

int main() {
  using namespace skyvane;
  if (auto init = base::Initialize(/*standalone=*/true, /*migrate=*/true); !init) {
    base::Abort(init.error());
  }

  // The HTTP server runs beside the start-up of the jobs; a failure there ends the process.
  std::jthread server([] {
    auto served = base::StartServer();
    base::Abort(served ? Error("http server stopped") : served.error());
  });

  if (auto jobs = base::StartJobs(); !jobs) base::Abort(jobs.error());
  server.join();
  return 0;
}
