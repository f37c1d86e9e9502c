// relay-sim: a local stand-in for the relay VPN service, so that the local run has relay clients
// to assign and WireGuard configurations to hand to the satellites.
//
//   RELAY_VPN_SERVER_ACCESS_TOKEN=... relay-sim --listen 127.0.0.1:9087 --servers 2 --clients 4
//
// It serves the read-only management API the control plane uses, with --servers relay servers
// of --clients clients each and fresh keys on every start. The access token comes from the
// environment, never from the command line, where every user of the machine could read it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "lib/http/server.h"
#include "tools/relay-sim/relay_service.h"

namespace {

using namespace skyvane;

std::map<std::string, std::string> parseFlags(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.starts_with("--")) flags[name.substr(2)] = argv[i + 1];
  }
  return flags;
}

int count(const std::map<std::string, std::string>& flags, const char* name, int fallback) {
  auto it = flags.find(name);
  if (it == flags.end()) return fallback;
  const int n = std::atoi(it->second.c_str());
  return n >= 0 && n <= 250 ? n : fallback;  // a relay server's clients share one /24
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto flags = parseFlags(argc, argv);
  const char* token = std::getenv("RELAY_VPN_SERVER_ACCESS_TOKEN");
  if (token == nullptr || *token == '\0') {
    std::fprintf(stderr,
                 "usage: RELAY_VPN_SERVER_ACCESS_TOKEN=... relay-sim [--listen ADDR] "
                 "[--servers N] [--clients N]\n");
    return 2;
  }
  relaysim::RelayService relay(token);
  const char* regions[] = {"eu-central", "us-east", "ap-south", "eu-west"};
  const int servers = count(flags, "servers", 2);
  const int clients = count(flags, "clients", 4);
  for (int s = 0; s < servers; ++s) {
    const std::string region = regions[s % 4] + std::string("-") + std::to_string(s / 4 + 1);
    const int64_t id = relay.AddServer(region, "relay-" + region + ".local:51820",
                                       "10.80." + std::to_string(s + 1));
    for (int c = 1; c <= clients; ++c) relay.AddClient(id, region + "-client-" + std::to_string(c));
  }

  http::ServerOptions options;
  options.address = flags.contains("listen") ? flags.at("listen") : "127.0.0.1:9087";
  options.error_log = [](std::string_view) {};
  http::Server server(options,
                      [&relay](http::Request& r, http::ResponseWriter& w) { relay.Handle(r, w); });
  if (auto listening = server.Listen(); !listening) {
    std::fprintf(stderr, "relay-sim: %s\n", listening.error().Text().c_str());
    return 1;
  }
  std::printf("relay-sim: serving %d relay servers with %d clients each at %s\n", servers, clients,
              options.address.c_str());
  std::fflush(stdout);
  return server.Serve() ? 0 : 1;
}
