#include "lib/http/file_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/http/client.h"
#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

namespace fs = std::filesystem;
using testing::RawConnection;
using testing::RawResponse;
using testing::TestServer;

constexpr std::string_view kSecret = "TOP-SECRET";
constexpr std::string_view kApp = "console.log('hello');\n";

void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// base/
//   secret.txt                 outside the served root
//   root/static/app.js
//   root/static/<b>&"odd".txt
//   root/static/docs/          (no index.html: listed)
//   root/static/site/index.html
//   root/static/escape  ->  ../..          (symbolic link leading out of the root)
//   root/static/secret-link -> ../../secret.txt
//   root/static/app-link -> app.js        (a link that stays inside)
class DiskTree {
 public:
  DiskTree() {
    char pattern[] = "/tmp/http-files-XXXXXX";
    base_ = ::mkdtemp(pattern);
    WriteFile(base_ / "secret.txt", kSecret);
    WriteFile(root() / "static/app.js", kApp);
    WriteFile(root() / "static/<b>&\"odd\".txt", "odd");
    WriteFile(root() / "static/docs/readme.md", "# readme");
    WriteFile(root() / "static/site/index.html", "<html>site</html>");
    fs::create_directory_symlink("../..", root() / "static/escape");
    fs::create_symlink("../../secret.txt", root() / "static/secret-link");
    fs::create_symlink("app.js", root() / "static/app-link");
  }
  ~DiskTree() { fs::remove_all(base_); }
  fs::path root() const { return base_ / "root"; }

 private:
  fs::path base_;
};

std::vector<EmbeddedFile> EmbeddedFiles() {
  return {{"static/app.js", kApp, std::chrono::system_clock::from_time_t(1700000000)},
          {"static/docs/readme.md", "# readme", {}},
          {"static/site/index.html", "<html>site</html>", {}},
          {"static/<b>&\"odd\".txt", "odd", {}}};
}

RawResponse Get(int port, std::string_view target, std::string extra_headers = {},
                std::string method = "GET") {
  RawConnection conn(port);
  conn.Send(method + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + extra_headers +
            "\r\n");
  auto response = conn.Read(method == "HEAD");
  return response ? *response : RawResponse{};
}

class FileServerTest : public ::testing::TestWithParam<bool> {
 protected:
  FileServerTest()
      : source_(GetParam() ? DirectorySource(tree_.root().string())
                           : EmbeddedSource(EmbeddedFiles())),
        server_(FileServer(source_)) {}
  int Port() const { return server_.Port(); }

  DiskTree tree_;
  std::shared_ptr<const FileSource> source_;
  TestServer server_;
};

