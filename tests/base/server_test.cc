// The HTTP front as a browser meets it: console files, the console page and the router's
// defaults, over a real connection.

#include "base/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/console_files.h"
#include "base/web/router.h"
#include "lib/http/client.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

namespace skyvane::base {
namespace {

namespace fs = std::filesystem;

std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(SKYVANE_SOURCE_DIR) + "/base" + path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The bytes the build made of a console file in `coding` ("" for the file itself).
std::string builtInForm(const std::string& path, const std::string& coding) {
  if (coding.empty()) return sourceFile(path);
  const std::string name = path.substr(1) + (coding == "br" ? ".br" : ".gz");
  for (const auto& f : console_files::compressed::Files()) {
    if (f.path == name) return std::string(f.data);
  }
  return {};
}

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

  http::ClientResponse Do(std::string method, std::string path, http::HeaderList headers = {}) {
    http::ClientRequest request;
    request.method = std::move(method);
    request.headers = std::move(headers);
    request.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    request.timeout = std::chrono::seconds(10);
    request.max_body_bytes = std::size_t{64} << 20;  // the charting library is several MiB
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
    // Always revalidated, and an edit on disk is what the next revalidation gets.
    EXPECT_EQ(script.Header("Cache-Control"), "no-cache");
    std::ofstream(dir / "base/static/index.js") << "console.log('edited on disk, longer');\n";
    auto edited = front.Do("GET", "/static/index.js", {{"If-None-Match", script.Header("Etag")}});
    EXPECT_EQ(edited.status, 200);
    EXPECT_EQ(edited.body, "console.log('edited on disk, longer');\n");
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

// Every form of a file decodes to the same bytes; the client's Accept-Encoding picks the form.
// (The test client decodes what it gets, and names every coding it can decode unless told.)
TEST_F(ServerTest, BuiltInFilesAreSentInTheCodingTheClientAccepts) {
  Front front(config_);
  const struct {
    std::string path;
    std::string acceptEncoding;
    std::string coding;
  } cases[] = {
      // The client asks for gzip by itself and decodes it.
      {"/static/css/serverlist.css", "", "gzip"},
      {"/static/css/serverlist.css", "gzip, deflate, br", "br"},
      {"/static/css/serverlist.css", "gzip", "gzip"},
      {"/static/css/serverlist.css", "br;q=0, gzip", "gzip"},
      {"/static/css/serverlist.css", "br;q=0.5, gzip;q=0.8", "gzip"},
      {"/static/css/serverlist.css", "identity", ""},
      {"/static/css/serverlist.css", "gzip;q=0, br;q=0", ""},
      {"/static/index.js", "gzip", "gzip"},
      {"/static/lib/echarts.js", "br", "br"},
  };
  for (const auto& c : cases) {
    http::HeaderList headers;
    if (!c.acceptEncoding.empty()) headers.push_back({"Accept-Encoding", c.acceptEncoding});
    auto file = front.Do("GET", c.path, headers);
    EXPECT_EQ(file.status, 200) << c.path << " " << c.acceptEncoding;
    EXPECT_EQ(file.Header("Content-Encoding"), c.coding) << c.path << " " << c.acceptEncoding;
    EXPECT_EQ(file.Header("Vary"), "Accept-Encoding") << c.path;
    // Without a header of ours the client names what it decodes, and decodes what it gets.
    const std::string expected =
        c.acceptEncoding.empty() ? sourceFile(c.path) : builtInForm(c.path, c.coding);
    EXPECT_FALSE(expected.empty()) << c.path;
    EXPECT_TRUE(file.body == expected) << c.path << " " << c.acceptEncoding;
  }
  // Fonts are compressed already: one form, nothing to vary.
  auto font = front.Do("GET", "/static/lib/daxo/fonts/urbanist-latin-500-normal.woff2",
                       {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.Header("Content-Encoding"), "");
  EXPECT_EQ(font.Header("Vary"), "");
  EXPECT_EQ(font.Header("Content-Type"), "font/woff2");
  // A byte range is cut from the uncoded form.
  auto range = front.Do("GET", "/static/css/serverlist.css", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.Header("Content-Encoding"), "");
  EXPECT_EQ(range.body, sourceFile("/static/css/serverlist.css").substr(0, 10));
}

TEST_F(ServerTest, EachFormHasItsOwnStrongEtagAndRevalidatesTo304) {
  Front front(config_);
  const std::string path = "/static/css/serverlist.css";
  std::set<std::string> tags;
  for (const char* coding : {"br", "gzip", "identity"}) {
    auto file = front.Do("GET", path, {{"Accept-Encoding", coding}});
    const std::string etag = file.Header("Etag");
    EXPECT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;  // strong
    tags.insert(etag);
    for (const std::string& match : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
      auto again = front.Do("GET", path, {{"Accept-Encoding", coding}, {"If-None-Match", match}});
      EXPECT_EQ(again.status, 304) << coding << " " << match;
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.Header("Etag"), etag);
      EXPECT_EQ(again.Header("Vary"), "Accept-Encoding");
      EXPECT_EQ(again.Header("Content-Encoding"), "");
    }
  }
  EXPECT_EQ(tags.size(), 3u);
  // The tag of another form is no match: the client gets the form it asked for.
  auto br = front.Do("GET", path, {{"Accept-Encoding", "br"}});
  auto other =
      front.Do("GET", path, {{"Accept-Encoding", "gzip"}, {"If-None-Match", br.Header("Etag")}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.Header("Content-Encoding"), "gzip");
  auto head = front.Do("HEAD", path, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), other.Header("Content-Length"));
}

TEST_F(ServerTest, LibrariesAreCachedForADayAndEverythingElseRevalidated) {
  Front front(config_);
  const struct {
    const char* path;
    const char* cacheControl;
  } cases[] = {
      {"/static/lib/echarts.js", "public, max-age=86400, must-revalidate"},
      {"/static/lib/openid-client/index.js", "public, max-age=86400, must-revalidate"},
      {"/static/lib/daxo/fonts/urbanist.css", "public, max-age=86400, must-revalidate"},
      {"/static/lib/brisel-http.js", "no-cache"},  // the console's own helpers
      {"/static/lib/daxo/daxo.css", "no-cache"},
      {"/static/index.js", "no-cache"},
      {"/", "no-store"},  // the index page
      {"/servers/overview", "no-store"},
  };
  for (const auto& c : cases) {
    auto answer = front.Do("GET", c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.Header("Cache-Control"), c.cacheControl) << c.path;
  }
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
