/*
 * Tests the record macros on a small struct: fields are visited in declaration order with their db
 * and json tags, RecordName returns the struct's name, and each field entry holds a member
 * pointer.
 */
#include "lib/record/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace demo {
struct Alert {
  long id = 0;
  std::string serverId;
};
SKYVANE_RECORD(Alert, SKYVANE_FIELD(Alert, id, "id,primarykey,autoincrement", "id"),
               SKYVANE_FIELD(Alert, serverId, "server_id", "serverId"));
}  // namespace demo

TEST(Record, FieldsAreVisitedInDeclarationOrderWithTheirTags) {
  std::vector<std::string> seen;
  demo::Alert a{7, "m1"};
  skyvane::record::ForEachField<demo::Alert>([&](const auto& f) {
    seen.push_back(std::string(f.name) + "|" + std::string(f.db) + "|" + std::string(f.json));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"id|id,primarykey,autoincrement|id",
                                            "serverId|server_id|serverId"}));
  EXPECT_EQ(skyvane::record::RecordName<demo::Alert>(), "Alert");
  // Entry 1 is serverId; its member pointer applied to `a` reads "m1".
  EXPECT_EQ(a.*(std::get<1>(SkyvaneRecordFields(&a)).member), "m1");
}