INSTANTIATE_TEST_SUITE_P(Sources, FileServerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Disk" : "Embedded"; });

TEST_P(FileServerTest, NeverServesAnythingOutsideTheRoot) {
  const char* attempts[] = {
      "/../secret.txt",
      "/static/../../secret.txt",
      "/static/../../../secret.txt",
      "/%2e%2e/secret.txt",
      "/static/%2e%2e/%2e%2e/secret.txt",
      "/static/..%2f..%2fsecret.txt",
      "/static%2f..%2f..%2fsecret.txt",
      "/static/..%5c..%5csecret.txt",
      "/static/..\\..\\secret.txt",
      "/static/%2e%2e%5c%2e%2e%5csecret.txt",
      "/static/%00/../../secret.txt",
      "/static/app.js%00.png",
      "/%252e%252e/secret.txt",
      "/static/escape/secret.txt",
      "/static/escape/",
      "/static/secret-link",
      "/static/escape/root/static/../../secret.txt",
  };
  for (const char* target : attempts) {
    SCOPED_TRACE(target);
    RawResponse response = Get(Port(), target);
    EXPECT_NE(response.status, 0) << "no answer";
    EXPECT_NE(response.status, 200);
    EXPECT_EQ(response.body.find(kSecret), std::string::npos);
    if (response.status == 301) {
      // A redirect leads to a cleaned path, which is still inside the root.
      std::string location = response.Header("location");
      EXPECT_EQ(location.find(".."), std::string::npos) << location;
    }
  }
}

TEST_P(FileServerTest, ServesFilesWithTypeLengthAndValidators) {
  RawResponse response = Get(Port(), "/static/app.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kApp);
  EXPECT_EQ(response.Header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(response.Header("content-length"), std::to_string(kApp.size()));
  EXPECT_EQ(response.Header("accept-ranges"), "bytes");
  EXPECT_FALSE(response.Header("etag").empty());
  EXPECT_FALSE(response.Header("last-modified").empty());

  RawResponse head = Get(Port(), "/static/app.js", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), std::to_string(kApp.size()));
}

TEST_P(FileServerTest, ConditionalRequests) {
  RawResponse first = Get(Port(), "/static/app.js");
  const std::string etag = first.Header("etag");
  const std::string modified = first.Header("last-modified");

  RawResponse by_etag = Get(Port(), "/static/app.js", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(by_etag.status, 304);
  EXPECT_EQ(by_etag.body, "");
  EXPECT_EQ(Get(Port(), "/static/app.js", "If-None-Match: \"other\"\r\n").status, 200);
  EXPECT_EQ(Get(Port(), "/static/app.js", "If-Modified-Since: " + modified + "\r\n").status, 304);
  EXPECT_EQ(
      Get(Port(), "/static/app.js", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n").status,
      200);
  EXPECT_EQ(Get(Port(), "/static/app.js", "If-Match: \"other\"\r\n").status, 412);
}

TEST_P(FileServerTest, ByteRanges) {
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  const std::string app(kApp);
  const std::string size = std::to_string(app.size());
  const Case cases[] = {
      {"bytes=0-6", 206, app.substr(0, 7), "bytes 0-6/"},
      {"bytes=8-", 206, app.substr(8), "bytes 8-"},
      {"bytes=-3", 206, app.substr(app.size() - 3), "bytes "},
      {"bytes=0-999", 206, app, "bytes 0-"},
      {"bytes=999-", 416, "", "bytes */"},
      {"bytes=-0", 416, "", "bytes */"},
      {"bytes=5-2", 416, "", ""},
      {"pages=1-2", 416, "", ""},
      {"bytes=0-1,4-5", 200, app, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    RawResponse response = Get(Port(), "/static/app.js", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(response.status, c.status);
    if (c.status != 416) {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_TRUE(response.Header("content-range").starts_with(c.content_range));
  }
  // An outdated If-Range turns the range request into a full answer.
  RawResponse stale = Get(Port(), "/static/app.js", "Range: bytes=0-1\r\nIf-Range: \"stale\"\r\n");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, app);
}

TEST_P(FileServerTest, DirectoriesRedirectListAndServeTheirIndex) {
  RawResponse bare = Get(Port(), "/static/docs?x=1");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.Header("location"), "docs/?x=1");

  RawResponse listing = Get(Port(), "/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(listing.body.find("<a href=\"app.js\">app.js</a>"), std::string::npos);
  EXPECT_NE(listing.body.find("<a href=\"docs/\">docs/</a>"), std::string::npos);
  // Names are escaped: no markup of a file name reaches the page.
  EXPECT_EQ(listing.body.find("<b>"), std::string::npos);
  EXPECT_NE(listing.body.find("&lt;b&gt;&amp;&#34;odd&#34;.txt"), std::string::npos);

  EXPECT_EQ(Get(Port(), "/static/site/").body, "<html>site</html>");
  EXPECT_EQ(Get(Port(), "/static/site/index.html").Header("location"), "./");
  EXPECT_EQ(Get(Port(), "/static/app.js/").Header("location"), "../app.js");
  EXPECT_EQ(Get(Port(), "/static/missing.js").status, 404);
  EXPECT_EQ(Get(Port(), "/static/missing.js").body, "404 page not found\n");
}

TEST(DiskFileServer, LinksThatStayInsideTheRootAreFollowed) {
  DiskTree tree;
  TestServer server(FileServer(DirectorySource(tree.root().string())));
  RawResponse response = Get(server.Port(), "/static/app-link");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kApp);
}

TEST(DiskFileServer, UnreadableFileIsForbiddenAndFifoIsNotServed) {
  DiskTree tree;
  WriteFile(tree.root() / "locked.txt", "locked");
  fs::permissions(tree.root() / "locked.txt", fs::perms::none);
  ::mkfifo((tree.root() / "pipe").c_str(), 0644);
  TestServer server(FileServer(DirectorySource(tree.root().string())));
  if (::geteuid() != 0) {
    EXPECT_EQ(Get(server.Port(), "/locked.txt").status, 403);  // root reads everything
  }
  EXPECT_EQ(Get(server.Port(), "/pipe").status, 404);
}

TEST(StripPrefix, ServesBelowThePrefixAndRefusesOtherPaths) {
  TestServer server(StripPrefix("/assets", FileServer(EmbeddedSource(EmbeddedFiles()))));
  EXPECT_EQ(Get(server.Port(), "/assets/static/app.js").body, kApp);
  EXPECT_EQ(Get(server.Port(), "/static/app.js").status, 404);
}

TEST(ContentType, ExtensionsAndSniffing) {
  EXPECT_EQ(TypeByExtension("a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension("dir.d/file"), "");
  EXPECT_EQ(DetectContentType("  <html><body>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("\x89PNG\x0D\x0A\x1A\x0A...."), "image/png");
  EXPECT_EQ(DetectContentType(std::string_view("\x01\x02", 2)), "application/octet-stream");
  EXPECT_EQ(DetectContentType("plain words"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace skyvane::http
