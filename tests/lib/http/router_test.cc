#include "lib/http/router.h"

#include <gtest/gtest.h>

#include "lib/http/client.h"
#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

using testing::RawConnection;
using testing::TestServer;

Handler Say(std::string text) {
  return [text](Request& r, ResponseWriter& w) {
    std::string vars;
    for (const auto& [name, value] : r.vars) vars += " " + name + "=" + value;
    w.Write(text + vars);
  };
}

// Records the order in which middleware runs, in a header of the answer.
Middleware Trace(std::string name) {
  return [name](Handler next) {
    return [name, next](Request& r, ResponseWriter& w) {
      w.Header().Add("X-Trace", name);
      next(r, w);
    };
  };
}

struct Answer {
  int status;
  std::string body;
  std::string content_type;
  std::string trace;
};

Answer Call(const TestServer& server, std::string method, std::string path) {
  auto response = Do({.method = std::move(method), .url = server.Url(path)});
  if (!response) return {0, response.error().Text(), {}, {}};
  std::string trace;
  for (const auto& [name, value] : response->headers) {
    if (name == "X-Trace") trace += (trace.empty() ? "" : ",") + value;
  }
  return {response->status, response->body, response->Header("Content-Type"), trace};
}

class RouterTest : public ::testing::Test {
 protected:
  Router router;
  std::unique_ptr<TestServer> server;
  void Serve() { server = std::make_unique<TestServer>(router.AsHandler()); }
};

TEST_F(RouterTest, FirstRegisteredMatchWins) {
  router.Handle("/items/special", Say("special"));
  router.Handle("/items/{id}", Say("item"));
  router.Handle("/items/special", Say("never"));
  Serve();
  EXPECT_EQ(Call(*server, "GET", "/items/special").body, "special");
  EXPECT_EQ(Call(*server, "GET", "/items/7").body, "item id=7");
}

TEST_F(RouterTest, VariablesMatchExactlyOneNonEmptySegment) {
  router.Handle("/s/{id}", Say("one"));
  router.Handle("/s/{id}/logs/{unit}", Say("two"));
  router.Handle("/files/{name:[a-z]+\\.txt}", Say("pattern"));
  Serve();
  EXPECT_EQ(Call(*server, "GET", "/s/abc").body, "one id=abc");
  EXPECT_EQ(Call(*server, "GET", "/s/a/logs/ssh.service").body, "two id=a unit=ssh.service");
  EXPECT_EQ(Call(*server, "GET", "/s/").status, 404);
  EXPECT_EQ(Call(*server, "GET", "/s/a/b").status, 404);
  EXPECT_EQ(Call(*server, "GET", "/files/notes.txt").body, "pattern name=notes.txt");
  EXPECT_EQ(Call(*server, "GET", "/files/Notes.txt").status, 404);
}

TEST_F(RouterTest, DefaultNotFoundAndMethodNotAllowed) {
  router.Handle("/thing", Say("get")).Methods({"GET"});
  router.Handle("/other", Say("post")).Methods({"POST"});
  Serve();
  Answer missing = Call(*server, "GET", "/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
  Answer wrong_method = Call(*server, "DELETE", "/thing");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, "");
}

TEST_F(RouterTest, LaterRouteWithTheRightMethodWinsOverAMethodMismatch) {
  router.Handle("/thing", Say("get")).Methods({"GET"});
  router.Handle("/thing", Say("put")).Methods("put", "POST");
  Serve();
  EXPECT_EQ(Call(*server, "PUT", "/thing").body, "put");
  EXPECT_EQ(Call(*server, "POST", "/thing").body, "put");
  EXPECT_EQ(Call(*server, "PATCH", "/thing").status, 405);
}

