/*
 * Matches requests against routes built once at start. Each Route holds an ordered list of
 * matchers (path template, method set, custom predicate, sub-router), and a Router tries its
 * routes in order. One RouteMatch is shared through nested sub-routers and carries the handler,
 * variables, error and body limit. A method failure is remembered instead of ending a route, which
 * is how a 405 is told from a 404. ServeHTTP cleans the path, matches, then falls back to 405 or
 * 404 handlers; BodyLimit runs the same matching without middleware to pick a body limit before
 * the body is read.
 */
#include "lib/http/router.h"

#include <algorithm>
#include <cctype>

#include "lib/http/path_template.h"
#include "lib/http/url_path.h"

namespace skyvane::http {

namespace {

using Err = RouteMatch::Err;

// The default 405 answer, with an empty body, used when no method-not-allowed handler is set.
void methodNotAllowed(Request&, ResponseWriter& w) { w.WriteHeader(StatusMethodNotAllowed); }

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// One matcher of a route, tried in the order they were added.
struct RouteMatcher {
  // Kind selects which of the fields below the matcher uses; the others stay empty.
  enum class Kind { Path, Method, Custom, Sub };
  Kind kind;
  std::optional<PathTemplate> path;  // nullopt for a template that did not parse: never matches
  bool prefix = false;
  std::vector<std::string> methods;
  Matcher custom;
  // Not owned here: Route::Impl::sub owns the router this points to.
  Router* sub = nullptr;

  static RouteMatcher ForPath(std::optional<PathTemplate> path, bool prefix) {
    RouteMatcher m(Kind::Path);
    m.path = std::move(path);
    m.prefix = prefix;
    return m;
  }
  static RouteMatcher ForMethods(std::vector<std::string> methods) {
    RouteMatcher m(Kind::Method);
    m.methods = std::move(methods);
    return m;
  }
  static RouteMatcher ForCustom(Matcher custom) {
    RouteMatcher m(Kind::Custom);
    m.custom = std::move(custom);
    return m;
  }
  static RouteMatcher ForSub(Router* sub) {
    RouteMatcher m(Kind::Sub);
    m.sub = sub;
    return m;
  }

 private:
  // Private, so every matcher is made through one of the factories above.
  explicit RouteMatcher(Kind k) : kind(k) {}
};

struct Route::Impl {
  // The template of the route this route's router hangs under, prepended to each path given here.
  std::string inherited_template;
  std::string path_template;  // the full template of this route's last Path/PathPrefix
  std::vector<RouteMatcher> matchers;
  std::unique_ptr<Router> sub;
  http::Handler handler;
  std::optional<std::size_t> max_body_bytes;

  Route& addPath(Route& self, std::string_view text, bool prefix) {
    // For example, inherited "/api" and "/users/{id}" give "/api/users/{id}". A later Path
    // replaces path_template, but the earlier matcher stays in the list.
    path_template = inherited_template + std::string(text);
    auto parsed = PathTemplate::Parse(path_template);
    std::optional<PathTemplate> path;
    // A template that fails to parse adds a matcher that never matches, rather than reporting an
    // error.
    if (parsed) path = std::move(*parsed);
    matchers.push_back(RouteMatcher::ForPath(std::move(path), prefix));
    return self;
  }

