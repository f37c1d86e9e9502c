#include "base/validation/package_name.h"

#include <gtest/gtest.h>

namespace skyvane::validation {
namespace {

TEST(PackageNameTest, DebianNamesWithAnOptionalArchitecturePass) {
  for (const char* name : {"vim", "g++-12", "libstdc++6", "python3.11", "0ad", "xz-utils",
                           "libc6:amd64", "tzdata:all", "libc6:kfreebsd-amd64", "ab"}) {
    EXPECT_TRUE(CheckPackageName(name)) << name;
  }
}

TEST(PackageNameTest, NamesThatAreNotDebianNamesAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"-oDpkg::Pre-Invoke::=touch /tmp/x",
       "Invalid package name \"-oDpkg::Pre-Invoke::=touch /tmp/x\": does not begin with a "
       "lower-case letter or a digit"},
      {"--purge", "does not begin with a lower-case letter or a digit"},
      {"+plus", "does not begin with a lower-case letter or a digit"},
      {".hidden", "does not begin with a lower-case letter or a digit"},
      {"", "is shorter than two characters"},
      {"a", "is shorter than two characters"},
      {":amd64", "is shorter than two characters"},
      {"Vim", "does not begin with a lower-case letter or a digit"},
      {"viM", "holds a character other than"},
      {"vim tmux", "holds a character other than"},
      {"vim\nToken: x", "holds a character other than"},
      {"vim=2:9.0", "holds a character other than"},
      {"vim/bookworm", "holds a character other than"},
      {"vim_9", "holds a character other than"},
      {"libc6:", "has an architecture other than"},
      {"libc6:AMD64", "has an architecture other than"},
      {"libc6:-amd64", "has an architecture other than"},
      {"libc6:amd64:i386", "has an architecture other than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = CheckPackageName(c.name);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Is(ErrorKind::InvalidInput));
    EXPECT_NE(checked.error().Text().find(c.reason), std::string::npos) << checked.error().Text();
  }
}

TEST(PackageNameTest, AListIsRefusedForItsFirstBadNameShownSafely) {
  EXPECT_TRUE(CheckPackageNames({}));
  EXPECT_TRUE(CheckPackageNames({"vim", "curl"}));
  Status checked = CheckPackageNames({"vim", "bad\x01name", "-x"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Text(),
            "Invalid package name \"bad?name\": holds a character other than a-z, 0-9, '+', '-' "
            "and '.'");
  const std::string longName = "-" + std::string(100, 'a');
  Status refused = CheckPackageNames({longName});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("\"-" + std::string(63, 'a') + "...\""), std::string::npos);
}

}  // namespace
}  // namespace skyvane::validation
