// Request counts over a real server: the group a request lands in and the status class it is
// counted under, whatever way its handler ended.

#include "lib/metrics/http_requests.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/http/client.h"
#include "lib/http/server.h"

namespace skyvane::metrics {
namespace {

using namespace std::chrono_literals;

TEST(HttpRequestsTest, CountsEachRequestByGroupAndStatusClass) {
  Registry registry;
  HttpRequests requests(registry, "t", {"api", "other"}, [](const http::Request& r) {
    return r.path.starts_with("/api/") ? std::size_t{0} : std::size_t{1};
  });
  http::Handler handler = [](http::Request& r, http::ResponseWriter& w) {
    if (r.path == "/api/missing") return http::Error(w, "not here", 404);
    if (r.path == "/api/throws") throw std::runtime_error("handler fault");
    if (r.path == "/api/silent") return;
    w.Write("ok");
  };
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  http::Server server(options, requests.Wrap(handler));
  ASSERT_TRUE(server.Start());

  for (const char* path : {"/api/ok", "/api/missing", "/api/throws", "/api/silent",
                           "/somewhere/made/up/1", "/somewhere/made/up/2"}) {
    http::ClientRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + path;
    request.timeout = 20s;
    ASSERT_TRUE(http::Do(request)) << path;
  }
  server.Stop();

  const std::string text = registry.Render();
  for (const char* line : {
           "t_http_requests_total{group=\"api\",status=\"2xx\"} 2\n",
           "t_http_requests_total{group=\"api\",status=\"4xx\"} 1\n",
           "t_http_requests_total{group=\"api\",status=\"5xx\"} 1\n",
           "t_http_requests_total{group=\"other\",status=\"2xx\"} 2\n",
           "t_http_request_duration_seconds_count{group=\"api\"} 4\n",
           "t_http_request_duration_seconds_count{group=\"other\"} 2\n",
           "t_http_requests_in_flight{group=\"api\"} 0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  // No path reaches a label.
  EXPECT_EQ(text.find("made"), std::string::npos);
}

}  // namespace
}  // namespace skyvane::metrics