TEST_F(RouterTest, SubroutersInheritPrefixAndNestMiddlewareInOrder) {
  router.Use(Trace("outer1"), Trace("outer2"));
  Router& api = router.PathPrefix("/api/server/{machineId}").Subrouter();
  api.Use(Trace("inner"));
  api.Handle("/packages", Say("packages")).Methods({"GET"});
  router.Handle("/plain", Say("plain"));
  Serve();

  Answer packages = Call(*server, "GET", "/api/server/m1/packages");
  EXPECT_EQ(packages.body, "packages machineId=m1");
  EXPECT_EQ(packages.trace, "outer1,outer2,inner");
  EXPECT_EQ(Call(*server, "GET", "/plain").trace, "outer1,outer2");

  // Middleware runs only for a complete match.
  Answer unknown = Call(*server, "GET", "/api/server/m1/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.trace, "");
  Answer mismatch = Call(*server, "POST", "/api/server/m1/packages");
  EXPECT_EQ(mismatch.status, 405);
  EXPECT_EQ(mismatch.trace, "");
}

TEST_F(RouterTest, MiddlewareSeesRouteVariablesAndPassesContext) {
  Router& sub = router.PathPrefix("/s/{id}").Subrouter();
  sub.Use([](Handler next) {
    return [next](Request& r, ResponseWriter& w) {
      r.context.Set("loaded", "server " + r.Var("id"));
      next(r, w);
    };
  });
  sub.Handle("/info", [](Request& r, ResponseWriter& w) {
    const std::string* loaded = r.context.Get<std::string>("loaded");
    w.Write(loaded ? *loaded : "missing");
  });
  Serve();
  EXPECT_EQ(Call(*server, "GET", "/s/42/info").body, "server 42");
}

TEST_F(RouterTest, CustomMatcherAndPrefixHandler) {
  router.PathPrefix("/static/").Handler(Say("static"));
  router
      .MatcherFunc([](const Request& r) {
        return !r.path.starts_with("/api") && !r.path.starts_with("/static");
      })
      .Handler(Say("index"));
  Serve();
  EXPECT_EQ(Call(*server, "GET", "/static/app.js").body, "static");
  EXPECT_EQ(Call(*server, "POST", "/servers/overview").body, "index");
  EXPECT_EQ(Call(*server, "GET", "/staticfile").status, 404);
  EXPECT_EQ(Call(*server, "GET", "/apidocs").status, 404);
}

TEST_F(RouterTest, UncleanPathsRedirectToTheirCleanForm) {
  router.Handle("/a/b", Say("b"));
  Serve();
  RawConnection conn(server->Port());
  conn.Send("GET /a//x/../b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 301);
  EXPECT_EQ(response->Header("location"), "/a/b?q=1");
}

TEST_F(RouterTest, CustomNotFoundHandler) {
  router.SetNotFoundHandler([](Request&, ResponseWriter& w) {
    w.WriteHeader(StatusNotFound);
    w.Write("custom");
  });
  Serve();
  EXPECT_EQ(Call(*server, "GET", "/x").body, "custom");
}

TEST_F(RouterTest, BodyLimitIsTheInnermostRouteOrRouterThatSetsOne) {
  EXPECT_EQ(router.BodyLimit(Request{.method = "POST", .path = "/x"}), std::nullopt);
  router.MaxBodyBytes(100);
  Router& enrol = router.PathPrefix("/enrol").Subrouter();
  enrol.MaxBodyBytes(10);
  enrol.Handle("/big", Say("big")).MaxBodyBytes(50);
  enrol.Handle("/small", Say("small")).Methods("POST");
  router.PathPrefix("/files").MaxBodyBytes(1000).Subrouter().Handle("/{name}", Say("file"));
  // A route whose sub-router matched but whose own later matcher fails leaves no limit behind.
  Route& guarded = router.PathPrefix("/guarded");
  Router& guarded_sub = guarded.Subrouter();
  guarded_sub.MaxBodyBytes(5);
  guarded_sub.Handle("/a", Say("a"));
  guarded.MatcherFunc([](const Request& r) { return r.Header("X-Pass") == "1"; });
  router.PathPrefix("/guarded").Handler(Say("fallback"));
  router.Handle("/plain", Say("plain"));

  struct Case {
    const char* path;
    bool pass;
    std::size_t limit;
  };
  const Case cases[] = {
      {"/enrol/small", false, 10}, {"/enrol/big", false, 50},  {"/enrol/unknown", false, 100},
      {"/files/a", false, 1000},   {"/plain", false, 100},     {"/nothing", false, 100},
      {"/guarded/a", true, 5},     {"/guarded/a", false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request{.method = "POST", .path = c.path};
    if (c.pass) request.headers.Add("X-Pass", "1");
    EXPECT_EQ(router.BodyLimit(request), c.limit);
  }
}

}  // namespace
}  // namespace skyvane::http
