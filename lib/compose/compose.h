#pragma once

// Docker Compose files: the services and networks of one compose document, in the form that
// people write them.
//
//   Result<Project, LoadError> project = compose::Load(text);
//   for (const compose::Service& s : project->services) { ... s.image ... }
//
// What the loader understands, beyond plain YAML:
// - anchors, aliases, merge keys (`<<: *base`, `<<: [*a, *b]`) and `x-` extension fields;
// - interpolation of every value it reads: `${VAR}`, `${VAR:-default}`, `${VAR-default}`,
//   `${VAR:?message}`, `${VAR?message}`, `${VAR:+other}`, `${VAR+other}`, `$VAR` and `$$` for a
//   literal `$`. Variables come from Options::environment only, never from the process; a
//   variable that is not there is empty text, as Compose makes it;
// - short and long syntax of ports (ranges expanded to one entry per port), volumes, networks,
//   extra hosts, environment and labels; commands as a list or a string split into words;
//   durations such as "1m30s" and "1.5s".
//
// Keys the loader does not know are ignored; a key it knows with a value of the wrong shape is an
// error naming the line and the path ("services.web.ports[1]"). Relative paths stay as written:
// the loader has no working directory.
//
// Limits apply before anything is expanded, so a hostile document (an alias bomb, deep nesting,
// a huge scalar) is refused at the cost of reading it once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::compose {

struct Port {
  std::string hostIp;     // empty: every address
  std::string published;  // host port or range ("8080", "8000-8010"); empty: Docker picks one
  uint32_t target = 0;    // port in the container
  std::string protocol;   // "tcp" unless the file names another
  std::string mode;       // long syntax only ("host", "ingress")
};

struct Volume {
  std::string type;  // "bind", "volume", "tmpfs", ...
  std::string source;
  std::string target;
  bool readOnly = false;
};

struct ServiceNetwork {
  std::string name;
  int64_t priority = 0;
  std::vector<std::string> aliases;
};

struct ExtraHost {
  std::string host;
  std::vector<std::string> addresses;  // may be empty when the file gives none
};

struct HealthCheck {
  std::vector<std::string> test;  // Docker's form: "CMD", "CMD-SHELL" or "NONE" first
  std::optional<std::chrono::nanoseconds> interval;
  std::optional<std::chrono::nanoseconds> timeout;
  std::optional<std::chrono::nanoseconds> startPeriod;
  std::optional<std::chrono::nanoseconds> startInterval;
  std::optional<uint64_t> retries;
  bool disable = false;
};

struct DeviceReservation {
  std::string driver;
  std::optional<int64_t> count;  // -1 for "all"
  std::vector<std::string> deviceIds;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> options;
};

struct Service {
  std::string name;
  std::string image;
  std::string restart;
  std::optional<std::vector<std::string>> command;  // absent when the file gives none
  std::vector<Port> ports;
  // A variable without a value (`- A` or `A:` with nothing after it) has no value here either.
  std::map<std::string, std::optional<std::string>> environment;
  // Highest priority first; equal priorities keep the order of the file.
  std::vector<ServiceNetwork> networks;
  std::vector<Volume> volumes;
  std::vector<ExtraHost> extraHosts;  // one entry per host name, in the order of the file
  std::map<std::string, std::string> labels;
  std::optional<HealthCheck> healthcheck;
  std::vector<DeviceReservation> deviceReservations;  // deploy.resources.reservations.devices
};

struct Network {
  std::string name;        // the key under `networks:`, which services refer to
  std::string dockerName;  // the `name:` the file gives Docker, empty when none
  std::string driver;
  bool external = false;
};

struct Project {
  std::vector<Service> services;  // in the order of the file
  std::vector<Network> networks;  // in the order of the file
};

struct Limits {
  std::size_t maxDocumentBytes = 1024 * 1024;
  std::size_t maxScalarBytes = 128 * 1024;
  // Nesting of collections, and of merge keys through aliases.
  int maxDepth = 64;
  // Nodes of the document once every alias is expanded; an alias bomb stops here.
  std::size_t maxNodes = 200'000;
  // Ports after ranges are expanded, over the whole document: "1-65535:1-65535" fits once.
  std::size_t maxPorts = 65'536;
};

struct Options {
  // Values for interpolation; nothing else is consulted.
  std::map<std::string, std::string, std::less<>> environment;
  Limits limits;
};

// Why a document was refused, with where it happened when that is known.
struct LoadError {
  ErrorKind kind = ErrorKind::InvalidInput;  // TooLarge for a limit
  int line = 0;                              // 1-based; 0 when the whole document is meant
  int column = 0;
  std::string path;  // "services.web.ports[1]"; empty at the top
  std::string message;

  static LoadError At(int line, int column, std::string message,
                      ErrorKind kind = ErrorKind::InvalidInput) {
    LoadError e;
    e.kind = kind;
    e.line = line;
    e.column = column;
    e.message = std::move(message);
    return e;
  }
  static LoadError Whole(std::string message, ErrorKind kind = ErrorKind::InvalidInput) {
    return At(0, 0, std::move(message), kind);
  }

  // "line 7, column 9: services.web.ports[1]: invalid port \"x\"", without the parts unknown.
  std::string Text() const;
  Error ToError() const { return Error(kind, Text()); }
};

std::expected<Project, LoadError> Load(std::string_view document, const Options& options = {});

}  // namespace skyvane::compose
