// The HTTP front as a browser meets it: console files, the console page and the router's
// defaults, over a real connection.

#include "base/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/web/router.h"
#include "lib/http/client.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace skyvane::base {
namespace {

namespace fs = std::filesystem;

// The front without the API groups, which need a sign-in provider: static files first, the
// console page last, as the process mounts them.
class Front {
 public:
  explicit Front(const config::Config& config) {
    router_.PathPrefix("/static/").Handler(StaticHandler(config.IsDev()));
    web::SetupWebRouter(router_, config);
    http::ServerOptions options;
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<http::Server>(options, router_.AsHandler());
    EXPECT_TRUE(server_->Start());
  }

  http::ClientResponse Do(std::string method, std::string path) {
    http::ClientRequest request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    request.timeout = std::chrono::seconds(10);
    auto response = http::Do(request);
    EXPECT_TRUE(response) << response.error().Text();
    return response.value_or(http::ClientResponse{});
  }

 private:
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.oidc.domain = "auth.example.com";
    config_.oidc.issuer = "https://auth.example.com";
    config_.oidc.frontendClientId = "console-client";
  }
  config::Config config_;
};

TEST_F(ServerTest, BuiltInConsoleFilesCarryTheServiceWorkerHeader) {
  Front front(config_);
  auto script = front.Do("GET", "/static/index.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.Header("Service-Worker-Allowed"), "/");
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(script.body.find("import { setup, localize }"), std::string::npos);

  auto missing = front.Do("GET", "/static/nothing-here.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Service-Worker-Allowed"), "/");
}

TEST_F(ServerTest, DevModeServesFromDiskAndStaysInsideItsRoot) {
  const fs::path dir = fs::temp_directory_path() / ("skyvane-dev-" + std::to_string(::getpid()));
  fs::create_directories(dir / "base/static");
  std::ofstream(dir / "base/static/index.js") << "console.log('from disk');\n";
  std::ofstream(dir / "secret.txt") << "outside";
  fs::create_symlink(dir / "secret.txt", dir / "base/static/link.txt");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  config_.env = "dev";
  {
    Front front(config_);
    auto script = front.Do("GET", "/static/index.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "console.log('from disk');\n");
    EXPECT_EQ(script.Header("Service-Worker-Allowed"), "/");
    for (const char* path : {"/static/../secret.txt", "/static/%2e%2e/%2e%2e/secret.txt",
                             "/static/..%2f..%2fsecret.txt", "/static/link.txt"}) {
      auto escaped = front.Do("GET", path);
      // Whatever the answer (a redirect to the cleaned path, 404), never the file outside.
      EXPECT_EQ(escaped.body.find("outside"), std::string::npos) << path;
    }
  }
  fs::current_path(previous);
  fs::remove_all(dir);
}

// The run command serves the repository's own console tree from disk; every built-in file must
// answer there too, with the same bytes.
TEST_F(ServerTest, DiskAndBuiltInModesServeTheSameConsoleTree) {
  const fs::path previous = fs::current_path();
  fs::current_path(SKYVANE_SOURCE_DIR);
  config::Config dev = config_;
  dev.env = "dev";
  {
    Front disk(dev);
    Front builtIn(config_);
    for (const char* path : {"/static/index.js", "/static/img/favicon.svg"}) {
      auto fromDisk = disk.Do("GET", path);
      auto fromProgram = builtIn.Do("GET", path);
      EXPECT_EQ(fromDisk.status, 200) << path;
      EXPECT_EQ(fromProgram.status, 200) << path;
      EXPECT_EQ(fromDisk.body, fromProgram.body) << path;
    }
  }
  fs::current_path(previous);
}

TEST_F(ServerTest, EveryPathOutsideApiAndStaticIsTheConsolePage) {
  Front front(config_);
  for (auto [method, path] :
       {std::pair{"GET", "/"}, {"GET", "/servers/overview"}, {"POST", "/anything/else"}}) {
    auto page = front.Do(method, path);
    EXPECT_EQ(page.status, 200) << method << " " << path;
    EXPECT_NE(page.body.find("https://auth.example.com"), std::string::npos) << path;
    EXPECT_NE(page.body.find("console-client"), std::string::npos) << path;
  }
  for (const char* path : {"/api/unknown", "/apidocs", "/staticfile", "/statics/x"}) {
    auto none = front.Do("GET", path);
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_EQ(none.body, "404 page not found\n") << path;
  }
}

}  // namespace
}  // namespace skyvane::base
