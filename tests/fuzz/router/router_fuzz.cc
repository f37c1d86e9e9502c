// Feeds arbitrary request lines to the router with the server's route table: the first line is
// the method, the rest the request target. The router must answer every request (a route, a
// redirect to the clean path, 404 or 405), give one body limit for it, and hand the handlers only
// well-formed route variables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/conn_writer.h"
#include "lib/http/request.h"
#include "lib/http/router.h"
#include "lib/http/status.h"
#include "lib/http/target.h"
#include "tests/fuzz/router/route_table.h"

namespace {

using namespace skyvane;

const http::Router& table() {
  static const http::Router* router = [] {
    auto* r = new http::Router();
    fuzz::SetupRouteTable(*r);
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  http::Request request;
  request.method = std::string(input.substr(0, newline));
  request.target = std::string(input.substr(newline + 1));
  // The server refuses a target that does not parse before routing it.
  if (!http::ParseTarget(request.target, request)) return 0;

  const http::Router& router = table();
  const std::optional<std::size_t> limit = router.BodyLimit(request);
  if (!limit || *limit == 0) __builtin_trap();  // the top router sets one for every request

  http::ConnWriter writer([](std::string_view) { return true; },
                          {.head_request = request.method == "HEAD"});
  router.ServeHTTP(request, writer);
  if (writer.Status() == 0) writer.WriteHeader(http::StatusOK);
  (void)writer.Finish();
  return 0;
}
