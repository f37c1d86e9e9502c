// Hostile documents are refused before they are expanded: the limits and their messages.

#include <gtest/gtest.h>

#include <string>

#include "lib/compose/compose.h"

namespace skyvane::compose {
namespace {

// Records a failure if the text loads; on that unexpected success it returns a default LoadError,
// so the caller's checks on kind and message fail instead of reading an error that is not there.
LoadError refused(const std::string& text, const Limits& limits = {}) {
  Options options;
  options.limits = limits;
  auto project = Load(text, options);
  EXPECT_FALSE(project);
  return project ? LoadError{} : project.error();
}

// The classic "billion laughs": ten levels of ten aliases each.
std::string aliasBomb() {
  // Each level's list holds ten aliases to the level before, so the one-item list of a0 grows to
  // 10^10 items at a10 while the text stays about a kilobyte.
  std::string doc = "a0: &a0 [lol]\n";
  for (int i = 1; i <= 10; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // The first alias of each list is written without a comma: "*a0,*a0,...".
    for (int j = 0; j < 10; ++j) doc += (j ? ",*a" : "*a") + std::to_string(i - 1);
    doc += "]\n";
  }
  return doc + "services: {}\n";
}

TEST(ComposeLimitsTest, RefusesHostileDocuments) {
  LoadError bomb = refused(aliasBomb());
  EXPECT_EQ(bomb.kind, ErrorKind::TooLarge);
  EXPECT_NE(bomb.message.find("expands to more than"), std::string::npos) << bomb.Text();

  // Refused at the 65th bracket, hence column 65, because the limit is 64 levels.
  LoadError deep = refused(std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_EQ(deep.kind, ErrorKind::TooLarge);
  EXPECT_EQ(deep.Text(), "line 1, column 65: the document nests deeper than 64 levels");

  std::string deepBlock = "services:\n";
  // Line i is indented 2i+2 spaces, so the 80th key sits 80 levels below services.
  for (int i = 0; i < 80; ++i) deepBlock += std::string(2 * i + 2, ' ') + "k:\n";
  EXPECT_EQ(refused(deepBlock).kind, ErrorKind::TooLarge);

  // 200,000 bytes exceed the 131072-byte (128 KiB) value limit; column 12 is where the value
  // starts after the eleven characters of "    image: ".
  LoadError scalar = refused("services:\n  web:\n    image: " + std::string(200'000, 'x') + "\n");
  EXPECT_EQ(scalar.Text(), "line 3, column 12: a value is longer than 131072 bytes");

  LoadError size = refused("services: {}\n" + std::string(2 * 1024 * 1024, '#'));
  EXPECT_EQ(size.Text(), "the document is larger than 1048576 bytes");
  EXPECT_EQ(size.kind, ErrorKind::TooLarge);
}

TEST(ComposeLimitsTest, RefusesCyclesAndStreams) {
  // The anchor &a is not yet complete when *a inside it is read, so the cycle is refused instead
  // of expanded; *a starts at column 8.
  EXPECT_EQ(refused("a: &a [*a]\nservices: {}\n").Text(),
            "line 1, column 8: the alias *a names no complete anchor before it");
  EXPECT_EQ(refused("services: {}\n---\nservices: {}\n").Text(),
            "line 2, column 1: a compose file holds one YAML document, this is the second");
}

TEST(ComposeLimitsTest, CountsPortsAcrossTheDocument) {
  Limits limits;
  limits.maxPorts = 10;
  std::string doc = "services:\n  a:\n    ports: ['1-6']\n  b:\n    ports: ['1-6']\n";
  LoadError ports = refused(doc, limits);
  EXPECT_EQ(ports.Text(),
            "line 5, column 13: services.b.ports[0]: invalid port \"1-6\": the "
            "range holds too many ports");
}

TEST(ComposeLimitsTest, OrdinaryAnchorsStayWithinTheLimits) {
  // Fifty services sharing one anchored block is what real files do.
  std::string doc = "x-base: &base\n  restart: always\n  environment: {A: b, C: d}\nservices:\n";
  for (int i = 0; i < 50; ++i) {
    doc += "  s" + std::to_string(i) + ":\n    <<: *base\n    image: app\n";
  }
  auto project = Load(doc);
  // Fifty merges of one small anchor must stay under the default expansion limit.
  ASSERT_TRUE(project) << project.error().Text();
  EXPECT_EQ(project->services.size(), 50u);
}

}  // namespace
}  // namespace skyvane::compose
