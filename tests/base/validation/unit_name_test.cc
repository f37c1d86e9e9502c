#include "base/validation/unit_name.h"

#include <gtest/gtest.h>

#include <string>

namespace skyvane::validation {
namespace {

TEST(UnitNameTest, NamesSystemdAcceptsPass) {
  const std::string longest = std::string(247, 'a') + ".service";
  for (const std::string& name :
       {std::string("nginx.service"), std::string("getty@tty1.service"),
        std::string("getty@.service"), std::string("dev-disk-by\\x2duuid.swap"),
        std::string("systemd-fsck@dev-sda1.service"), std::string("apt-daily.timer"),
        std::string("user-1000.slice"), std::string("sys-fs-fuse-connections.mount"),
        std::string("a:b_c.socket"), longest}) {
    EXPECT_TRUE(CheckUnitName(name)) << name;
  }
}

TEST(UnitNameTest, OptionsAndNamesSystemdRefusesAreRefusedWithTheReason) {
  struct Case {
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {"-.mount", "Invalid unit name: begins with '-'"},
      {"--now.service", "Invalid unit name: begins with '-'"},
      {"-H.service", "Invalid unit name: begins with '-'"},
      {"", "Invalid unit name: empty"},
      {std::string(248, 'a') + ".service", "longer than 255 characters"},
      {"bad name.service", "holds a character other than"},
      {"x\nToken: y.service", "holds a character other than"},
      {"na\"me.service", "holds a character other than"},
      {"\xc3\xa9t\xc3\xa9.service", "holds a character other than"},
      {"a/b.service", "holds a character other than"},
      {".service", "begins with '.' or '@'"},
      {"@tty1.service", "begins with '.' or '@'"},
      {"nginx", "does not end in a unit type"},
      {"nginx.", "does not end in a unit type"},
      {"nginx.Service", "does not end in a unit type"},
      {"nginx.conf", "does not end in a unit type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = CheckUnitName(c.name);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Is(ErrorKind::InvalidInput));
    EXPECT_NE(checked.error().Text().find(c.reason), std::string::npos) << checked.error().Text();
  }
}

}  // namespace
}  // namespace skyvane::validation
