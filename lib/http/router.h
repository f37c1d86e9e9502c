#pragma once

// A request router with the matching rules the console, the app and the satellites rely on:
//
//   - routes are tried in registration order and the first that matches wins;
//   - a path template holds literal text and variables "{name}" (one non-empty segment) or
//     "{name:regex}"; Path matches the whole path, PathPrefix its beginning;
//   - a route whose other matchers accept the request but whose Methods do not is remembered:
//     when no route matches completely the answer is 405 with an empty body, otherwise 404
//     "404 page not found";
//   - a Subrouter inherits its route's path prefix and has its own middleware list; middleware
//     runs only for a complete match, the first added outermost, the parent's around the child's;
//   - a path that is not in canonical form ("//", ".", "..") is redirected (301) to its cleaned
//     form, unless SkipClean(true).
//
// Body limits: MaxBodyBytes on a route or a router sets the body limit of the requests it
// serves; the innermost one wins (a route's over its router's, a sub-router's over its parent
// route's), and the top router's covers requests that match no route. The server reads a body
// before the handler runs, so it asks for the limit first: pass AsBodyLimit() as the server's
// body_limit. The server's own max_body_bytes stays the ceiling.
//
// Routers are built once at start and then only read, so serving needs no locking.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/http/response_writer.h"

namespace skyvane::http {

class Router;

// The state of one matching pass.
struct RouteMatch {
  enum class Err { None, MethodMismatch, NotFound };
  http::Handler handler;
  RouteVars vars;
  Err err = Err::None;
  std::optional<std::size_t> max_body_bytes;  // of the innermost route or router that set one
  bool wrap_middleware = true;                // false when only the body limit is wanted
};

using Matcher = std::function<bool(const Request&)>;

class Route {
 public:
  explicit Route(std::string inherited_template);
  ~Route();
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  Route& Path(std::string_view path_template);
  Route& PathPrefix(std::string_view path_template);
  Route& Methods(std::initializer_list<std::string_view> methods);
  Route& Methods(const std::vector<std::string>& methods);
  // Methods("GET", "POST"): the route matches only these methods; others answer 405.
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::is_convertible_v<S, std::string_view> && ...)) Route& Methods(S&&... methods) {
    return Methods({std::string_view(methods)...});
  }
  Route& MatcherFunc(Matcher matcher);
  Route& Handler(http::Handler handler);
  // A router for the requests this route accepts; its paths continue this route's template.
  Router& Subrouter();
  // The body limit of the requests this route serves, unless a sub-router's route sets its own.
  Route& MaxBodyBytes(std::size_t limit);

  // Used by Router: tries this route, remembering a method mismatch for the 405 answer.
  bool Match(const Request& request, RouteMatch& match) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Router {
 public:
  Router();
  explicit Router(std::string inherited_template);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Route& NewRoute();
  Route& Handle(std::string_view path_template, http::Handler handler);
  Route& Path(std::string_view path_template);
  Route& PathPrefix(std::string_view path_template);
  Route& Methods(std::initializer_list<std::string_view> methods);
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::is_convertible_v<S, std::string_view> && ...)) Route& Methods(S&&... methods) {
    return Methods({std::string_view(methods)...});
  }
  Route& MatcherFunc(Matcher matcher);

  void Use(Middleware middleware);
  template <class... M>
  requires(sizeof...(M) > 1) void Use(M&&... middleware) {
    (Use(Middleware(std::forward<M>(middleware))), ...);
  }

  // Replace the defaults (404 text, 405 empty body). Only the top router consults them.
  void SetNotFoundHandler(http::Handler handler);
  void SetMethodNotAllowedHandler(http::Handler handler);
  void SkipClean(bool skip);
  // The body limit of the requests this router serves, unless a route inside sets its own.
  void MaxBodyBytes(std::size_t limit);

  void ServeHTTP(Request& request, ResponseWriter& writer) const;
  // A handler that serves through this router, which must outlive it.
  http::Handler AsHandler() const;
  // The body limit for a request, found by matching its head as ServeHTTP will; nullopt when
  // neither the route that would serve it nor a router around it sets one.
  std::optional<std::size_t> BodyLimit(const Request& request) const;
  // BodyLimit as the server's body_limit; this router must outlive it.
  BodyLimitFunc AsBodyLimit() const;

  // Used by Route for sub-routers.
  bool Match(const Request& request, RouteMatch& match) const;

 private:
  std::string inherited_template_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<Middleware> middleware_;
  http::Handler not_found_;
  http::Handler method_not_allowed_;
  bool skip_clean_ = false;
  std::optional<std::size_t> max_body_bytes_;
};

// The route variables of a request, like mux.Vars.
inline const RouteVars& Vars(const Request& request) { return request.vars; }

}  // namespace skyvane::http
