// Feeds arbitrary bytes to the compose loader: it must answer with a project or an error, within
// its limits, and never crash, hang or leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/compose/compose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const skyvane::compose::Options options = [] {
    skyvane::compose::Options o;
    o.environment = {{"TAG", "1.0"}, {"EMPTY", ""}};
    return o;
  }();
  auto project =
      skyvane::compose::Load(std::string_view(reinterpret_cast<const char*>(data), size), options);
  if (!project) (void)project.error().Text();
  return 0;
}
