/*
 * Builds the benchmark's compose YAML as one string: an x-common anchor with a nested env anchor,
 * then services service-0 to service-(services−1), each pulling the shared settings in through a
 * merge key, then the top-level networks. Published ports are offset by the service's index, so
 * for service 7 they are 8007, 9007 and 10007, and no two services collide.
 */
#include "bench/compose/document.h"

#include <string>

namespace skyvane::bench {

std::string ComposeDocument(int services) {
  std::string doc = R"(x-common: &common
  restart: unless-stopped
  labels:
    com.example.stack: bench
    com.example.owner: platform
  environment: &env
    TZ: Europe/Berlin
    LOG_LEVEL: ${LOG_LEVEL:-info}
services:
)";
  for (int i = 0; i < services; ++i) {
    const std::string n = std::to_string(i);
    doc += "  service-" + n + ":\n    <<: *common\n";
    doc += "    image: registry.example.com/team/service-" + n + ":${TAG:-1." + n + "}\n";
    doc += "    command: [\"/app/bin/server\", \"--port\", \"80\", \"--name\", \"svc-" + n + "\"]\n";
    doc += "    ports:\n      - \"" + std::to_string(8000 + i) + ":80\"\n";
    doc += "      - \"127.0.0.1:" + std::to_string(9000 + i) + ":9090/udp\"\n";
    doc += "      - target: 443\n        published: \"" + std::to_string(10000 + i) +
           "\"\n        protocol: tcp\n";
    // Even services use the mapping form of environment, merged with the env anchor and ending in
    // a key with no value. Odd services use the list form, ending in a bare name.
    if (i % 2 == 0) {
      doc += "    environment:\n      <<: *env\n      SERVICE_ID: \"" + n +
             "\"\n      DATABASE_URL: postgres://app@db:5432/app" + n + "\n      EMPTY:\n";
    } else {
      doc += "    environment:\n      - SERVICE_ID=" + n + "\n      - CACHE=redis://cache:6379/" +
             n + "\n      - FLAG\n";
    }
    doc += "    volumes:\n      - ./data/" + n + ":/var/lib/app\n      - /etc/ssl:/etc/ssl:ro\n";
    doc += "      - type: volume\n        source: cache-" + n + "\n        target: /cache\n";
    doc += "    networks:\n      front:\n        priority: 10\n      back:\n      default:\n";
    // The address's last byte is i % 250 + 1, so it stays between 1 and 250: service 249 gets 250
    // and service 250 wraps back to 1.
    doc += "    extra_hosts:\n      - \"db.internal:10.0.0." + std::to_string(i % 250 + 1) +
           "\"\n      - \"v6.internal=::1\"\n";
    doc += "    healthcheck:\n      test: curl -fsS http://localhost/health || exit 1\n"
           "      interval: 30s\n      timeout: 2.5s\n      start_period: 1m\n      retries: 3\n";
    // Services 0, 10, 20 and so on carry the GPU reservation, which makes five of the default
    // fifty.
    if (i % 10 == 0) {
      doc += "    deploy:\n      resources:\n        reservations:\n          devices:\n"
             "            - driver: nvidia\n              count: 1\n"
             "              capabilities: [gpu]\n";
    }
  }
  doc += "networks:\n  front:\n    driver: bridge\n  back:\n    driver: bridge\n"
         "  shared:\n    external: true\n";
  return doc;
}

}  // namespace skyvane::bench
