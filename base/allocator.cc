#include "base/allocator.h"

#include <malloc.h>

namespace skyvane::base {

void LimitAllocatorRetention() {
  // Setting the thresholds also turns off glibc's own raising of them.
  constexpr int largeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, largeBlock);
  mallopt(M_TRIM_THRESHOLD, largeBlock);
  // Threads keep their small blocks in per-thread caches, so a few arenas suffice.
  mallopt(M_ARENA_MAX, 4);
}

}  // namespace skyvane::base
