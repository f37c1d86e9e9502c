#include "lib/http/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/http/client.h"
#include "lib/http/event_stream.h"
#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

using testing::RawConnection;
using testing::TestServer;
using namespace std::chrono_literals;

void Echo(Request& r, ResponseWriter& w) {
  w.Write(r.method + " " + r.path + " q=" + r.Query("q") + " body=" + r.body);
}

TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server(Echo);
  RawConnection conn(server.Port());
  conn.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two?q=a+b%21 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto first = conn.Read();
  auto second = conn.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "GET /one q= body=");
  EXPECT_EQ(second->body, "GET /two q=a b! body=");
  EXPECT_EQ(first->Header("content-length"), "17");
  EXPECT_EQ(first->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(first->Header("date").empty());
}

TEST(Server, RequestCarriesDecodedPathRawPathHeadersAndPeer) {
  std::promise<Request> seen;
  TestServer server([&](Request& r, ResponseWriter& w) {
    seen.set_value(r);
    w.WriteHeader(StatusNoContent);
  });
  RawConnection conn(server.Port());
  conn.Send(
      "POST /a%20b/c%2Fd?x=1&x=2 HTTP/1.1\r\nHost: x\r\nX-Token: t\r\n"
      "Content-Length: 5\r\n\r\nhello");
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 204);
  Request r = seen.get_future().get();
  EXPECT_EQ(r.path, "/a b/c/d");
  EXPECT_EQ(r.raw_path, "/a%20b/c%2Fd");
  EXPECT_EQ(r.query.Values("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r.Header("x-token"), "t");
  EXPECT_EQ(r.body, "hello");
  EXPECT_TRUE(r.remote_address.starts_with("127.0.0.1:"));
}

TEST(Server, ContentTypeIsSniffedOnlyWhenTheHandlerSetsNone) {
  TestServer server([](Request& r, ResponseWriter& w) {
    if (r.path == "/json") w.Header().Set("Content-Type", "application/json");
    w.Write(r.path == "/html" ? "<!DOCTYPE html><p>x</p>" : "{}");
  });
  auto html = Do({.url = server.Url("/html")});
  auto json = Do({.url = server.Url("/json")});
  ASSERT_TRUE(html && json);
  EXPECT_EQ(html->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(json->Header("Content-Type"), "application/json");
}

TEST(Server, HeadAnswersLengthWithoutBody) {
  TestServer server([](Request&, ResponseWriter& w) { w.Write("twelve bytes"); });
  RawConnection conn(server.Port());
  conn.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = conn.Read(/*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("content-length"), "12");
  auto get = conn.Read();  // would be garbled if the HEAD answer had carried a body
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "twelve bytes");
}

TEST(Server, FlushSwitchesToChunkedAndPushesEachPart) {
  std::promise<void> first_seen;
  auto first_seen_future = first_seen.get_future();
  TestServer server([&](Request&, ResponseWriter& w) {
    w.Write("first");
    w.Flush();
    first_seen_future.wait();  // the client must see part one while the handler still runs
    w.Write("second");
  });
  RawConnection conn(server.Port());
  conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(conn.ReadUntil("first"));
  first_seen.set_value();
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->chunked);
  EXPECT_EQ(response->body, "firstsecond");
}

TEST(Server, ChunkedAnswerIsReadWhole) {
  TestServer server([](Request&, ResponseWriter& w) {
    w.Write("a");
    w.Flush();
    w.Write("b");
    w.Flush();
    w.Write("c");
  });
  auto response = Do({.url = server.Url("/")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "abc");
  EXPECT_EQ(response->Header("Transfer-Encoding"), "chunked");
}

TEST(Server, LargeAnswersArriveWholeWithOrWithoutADeclaredLength) {
  const std::string big(3 * 1024 * 1024 + 7, 'z');
  TestServer server([&](Request& r, ResponseWriter& w) {
    if (r.path == "/declared") w.Header().Set("Content-Length", std::to_string(big.size()));
    for (std::size_t at = 0; at < big.size(); at += 10000)
      w.Write(std::string_view(big).substr(at, 10000));
  });
  for (const char* path : {"/declared", "/undeclared"}) {
    SCOPED_TRACE(path);
    RawConnection conn(server.Port());
    conn.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body.size(), big.size());
    EXPECT_EQ(response->body, big);
  }
}

TEST(Server, EventStreamWritesDataLinesWithItsHeaders) {
  TestServer server([](Request&, ResponseWriter& w) {
    EventStream stream(w);
    stream.Send(R"({"a":1})");
    stream.Send("two\nlines");
  });
  auto response = Do({.url = server.Url("/")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(response->Header("Cache-Control"), "no-cache");
  EXPECT_EQ(response->Header("Connection"), "keep-alive");
  EXPECT_EQ(response->body, "data: {\"a\":1}\n\ndata: two\ndata: lines\n\n");
}

// The browser breaks lines at CR, LF and CRLF alike; a lone CR must not smuggle in a field.
TEST(Server, EventStreamGivesEveryKindOfLineBreakItsOwnDataLine) {
  const struct {
    std::string data, event;
  } cases[] = {
      {"x\revent: y", "data: x\ndata: event: y\n\n"},
      {"a\r\nb\nc\rd", "data: a\ndata: b\ndata: c\ndata: d\n\n"},
      {"\r\r\n", "data: \ndata: \ndata: \n\n"},
      {"end\r", "data: end\ndata: \n\n"},
      {"", "data: \n\n"},
  };
  for (const auto& c : cases) {
    TestServer server([&](Request&, ResponseWriter& w) { EventStream(w).Send(c.data); });
    auto response = Do({.url = server.Url("/")});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, c.event) << c.data;
  }
}

TEST(Server, StopTokenFiresWhenTheClientDisconnects) {
  std::promise<void> started;
  std::promise<void> stopped;
  TestServer server([&](Request& r, ResponseWriter& w) {
    std::mutex mu;
    std::condition_variable_any cv;
    started.set_value();
    std::unique_lock lock(mu);
    cv.wait(lock, r.stop, [] { return false; });
    stopped.set_value();
    w.Write("late");
  });
  RawConnection conn(server.Port());
  conn.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  started.get_future().wait();
  conn.Close();
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Server, MalformedRequestsAre400AndTheServerGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage request line", "NOT A REQUEST\r\n\r\n"},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"target without slash", "GET a HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad percent escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nbroken\r\n\r\n"},
      {"missing host", "GET / HTTP/1.1\r\n\r\n"},
      {"oversized headers",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n"},
      {"conflicting lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
       "Content-Length: 4\r\n\r\nabcd"},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"bad chunk size",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "zz\r\nabc\r\n0\r\n\r\n"},
      {"negative length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"},
  };
  TestServer server(Echo, {.max_header_bytes = 4096});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.Port());
    conn.Send(c.bytes);
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(conn.WaitClosed());
  }
  auto after = Do({.url = server.Url("/still")});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "GET /still q= body=");
}

TEST(Server, BodyOverTheLimitIs413) {
  TestServer server(Echo, {.max_body_bytes = 10});
  for (std::string body_framing :
       {"Content-Length: 11\r\n\r\n01234567890",
        "Transfer-Encoding: chunked\r\n\r\nb\r\n01234567890\r\n0\r\n\r\n"}) {
    RawConnection conn(server.Port());
    conn.Send("POST / HTTP/1.1\r\nHost: x\r\n" + body_framing);
    auto response = conn.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
  }
  auto within = Do({.method = "POST", .url = server.Url("/"), .body = "0123456789"});
  ASSERT_TRUE(within);
  EXPECT_EQ(within->body, "POST / q= body=0123456789");
}

TEST(Server, ExpectContinueIsAnsweredBeforeTheBody) {
  TestServer server(Echo);
  RawConnection conn(server.Port());
  conn.Send("PUT /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  auto interim = conn.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  conn.Send("ok");
  auto response = conn.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "PUT /x q= body=ok");
}

TEST(Server, IdleConnectionsAreClosedButSlowHandlersAreNot) {
  TestServer server(
      [](Request&, ResponseWriter& w) {
        std::this_thread::sleep_for(400ms);  // longer than the idle timeout
        w.Write("done");
      },
      {.idle_timeout = 150ms});
  RawConnection silent(server.Port());
  EXPECT_TRUE(silent.WaitClosed());

  RawConnection partial(server.Port());
  partial.Send("GET / HTTP/1.1\r\nHo");
  EXPECT_TRUE(partial.WaitClosed());

  RawConnection slow(server.Port());
  slow.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto response = slow.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "done");
}

TEST(Server, HandlerThatThrowsGets500) {
  TestServer server([](Request& r, ResponseWriter& w) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.Write("fine");
  });
  RawConnection conn(server.Port());
  conn.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\nGET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  auto failed = conn.Read();
  auto next = conn.Read();
  ASSERT_TRUE(failed && next);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(next->body, "fine");
}

TEST(Server, Http10ClientsGetCloseUnlessTheyAskForKeepAlive) {
  TestServer server([](Request&, ResponseWriter& w) { w.Write("x"); });
  RawConnection plain(server.Port());
  plain.Send("GET / HTTP/1.0\r\n\r\n");
  auto response = plain.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Header("connection"), "close");
  EXPECT_TRUE(plain.WaitClosed());

  RawConnection keep(server.Port());
  keep.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  response = keep.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Header("connection"), "keep-alive");
}

TEST(Server, ListenFailsOnAnAddressInUse) {
  TestServer first([](Request&, ResponseWriter&) {});
  Server second({.address = "127.0.0.1:" + std::to_string(first.Port())}, nullptr);
  EXPECT_FALSE(second.Listen());
}

}  // namespace
}  // namespace skyvane::http
