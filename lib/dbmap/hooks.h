#pragma once

// Optional per-record hooks, found by their member functions. Each takes the executor that runs
// the statement (the mapper handle or a transaction) and returns a Status.
//
//   struct Group { ...; Status PreInsert(SqlExecutor&); Status PostGet(SqlExecutor&); };

#include <concepts>

#include "lib/error/error.h"

namespace skyvane::dbmap {

class SqlExecutor;

#define SKYVANE_DEFINE_HOOK(Name)                                    \
  template <class T>                                                 \
  concept Has##Name = requires(T & record, SqlExecutor & executor) { \
    { record.Name(executor) } -> std::convertible_to<Status>;        \
  };                                                                 \
  template <class T>                                                 \
  Status Run##Name(T& record, SqlExecutor& executor) {               \
    if constexpr (Has##Name<T>) {                                    \
      return record.Name(executor);                                  \
    } else {                                                         \
      return {};                                                     \
    }                                                                \
  }

SKYVANE_DEFINE_HOOK(PreInsert)
SKYVANE_DEFINE_HOOK(PostInsert)
SKYVANE_DEFINE_HOOK(PreUpdate)
SKYVANE_DEFINE_HOOK(PostUpdate)
SKYVANE_DEFINE_HOOK(PreDelete)
SKYVANE_DEFINE_HOOK(PostDelete)
SKYVANE_DEFINE_HOOK(PostGet)

#undef SKYVANE_DEFINE_HOOK

}  // namespace skyvane::dbmap
