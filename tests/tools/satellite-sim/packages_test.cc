#include "tools/satellite-sim/packages.h"

#include <gtest/gtest.h>

#include <set>

namespace skyvane::sim {
namespace {

std::size_t pending(const std::vector<database::Package>& list) {
  std::size_t n = 0;
  for (const auto& p : list) n += p.hasUpdate;
  return n;
}

TEST(PackageSetTest, ListsHundredsOfDistinctPackagesWithAFewUpdatesThatAnUpdateClears) {
  for (uint64_t choice : {1ULL, 77ULL, 123456789ULL}) {
    PackageSet set(choice);
    const auto list = set.List();
    EXPECT_EQ(list.size(), PackageSet::DefaultSize);
    std::set<std::string> names;
    std::size_t installed = 0;
    for (const auto& p : list) {
      names.insert(p.name);
      installed += p.isInstalled;
      EXPECT_EQ(p.installedVersion.has_value(), p.isInstalled) << p.name;
      if (p.hasUpdate) EXPECT_NE(*p.installedVersion, p.mostRecentVersion) << p.name;
    }
    EXPECT_EQ(names.size(), list.size());
    EXPECT_GT(installed, 100u);
    EXPECT_GT(pending(list), 0u);
    EXPECT_LT(pending(list), 40u);

    set.Update();
    for (const auto& p : set.List()) {
      EXPECT_FALSE(p.hasUpdate) << p.name;
      if (p.isInstalled) EXPECT_EQ(*p.installedVersion, p.mostRecentVersion) << p.name;
    }
  }
}

TEST(PackageSetTest, ServesLargeCataloguesForBenchmarks) {
  ASSERT_GE(PackageSet::MaxSize(), 1000u);
  EXPECT_EQ(PackageSet(5, 1000).List().size(), 1000u);
  EXPECT_EQ(PackageSet(5, 1 << 20).List().size(), PackageSet::MaxSize());
}

}  // namespace
}  // namespace skyvane::sim
