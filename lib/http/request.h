#pragma once

// One incoming request as handlers see it. Free of Beast so that handler files compile fast.

#include <any>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/headers.h"

namespace skyvane::http {

// Query parameters in the order they appear; a name may repeat.
class QueryValues {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Parses "a=1&b=2" with percent and '+' decoding; pairs with a broken escape are skipped.
  static QueryValues Parse(std::string_view raw_query);

  // First value of that name, empty when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

using RouteVars = std::map<std::string, std::string, std::less<>>;

// Values that middleware hands on to the handlers after it, by key.
class RequestContext {
 public:
  template <class T>
  void Set(std::string key, T value) {
    values_.insert_or_assign(std::move(key), std::any(std::move(value)));
  }

  // The value stored under key when it has type T, nullptr otherwise.
  template <class T>
  const T* Get(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  template <class T>
  T* GetMutable(std::string_view key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

struct Request {
  std::string method;     // "GET"
  std::string target;     // as on the request line: "/a%20b?x=1"
  std::string path;       // percent-decoded path: "/a b"
  std::string raw_path;   // path as sent: "/a%20b"
  std::string raw_query;  // "x=1"
  QueryValues query;
  Headers headers;
  std::string body;
  std::string remote_address;  // "ip:port" of the peer
  int version = 11;            // 10 for HTTP/1.0, 11 for HTTP/1.1
  RouteVars vars;              // filled by the router
  std::stop_token stop;        // fires when the client goes away
  RequestContext context;

  // Route variable of that name, empty when absent.
  std::string Var(std::string_view name) const;
  std::string Query(std::string_view name) const { return query.Get(name); }
  std::string Header(std::string_view name) const { return headers.Get(name); }
};

}  // namespace skyvane::http
