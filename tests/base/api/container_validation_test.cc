// validateContainerGroup: each rule refuses with the one fixed answer, and a passing group comes
// back with its containers' network lists de-duplicated.

#include "base/api/ui/container_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace skyvane::api::ui {
namespace {

// Keeps what a handler wrote, for checks on the answer.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return true;
  }
  bool Flush() override { return true; }
  int Status() const override { return status_; }
  std::uint64_t BytesWritten() const override { return body_.size(); }
  const std::string& Body() const { return body_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::string body_;
};

database::DatabaseContainerGroup validGroup() {
  database::DatabaseContainerGroup g;
  g.group = "shop";
  g.networks["backend"] = database::Network{.driver = "bridge"};
  database::Container c;
  c.image = "nginx";
  c.networks = {"backend"};
  c.environment = {{"A", "b"}, {"NULL", std::nullopt}, {"EMPTY", ""}};
  c.ports = {{.hostPort = "8080", .containerPort = "80", .protocol = "TCP"},
             {.hostPort = "53", .containerPort = "53", .protocol = "udp"}};
  c.volumes = {{.hostPath = "/data", .containerPath = "/data", .readOnly = false}};
  c.extraHosts = {{.host = "db", .container = "10.0.0.1"}};
  g.containers["web"] = c;
  return g;
}

TEST(ValidateContainerGroupTest, EachRuleRefusesWithTheFixedAnswer) {
  using Edit = std::function<void(database::DatabaseContainerGroup&)>;
  auto web = [](database::DatabaseContainerGroup& g) -> database::Container& {
    return g.containers.at("web");
  };
  struct Case {
    const char* name;
    Edit edit;
  } cases[] = {
      {"empty group name", [](auto& g) { g.group.clear(); }},
      {"overlay network", [](auto& g) { g.networks["backend"].driver = "overlay"; }},
      {"Bridge network", [](auto& g) { g.networks["backend"].driver = "Bridge"; }},
      {"empty driver", [](auto& g) { g.networks["backend"].driver = ""; }},
      {"empty network name", [](auto& g) { g.networks[""] = {.driver = "bridge"}; }},
      {"empty container name", [&](auto& g) { g.containers[""] = web(g); }},
      {"empty image", [&](auto& g) { web(g).image.clear(); }},
      {"empty network entry", [&](auto& g) { web(g).networks.push_back(""); }},
      {"empty environment key", [&](auto& g) { web(g).environment[""] = "x"; }},
      {"sctp port", [&](auto& g) { web(g).ports[0].protocol = "sctp"; }},
      {"empty protocol", [&](auto& g) { web(g).ports[0].protocol = ""; }},
      {"empty host port", [&](auto& g) { web(g).ports[0].hostPort = ""; }},
      {"empty container port", [&](auto& g) { web(g).ports[1].containerPort = ""; }},
      {"empty host path", [&](auto& g) { web(g).volumes[0].hostPath = ""; }},
      {"empty container path", [&](auto& g) { web(g).volumes[0].containerPath = ""; }},
      {"empty extra host", [&](auto& g) { web(g).extraHosts[0].host = ""; }},
      {"empty extra address", [&](auto& g) { web(g).extraHosts[0].container = ""; }},
      {"empty health test", [&](auto& g) { web(g).healthcheck.emplace(); }},
  };
  for (const Case& c : cases) {
    database::DatabaseContainerGroup g = validGroup();
    c.edit(g);
    RecordingWriter w;
    EXPECT_FALSE(validateContainerGroup(g, w)) << c.name;
    EXPECT_EQ(w.Status(), 400) << c.name;
    EXPECT_EQ(w.Body(), "{\"message\":\"The validation failed\"}\n") << c.name;
  }
}

TEST(ValidateContainerGroupTest, PassesAndRemovesRepeatedNetworks) {
  database::DatabaseContainerGroup g = validGroup();
  g.containers.at("web").networks = {"a", "b", "a", "c", "b"};
  g.containers.at("web").healthcheck = database::ContainerHealthCheck{.test = {"CMD", "true"}};
  RecordingWriter w;
  EXPECT_TRUE(validateContainerGroup(g, w));
  EXPECT_EQ(w.Status(), 0);
  EXPECT_EQ(g.containers.at("web").networks, (std::vector<std::string>{"a", "b", "c"}));

  // Nothing to check is no failure; the satellite's own group type goes through the same rules.
  database::ContainerGroup bare;
  bare.group = "empty";
  EXPECT_TRUE(validateContainerGroup(bare, w));
  bare.networks["x"] = {.driver = "macvlan"};
  EXPECT_FALSE(validateContainerGroup(bare, w));
}

}  // namespace
}  // namespace skyvane::api::ui
