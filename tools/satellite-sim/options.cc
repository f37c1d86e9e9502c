#include "tools/satellite-sim/options.h"

#include <fmt/format.h>

#include <charconv>

#include "lib/env/env.h"

namespace skyvane::sim {

const char* const Usage = R"(usage: satellite-sim [flags]

Simulates satellites on loopback addresses and enrols them with a control plane.

  --count N                number of satellites (default 1)
  --base-address ADDR      first loopback address (default 127.0.0.2)
  --port PORT              protocol port shared by all satellites (default 7100, 0 picks one)
  --server URL             control plane (default http://127.0.0.1:8090)
  --registration-key KEY   registration key (default: REGISTRATION_KEY)
  --seed TEXT              derives machine ids, tokens and hardware (default skyvane-sim)
  --real                   report the machine the simulator runs on (with --count 1)
  --hot N                  the first N satellites keep crossing alert thresholds (default 1)
  --workers N              threads answering requests (default 8)
  --enroll-concurrency N   enrolments at a time (default 8)
  --packages N             packages each satellite lists (default 480, at most 1192)
  --no-enroll              only answer requests; the servers are enrolled already
  --print-container-groups print the container groups a server with Docker starts with, as a
                           JSON list, and exit
)";

namespace {

Result<long long> integer(std::string_view name, std::string_view text, long long min,
                          long long max) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return Fail(fmt::format("{} needs a number from {} to {}, got '{}'", name, min, max, text));
  }
  return value;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  options.enroll.registrationKey = env::Get("REGISTRATION_KEY");
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::string_view value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "--real") {
      options.fleet.real = true;
      continue;
    }
    if (name == "--no-enroll") {
      options.skipEnroll = true;
      continue;
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--print-container-groups") {
      options.printContainerGroups = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return Fail(fmt::format("{} needs a value", name));
      value = args[++i];
    }
    if (name == "--count") {
      Result<long long> n = integer(name, value, 1, 1 << 24);
      if (!n) return std::unexpected(n.error());
      options.fleet.count = static_cast<std::size_t>(*n);
    } else if (name == "--base-address") {
      options.fleet.baseAddress = std::string(value);
    } else if (name == "--port") {
      Result<long long> n = integer(name, value, 0, 65535);
      if (!n) return std::unexpected(n.error());
      options.fleet.port = static_cast<int>(*n);
    } else if (name == "--server") {
      options.enroll.serverUrl = std::string(value);
    } else if (name == "--registration-key") {
      options.enroll.registrationKey = std::string(value);
    } else if (name == "--seed") {
      options.fleet.seed = std::string(value);
    } else if (name == "--hot") {
      Result<long long> n = integer(name, value, 0, 1 << 24);
      if (!n) return std::unexpected(n.error());
      options.fleet.hot = static_cast<std::size_t>(*n);
    } else if (name == "--workers") {
      Result<long long> n = integer(name, value, 1, 1024);
      if (!n) return std::unexpected(n.error());
      options.fleet.workers = static_cast<std::size_t>(*n);
    } else if (name == "--packages") {
      Result<long long> n = integer(name, value, 1, static_cast<long long>(PackageSet::MaxSize()));
      if (!n) return std::unexpected(n.error());
      options.fleet.packages = static_cast<std::size_t>(*n);
    } else if (name == "--enroll-concurrency") {
      Result<long long> n = integer(name, value, 1, 1024);
      if (!n) return std::unexpected(n.error());
      options.enroll.concurrency = static_cast<std::size_t>(*n);
    } else {
      return Fail(fmt::format("unknown flag {}", name));
    }
  }
  if (!options.help && !options.printContainerGroups && !options.skipEnroll &&
      options.enroll.registrationKey.empty()) {
    return Fail("no registration key: set REGISTRATION_KEY or pass --registration-key");
  }
  return options;
}

}  // namespace skyvane::sim
