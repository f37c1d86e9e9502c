// Skyvane Server: the control plane process.

#include "base/allocator.h"
#include "base/app.h"
#include "base/signals.h"

int main() {
  using namespace skyvane;
  // Before any thread exists, so that every thread inherits the mask and only the main flow
  // receives termination signals.
  base::BlockTerminationSignals();
  base::LimitAllocatorRetention();

  auto app = base::App::Initialize(/*migrate=*/true);
  if (!app) base::Abort(app.error());
  if (auto started = (*app)->Start(); !started) base::Abort(started.error());

  base::WaitForTerminationSignal();
  (*app)->Shutdown();
  return 0;
}
