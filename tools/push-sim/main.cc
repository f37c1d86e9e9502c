// push-sim: a local stand-in for the push service, and a simulated phone that pairs with the
// control plane.
//
//   push-sim serve --credentials .local/service-account.json --listen 127.0.0.1:9085
//                  --log .local/push.log --phones .local/phones.tsv
//   push-sim pair --url 'https://localhost:8090/api/navari/login?token=...' --name "Sim phone"
//   push-sim pair --server http://localhost:8090 --bearer <operator access token>
//
// "serve" accepts token requests signed with the document's key and writes every message it is
// sent to the log, one readable line each, naming the phone when "pair" recorded it. "pair" does
// what the app does after scanning the pairing QR code: it posts a new device token and its name
// to the activation address (over plain HTTP when the address names this machine, since the
// local server speaks no TLS). With --server and --bearer it opens the pairing stream itself, as
// the console's dialog does, pairs with the address it is shown and waits for the stream to
// announce the phone.

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/client.h"
#include "lib/http/server.h"
#include "tools/push-sim/push_service.h"

namespace {

using namespace skyvane;

std::map<std::string, std::string> parseFlags(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.starts_with("--")) flags[name.substr(2)] = argv[i + 1];
  }
  return flags;
}

std::string flag(const std::map<std::string, std::string>& flags, const char* name,
                 std::string fallback = "") {
  auto it = flags.find(name);
  return it == flags.end() ? fallback : it->second;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string now() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The names "pair" gave its phones, by device token.
std::string phoneName(const std::string& phonesFile, const std::string& token) {
  std::ifstream in(phonesFile);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == token) return line.substr(tab + 1);
  }
  return "unknown phone …" + token.substr(token.size() > 6 ? token.size() - 6 : 0);
}

std::string describe(const pushsim::PushMessage& m, const std::string& phone) {
  std::string line = fmt::format("{} push to \"{}\":", now(), phone);
  // The kind first, then the rest in key order.
  if (auto it = m.data.find("type"); it != m.data.end()) line += " type=" + it->second;
  for (const auto& [key, value] : m.data) {
    if (key != "type") line += fmt::format(" {}={}", key, nlohmann::json(value).dump());
  }
  if (!m.dataOnly) line += " (not data-only!)";
  return line;
}

int serve(const std::map<std::string, std::string>& flags) {
  auto document = nlohmann::json::parse(readFile(flag(flags, "credentials")), nullptr, false);
  if (!document.is_object() || !document.contains("private_key")) {
    std::fprintf(stderr, "push-sim: --credentials must name a service-account document\n");
    return 2;
  }
  auto key = pushsim::PublicKeyOf(document["private_key"].get<std::string>());
  if (!key) {
    std::fprintf(stderr, "push-sim: %s\n", key.error().Text().c_str());
    return 2;
  }
  pushsim::PushService push(*key, document.value("client_email", ""));
  const std::string logPath = flag(flags, "log", ".local/push.log");
  const std::string phones = flag(flags, "phones", ".local/phones.tsv");
  std::mutex logMu;
  push.OnMessage([&](const pushsim::PushMessage& m) {
    std::lock_guard lock(logMu);
    std::ofstream(logPath, std::ios::app) << describe(m, phoneName(phones, m.token)) << "\n";
  });

  http::ServerOptions options;
  options.address = flag(flags, "listen", "127.0.0.1:9085");
  options.error_log = [](std::string_view) {};
  http::Server server(options,
                      [&push](http::Request& r, http::ResponseWriter& w) { push.Handle(r, w); });
  if (auto st = server.Listen(); !st) {
    std::fprintf(stderr, "push-sim: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("push-sim: serving at %s, messages in %s\n", options.address.c_str(),
              logPath.c_str());
  std::fflush(stdout);
  auto served = server.Serve();
  return served ? 0 : 1;
}

// The activation address with a local host reached over plain HTTP.
std::string localAddress(std::string url) {
  for (const char* host : {"https://localhost", "https://127.0.0.1", "https://[::1]"}) {
    if (url.starts_with(host)) return "http://" + url.substr(8);
  }
  return url;
}

int activate(const std::map<std::string, std::string>& flags, const std::string& url);

// The console's side of pairing: the stream's first event is the address, its second the name of
// the phone that activated it.
struct Dialog {
  const std::map<std::string, std::string>* flags;
  std::string received;
  std::vector<std::string> events;
  int activated = -1;
};

std::size_t onStreamData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& dialog = *static_cast<Dialog*>(user);
  dialog.received.append(data, size * count);
  for (auto end = dialog.received.find("\n\n"); end != std::string::npos;
       end = dialog.received.find("\n\n")) {
    std::string event = dialog.received.substr(0, end);
    dialog.received.erase(0, end + 2);
    if (event.starts_with("data: ")) dialog.events.push_back(event.substr(6));
  }
  if (dialog.activated < 0 && !dialog.events.empty()) {
    std::printf("push-sim: the pairing dialog shows %s\n", dialog.events[0].c_str());
    dialog.activated = activate(*dialog.flags, dialog.events[0]);
    if (dialog.activated != 0) return 0;  // ends the stream
  }
  return dialog.events.size() >= 2 ? 0 : size * count;
}

