#include "lib/env/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace skyvane::env {
namespace {

TEST(Environment, EmptyMeansUnset) {
  ::setenv("SKYVANE_ENV_TEST", "", 1);
  EXPECT_EQ(GetOr("SKYVANE_ENV_TEST", "fallback"), "fallback");
  ::setenv("SKYVANE_ENV_TEST", "42", 1);
  EXPECT_EQ(GetOr("SKYVANE_ENV_TEST", "fallback"), "42");
  ::unsetenv("SKYVANE_ENV_TEST");
  EXPECT_EQ(Get("SKYVANE_ENV_TEST"), "");
}

}  // namespace
}  // namespace skyvane::env
