// Whole compose documents: the forms people write, anchors and merge keys, interpolation, and
// errors that name the line and the key.

#include <gtest/gtest.h>

#include <string>

#include "lib/compose/compose.h"

namespace skyvane::compose {
namespace {

// GoogleTest evaluates the streamed message only when the check fails, so error() is read only
// when there is one; on failure an empty Project is returned and the later checks fail on it.
Project load(const std::string& text, const Options& options = {}) {
  auto project = Load(text, options);
  EXPECT_TRUE(project) << project.error().Text();
  return project ? *project : Project{};
}

std::string loadError(const std::string& text) {
  auto project = Load(text);
  EXPECT_FALSE(project) << text;
  // Returns an empty string on an unexpected success, which then fails to match any wanted
  // message.
  return project ? "" : project.error().Text();
}

// Searches the services vector by name; an unknown name records a failure and returns a static
// default Service, so callers always get a valid reference.
const Service& service(const Project& p, const std::string& name) {
  for (const Service& s : p.services) {
    if (s.name == name) return s;
  }
  static const Service none;
  ADD_FAILURE() << "no service " << name;
  return none;
}

TEST(ComposeLoadTest, ReadsEveryFormOfAService) {
  Project p = load(R"(
services:
  web:
    image: nginx:1.25
    restart: always
    command: ["nginx", "-g", "daemon off;"]
    ports:
      - "8080:80"
      - 443
      - target: 9000
        published: "9000"
        host_ip: 127.0.0.1
        protocol: udp
        mode: host
    environment:
      - A=B
      - BARE
      - EMPTY=
      - WITH=equals=sign
    labels: ["com.example=x", "flag"]
    networks:
      back:
        priority: 1
      front:
        priority: 10
      other:
    volumes:
      - ./html:/usr/share/nginx/html:ro
      - data:/data
      - /anonymous
      - type: bind
        source: /etc/ssl
        target: /ssl
        read_only: true
    extra_hosts:
      - "db.local:10.0.0.5"
      - "v6.local=::1"
      - "bracket.local:[fe80::1]"
      - "db.local:10.0.0.6"
  worker:
    image: app
    command: python worker.py --queue 'high prio'
    environment:
      DEBUG: true
      NONE:
      PORT: 8000
    networks: [back, front]
    extra_hosts:
      gateway: 172.17.0.1
      multi: [10.0.0.1, 10.0.0.2]
)");
  ASSERT_EQ(p.services.size(), 2u);
  const Service& web = service(p, "web");
  EXPECT_EQ(web.image, "nginx:1.25");
  EXPECT_EQ(web.restart, "always");
  EXPECT_EQ(web.command, (std::vector<std::string>{"nginx", "-g", "daemon off;"}));
  // The second entry is the bare 443: only a target, with no published port.
  ASSERT_EQ(web.ports.size(), 3u);
  EXPECT_EQ(web.ports[1].published, "");
  EXPECT_EQ(web.ports[1].target, 443u);
  EXPECT_EQ(web.ports[2].hostIp, "127.0.0.1");
  EXPECT_EQ(web.ports[2].protocol, "udp");
  EXPECT_EQ(web.ports[2].mode, "host");
  // A list entry splits at its first '=' only: BARE with no '=' has no value, while EMPTY= has an
  // empty one.
  EXPECT_EQ(web.environment.at("A"), "B");
  EXPECT_EQ(web.environment.at("BARE"), std::nullopt);
  EXPECT_EQ(web.environment.at("EMPTY"), "");
  EXPECT_EQ(web.environment.at("WITH"), "equals=sign");
  // A label without '=' gets an empty value.
  EXPECT_EQ(web.labels, (std::map<std::string, std::string>{{"com.example", "x"}, {"flag", ""}}));
  ASSERT_EQ(web.networks.size(), 3u);
  // front has priority 10 and back 1; other has no priority and comes last.
  EXPECT_EQ(web.networks[0].name, "front");  // highest priority first, then the file's order
  EXPECT_EQ(web.networks[1].name, "back");
  EXPECT_EQ(web.networks[2].name, "other");
  // The long-form volume is listed first here, so the three short forms follow in the file's order
  // after it.
  ASSERT_EQ(web.volumes.size(), 4u);
  EXPECT_EQ(web.volumes[0].type, "bind");
  EXPECT_TRUE(web.volumes[0].readOnly);
  // A named source such as data gives a volume type, where a path gives bind.
  EXPECT_EQ(web.volumes[1].type, "volume");
  EXPECT_FALSE(web.volumes[1].readOnly);
  // A lone container path is an anonymous volume with no source.
  EXPECT_EQ(web.volumes[2].source, "");
  EXPECT_EQ(web.volumes[2].target, "/anonymous");
  EXPECT_EQ(web.volumes[3].source, "/etc/ssl");
  EXPECT_TRUE(web.volumes[3].readOnly);
  // Four entries give three hosts: the two db.local addresses merge in file order, '=' works as a
  // separator, and the brackets around fe80::1 are dropped.
  ASSERT_EQ(web.extraHosts.size(), 3u);
  EXPECT_EQ(web.extraHosts[0].addresses, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(web.extraHosts[1].addresses, (std::vector<std::string>{"::1"}));
  EXPECT_EQ(web.extraHosts[2].addresses, (std::vector<std::string>{"fe80::1"}));

  const Service& worker = service(p, "worker");
  // The string command is split as a shell would, so 'high prio' stays one word.
  EXPECT_EQ(worker.command,
            (std::vector<std::string>{"python", "worker.py", "--queue", "high prio"}));
  // In mapping form, true and 8000 become strings and a key with no value has none.
  EXPECT_EQ(worker.environment.at("DEBUG"), "true");
  EXPECT_EQ(worker.environment.at("NONE"), std::nullopt);
  EXPECT_EQ(worker.environment.at("PORT"), "8000");
  ASSERT_EQ(worker.networks.size(), 2u);
  EXPECT_EQ(worker.networks[0].name, "back");
  // In mapping form, a host may list several addresses; index 1 is multi, following the file's
  // order.
  EXPECT_EQ(worker.extraHosts[1].addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_FALSE(worker.healthcheck);
  EXPECT_FALSE(service(p, "web").command == std::nullopt);
}

TEST(ComposeLoadTest, HealthCheckDeployAndNetworks) {
  Project p = load(R"(
services:
  gpu:
    image: cuda
    healthcheck:
      test: curl -f http://localhost || exit 1
      interval: 1m30s
      timeout: 1.5s
      start_period: 10s
      retries: 3
      disable: false
    deploy:
      resources:
        reservations:
          devices:
            - driver: nvidia
              count: all
              capabilities: [gpu]
            - driver: other
              count: 2
              device_ids: ["0", "1"]
  probe:
    image: x
    healthcheck:
      test: ["CMD", "pg_isready"]
networks:
  front:
    driver: bridge
  outside:
    external: true
  legacy:
    external:
      name: shared
  bare:
)");
  const Service& gpu = service(p, "gpu");
  ASSERT_TRUE(gpu.healthcheck);
  // A string test becomes CMD-SHELL followed by the whole string.
  EXPECT_EQ(gpu.healthcheck->test,
            (std::vector<std::string>{"CMD-SHELL", "curl -f http://localhost || exit 1"}));
  // 1m30s gives 90 seconds; 1.5s gives 1500 milliseconds.
  EXPECT_EQ(gpu.healthcheck->interval, std::chrono::seconds(90));
  EXPECT_EQ(gpu.healthcheck->timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(gpu.healthcheck->startPeriod, std::chrono::seconds(10));
  // start_interval is not written, so it stays unset.
  EXPECT_EQ(gpu.healthcheck->startInterval, std::nullopt);
  EXPECT_EQ(gpu.healthcheck->retries, 3u);
  ASSERT_EQ(gpu.deviceReservations.size(), 2u);
  EXPECT_EQ(gpu.deviceReservations[0].driver, "nvidia");
  // count: all is stored as -1.
  EXPECT_EQ(gpu.deviceReservations[0].count, -1);
  EXPECT_EQ(gpu.deviceReservations[0].capabilities, (std::vector<std::string>{"gpu"}));
  EXPECT_EQ(gpu.deviceReservations[1].count, 2);
  EXPECT_EQ(gpu.deviceReservations[1].deviceIds, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(service(p, "probe").healthcheck->test, (std::vector<std::string>{"CMD", "pg_isready"}));

  // Networks keep the file's order; external: true and an external mapping with a name both mark
  // the network external, the latter also setting dockerName.
  ASSERT_EQ(p.networks.size(), 4u);
  EXPECT_EQ(p.networks[0].driver, "bridge");
  EXPECT_FALSE(p.networks[0].external);
  EXPECT_TRUE(p.networks[1].external);
  EXPECT_TRUE(p.networks[2].external);
  EXPECT_EQ(p.networks[2].dockerName, "shared");
  EXPECT_EQ(p.networks[3].name, "bare");
  EXPECT_EQ(p.networks[3].driver, "");
}

TEST(ComposeLoadTest, AnchorsMergeKeysAndExtensionFields) {
  Project p = load(R"(
x-common: &common
  restart: on-failure
  environment: &env
    TZ: UTC
    LEVEL: info
  labels:
    team: core
x-more: &more
  restart: never-used
  image: from-more
services:
  api:
    <<: [*common, *more]
    image: api
    environment:
      <<: *env
      LEVEL: debug
  job:
    <<: *common
    image: job
    "<<": literal-key
)");
  const Service& api = service(p, "api");
  // image: api beats image: from-more coming from the merge, even though *more is merged.
  EXPECT_EQ(api.image, "api");           // written keys win over merged ones
  // *common is listed before *more, so on-failure wins over never-used.
  EXPECT_EQ(api.restart, "on-failure");  // the first merged mapping wins
  EXPECT_EQ(api.environment.at("TZ"), "UTC");
  // The nested merge brings TZ from &env while LEVEL is overwritten by the written key.
  EXPECT_EQ(api.environment.at("LEVEL"), "debug");
  EXPECT_EQ(api.labels.at("team"), "core");
  const Service& job = service(p, "job");
  // The quoted "<<" is a plain key, not a merge, or its scalar value would be refused the way <<:
  // 5 is below.
  EXPECT_EQ(job.restart, "on-failure");
  EXPECT_EQ(job.environment.at("LEVEL"), "info");
}

TEST(ComposeLoadTest, InterpolatesValuesFromTheGivenVariablesOnly) {
  // Set in the process so the test can show that Load ignores it; it is unset right after loading
  // so it does not outlive the test.
  setenv("COMPOSE_TEST_FROM_PROCESS", "leaked", 1);
  Options options;
  options.environment = {{"TAG", "1.2"}};
  Project p = load(R"(
services:
  app:
    image: "registry/app:${TAG}"
    restart: ${RESTART:-unless-stopped}
    command: echo $$HOME ${COMPOSE_TEST_FROM_PROCESS}
    ports: ["${PORT:-8080}:80"]
    environment:
      URL: http://${HOST-localhost}:${PORT}/
)",
                   options);
  unsetenv("COMPOSE_TEST_FROM_PROCESS");
  const Service& app = service(p, "app");
  EXPECT_EQ(app.image, "registry/app:1.2");
  // RESTART is not among the given variables, so its default applies.
  EXPECT_EQ(app.restart, "unless-stopped");
  // $$HOME yields a literal $HOME, and the process variable resolves to nothing, leaving no third
  // word after splitting.
  EXPECT_EQ(app.command, (std::vector<std::string>{"echo", "$HOME"}));
  EXPECT_EQ(app.ports.at(0).published, "8080");
  // HOST is unset, so - gives localhost; PORT has no default here and becomes empty, while the
  // port entry used its :-8080 default.
  EXPECT_EQ(app.environment.at("URL"), "http://localhost:/");
}

// Each wanted message starts with the line and column of the offending node, then the key path;
// for "80:abc" column 9 is where the quoted item starts after "      - ".
TEST(ComposeLoadTest, ErrorsNameTheLineAndTheKey) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"services:\n  web:\n    ports:\n      - \"80:abc\"\n",
       "line 4, column 9: services.web.ports[0]: invalid port \"80:abc\": the container port "
       "must be a number or a range such as 80-81"},
      {"services:\n  web:\n    healthcheck:\n      interval: 30\n",
       "line 4, column 17: services.web.healthcheck.interval: invalid duration \"30\": a unit is "
       "missing (for example 30s)"},
      {"services:\n  web:\n    image: [a]\n",
       "line 3, column 12: services.web.image: expected a value, found a list"},
      {"services:\n  web:\n    image: a\n    image: b\n",
       "line 4, column 5: services.web: the key \"image\" is repeated"},
      {"services:\n  web: nginx\n",
       "line 2, column 8: services.web: a service is a mapping of its settings, found a value"},
      {"services:\n  web:\n    command: \"echo 'open\"\n",
       "line 3, column 14: services.web.command: unclosed quote '"},
      {"services:\n  web:\n    image: ${TAG:?pick a tag}\n",
       "line 3, column 12: services.web.image: required variable TAG is missing a value: pick a "
       "tag"},
      {"services:\n  web:\n    <<: 5\n",
       "line 3, column 9: services.web.<<: a merge key takes a mapping or a list of them, found a "
       "value"},
      {"name: demo\nvolumes: {}\n",
       "line 1, column 1: the services key is missing: a compose file lists its containers "
       "there"},
      {"- a\n- b\n",
       "line 1, column 1: a compose file is a mapping with a services key, found a list"},
      {"", "the document is empty"},
      {"services: {web: {image: x}\n",
       "line 2, column 1: YAML: while parsing a flow mapping did not find expected ',' or '}'"},
      {"services:\n  web:\n    ports:\n      - published: 80\n",
       "line 4, column 9: services.web.ports[0]: the port needs a target"},
  };
  // Streaming the document lets a failing case be identified.
  for (const Case& c : cases) EXPECT_EQ(loadError(c.doc), c.want) << c.doc;
}

}  // namespace
}  // namespace skyvane::compose