int pairThroughStream(const std::map<std::string, std::string>& flags) {
  Dialog dialog{.flags = &flags, .received = "", .events = {}};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return 1;
  const std::string url = flag(flags, "server") + "/api/streaming/navari/login";
  const std::string auth = "Authorization: Bearer " + flag(flags, "bearer");
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onStreamData);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &dialog);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (dialog.events.size() >= 2) {
    std::printf("push-sim: the dialog announced \"%s\"\n", dialog.events[1].c_str());
    return 0;
  }
  if (dialog.activated > 0) return dialog.activated;
  std::fprintf(stderr, "push-sim: pairing stream: %s\n", curl_easy_strerror(rc));
  return 1;
}

int pair(const std::map<std::string, std::string>& flags) {
  if (flags.contains("bearer")) return pairThroughStream(flags);
  return activate(flags, flag(flags, "url"));
}

int activate(const std::map<std::string, std::string>& flags, const std::string& url) {
  if (url.find("/api/navari/login?token=") == std::string::npos) {
    std::fprintf(stderr, "push-sim: --url must be the pairing address shown by the console\n");
    return 2;
  }
  const std::string name = flag(flags, "name", "Simulated phone");
  const std::string deviceToken = pushsim::NewDeviceToken();
  auto response = http::Do(http::ClientRequest{
      .method = "POST",
      .url = localAddress(url),
      .headers = {{"Content-Type", "application/json"}},
      .body = nlohmann::json{{"token", deviceToken}, {"deviceName", name}}.dump(),
      .timeout = std::chrono::seconds(10),
      .ca_file = ""});
  if (!response) {
    std::fprintf(stderr, "push-sim: %s\n", response.error().Text().c_str());
    return 1;
  }
  if (response->status != 204) {
    std::fprintf(stderr, "push-sim: activation refused (%d): %s\n", response->status,
                 response->body.c_str());
    return 1;
  }
  std::ofstream(flag(flags, "phones", ".local/phones.tsv"), std::ios::app)
      << deviceToken << "\t" << name << "\n";
  std::printf("push-sim: \"%s\" is paired; its pushes appear in the push log\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string command = argc > 1 ? argv[1] : "";
  const auto flags = parseFlags(argc, argv);
  if (command == "serve") return serve(flags);
  if (command == "pair") return pair(flags);
  std::fprintf(stderr,
               "usage: push-sim serve --credentials FILE [--listen ADDR] [--log FILE] "
               "[--phones FILE]\n"
               "       push-sim pair --url PAIRING_ADDRESS [--name NAME] [--phones FILE]\n"
               "       push-sim pair --server URL --bearer ACCESS_TOKEN [--name NAME]\n");
  return 2;
}