  bool matchOne(const RouteMatcher& m, const Request& request, RouteMatch& match,
                RouteVars& vars) const {
    switch (m.kind) {
      case RouteMatcher::Kind::Path:
        // Variables go into the route-local map and reach the match only if every matcher
        // succeeds.
        return m.path && m.path->Match(request.path, m.prefix, vars);
      case RouteMatcher::Kind::Method:
        return std::ranges::find(m.methods, request.method) != m.methods.end();
      case RouteMatcher::Kind::Custom:
        return m.custom(request);
      case RouteMatcher::Kind::Sub:
        // A sub-router writes its handler, variables, error and limit straight into the shared
        // match.
        return m.sub->Match(request, match);
    }
    return false;
  }
};

Route::Route(std::string inherited_template) : impl_(std::make_unique<Impl>()) {
  impl_->inherited_template = std::move(inherited_template);
}

Route::~Route() = default;

Route& Route::Path(std::string_view path_template) {
  return impl_->addPath(*this, path_template, false);
}

Route& Route::PathPrefix(std::string_view path_template) {
  return impl_->addPath(*this, path_template, true);
}

Route& Route::Methods(std::initializer_list<std::string_view> methods) {
  std::vector<std::string> upper_methods;
  for (auto method : methods) upper_methods.push_back(upper(method));
  impl_->matchers.push_back(RouteMatcher::ForMethods(std::move(upper_methods)));
  return *this;
}

Route& Route::Methods(const std::vector<std::string>& methods) {
  std::vector<std::string> upper_methods;
  for (const auto& method : methods) upper_methods.push_back(upper(method));
  impl_->matchers.push_back(RouteMatcher::ForMethods(std::move(upper_methods)));
  return *this;
}

Route& Route::MatcherFunc(Matcher matcher) {
  impl_->matchers.push_back(RouteMatcher::ForCustom(std::move(matcher)));
  return *this;
}

Route& Route::Handler(http::Handler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

Router& Route::Subrouter() {
  std::string base =
      impl_->path_template.empty() ? impl_->inherited_template : impl_->path_template;
  impl_->sub = std::make_unique<Router>(std::move(base));
  impl_->matchers.push_back(RouteMatcher::ForSub(impl_->sub.get()));
  return *impl_->sub;
}

Route& Route::MaxBodyBytes(std::size_t limit) {
  impl_->max_body_bytes = limit;
  return *this;
}

// Route matching: a failed method check is remembered and matching goes
// on; any other failed matcher ends this route.
bool Route::Match(const Request& request, RouteMatch& match) const {
  Err method_err = Err::None;
  RouteVars vars;
  // A sub-router may have set its route's limit before a later matcher of this route failed.
  const auto limit_before = match.max_body_bytes;
  for (const auto& m : impl_->matchers) {
    if (!impl_->matchOne(m, request, match, vars)) {
      if (m.kind == RouteMatcher::Kind::Method) {
        // For example, Path("/x").Methods("POST") with GET /x: the path matches, the method fails,
        // the loop goes on, and the route ends with MethodMismatch.
        method_err = Err::MethodMismatch;
        continue;
      }
      // A sub-router's "not found" must not keep later routes from running their middleware.
      if (match.err == Err::NotFound) match.err = Err::None;
      // Undoes any limit a sub-router set during this failed attempt.
      match.max_body_bytes = limit_before;
      return false;
    }
    // A route that shares the path with another one but fails elsewhere is a plain "not found".
    if (match.err == Err::MethodMismatch) match.err = Err::None;
  }
  if (method_err != Err::None) {
    match.err = method_err;
    match.max_body_bytes = limit_before;
    return false;
  }
  // The route's own limit applies only when no sub-route inside set one, so the innermost wins.
  if (!match.max_body_bytes) match.max_body_bytes = impl_->max_body_bytes;
  // MethodMismatch can still be set here only if this route has no matchers to clear it; such a
  // route with a handler serves the request instead.
  if (match.err == Err::MethodMismatch && impl_->handler) {
    match.err = Err::None;
    match.handler = impl_->handler;
  }
  // A handler chosen by a sub-router takes precedence over this route's own.
  if (!match.handler) match.handler = impl_->handler;
  // Variables of this route override earlier ones of the same name.
  for (auto& [name, value] : vars) match.vars.insert_or_assign(name, std::move(value));
  return true;
}

Router::Router() = default;

Router::Router(std::string inherited_template)
    : inherited_template_(std::move(inherited_template)) {}

Router::~Router() = default;

Route& Router::NewRoute() {
  routes_.push_back(std::make_unique<Route>(inherited_template_));
  return *routes_.back();
}

Route& Router::Handle(std::string_view path_template, http::Handler handler) {
  return NewRoute().Path(path_template).Handler(std::move(handler));
}

Route& Router::Path(std::string_view path_template) { return NewRoute().Path(path_template); }

Route& Router::PathPrefix(std::string_view path_template) {
  return NewRoute().PathPrefix(path_template);
}

Route& Router::Methods(std::initializer_list<std::string_view> methods) {
  return NewRoute().Methods(methods);
}

Route& Router::MatcherFunc(Matcher matcher) { return NewRoute().MatcherFunc(std::move(matcher)); }

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::SetNotFoundHandler(http::Handler handler) { not_found_ = std::move(handler); }

void Router::SetMethodNotAllowedHandler(http::Handler handler) {
  method_not_allowed_ = std::move(handler);
}

void Router::SkipClean(bool skip) { skip_clean_ = skip; }

void Router::MaxBodyBytes(std::size_t limit) { max_body_bytes_ = limit; }

bool Router::Match(const Request& request, RouteMatch& match) const {
  // The first route that matches wins, and later routes are not tried.
  for (const auto& route : routes_) {
    if (route->Match(request, match)) {
      // The router's limit applies only when no route inside it set one.
      if (!match.max_body_bytes) match.max_body_bytes = max_body_bytes_;
      // Middleware wraps only a complete match. Iterating in reverse makes the first added
      // outermost: Use(A), Use(B) gives A(B(h)). A sub-router wraps inside its parent's route
      // match, so the parent's middleware ends up around the child's.
      if (match.err == Err::None && match.wrap_middleware) {
        for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
          match.handler = (*it)(std::move(match.handler));
        }
      }
      return true;
    }
  }
  // After every route failed, a remembered method mismatch picks the 405 handler when one is set;
  // otherwise err stays for the caller.
  if (match.err == Err::MethodMismatch) {
    if (!method_not_allowed_) return false;
    match.handler = method_not_allowed_;
    return true;
  }
  // NotFound is set even when returning false, so an enclosing Route::Match can clear it.
  match.err = Err::NotFound;
  if (!not_found_) return false;
  match.handler = not_found_;
  return true;
}

void Router::ServeHTTP(Request& request, ResponseWriter& writer) const {
  if (!skip_clean_) {
    // For example, "/a//b?x=1" is redirected with 301 to "/a/b?x=1"; the query passes unchanged.
    std::string clean = CleanPath(request.path);
    if (clean != request.path) {
      std::string location = PathEscape(clean);
      if (!request.raw_query.empty()) location += "?" + request.raw_query;
      writer.Header().Set("Location", location);
      writer.WriteHeader(StatusMovedPermanently);
      return;
    }
  }
  RouteMatch match;
  http::Handler handler;
  if (Match(request, match)) {
    handler = std::move(match.handler);
    request.vars = std::move(match.vars);
  }
  // Fallback order: matched handler, then the default 405, then the 404 text.
  if (!handler && match.err == Err::MethodMismatch) handler = methodNotAllowed;
  if (!handler) handler = NotFound;
  handler(request, writer);
}

http::Handler Router::AsHandler() const {
  // Captures this without ownership, so the router must outlive the handler.
  return [this](Request& request, ResponseWriter& writer) { ServeHTTP(request, writer); };
}

std::optional<std::size_t> Router::BodyLimit(const Request& request) const {
  RouteMatch match;
  // Skips middleware wrapping, so finding a limit never calls the middleware factories.
  match.wrap_middleware = false;
  // Only a complete match yields a route's limit; a 405 or 404 outcome gets the router's own.
  if (Match(request, match) && match.err == Err::None && match.max_body_bytes) {
    return match.max_body_bytes;
  }
  return max_body_bytes_;
}

BodyLimitFunc Router::AsBodyLimit() const {
  return [this](const Request& request) { return BodyLimit(request); };
}

}  // namespace skyvane::http
