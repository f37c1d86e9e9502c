#pragma once

// How much freed memory the allocator keeps for later.

namespace skyvane::base {

// Hands large freed blocks back to the system at once instead of keeping them in the heap.
// glibc raises its mmap threshold to the largest block freed so far (a server list answer at
// 1,000 servers is 450 KB), after which such blocks come from the heap and stay there, in one
// of up to 16 arenas on two cores; an idle process then holds its busiest minute's memory.
// Call first thing in main, before any thread exists.
void LimitAllocatorRetention();

}  // namespace skyvane::base
