#include "lib/pg/conninfo.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

#include "lib/text/duration.h"

namespace skyvane::pg {
namespace {

constexpr std::string_view PoolPrefix = "pool_";

struct Stripped {
  std::string rest;  // the string without the pool parameters
  std::vector<std::pair<std::string, std::string>> pool;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool isUrl(std::string_view s) {
  return s.starts_with("postgresql://") || s.starts_with("postgres://");
}

Stripped stripUrl(std::string_view url) {
  Stripped out;
  const auto q = url.find('?');
  if (q == std::string_view::npos) {
    out.rest = url;
    return out;
  }
  out.rest = url.substr(0, q);
  std::string kept;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = item.find('=');
    const std::string key = percentDecode(item.substr(0, eq));
    if (key.starts_with(PoolPrefix)) {
      out.pool.emplace_back(key,
                            eq == std::string_view::npos ? "" : percentDecode(item.substr(eq + 1)));
    } else if (!item.empty()) {
      kept += kept.empty() ? "" : "&";
      kept += item;
    }
  }
  if (!kept.empty()) out.rest += "?" + kept;
  return out;
}

// Key/value form: key = value pairs separated by spaces; values may be single-quoted with
// backslash escapes.
Result<Stripped> stripKeyValue(std::string_view s) {
  Stripped out;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  while (true) {
    skipSpace();
    if (i >= s.size()) break;
    const size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::string key(s.substr(keyStart, i - keyStart));
    skipSpace();
    if (i >= s.size() || s[i] != '=') return Fail(fmt::format("missing \"=\" after \"{}\"", key));
    ++i;
    skipSpace();
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      for (; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          value.push_back(s[++i]);
        } else if (s[i] == '\'') {
          closed = true;
          ++i;
          break;
        } else {
          value.push_back(s[i]);
        }
      }
      if (!closed) return Fail("unterminated quoted string in connection string");
    } else {
      for (; i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value.push_back(s[i]);
      }
    }
    if (key.starts_with(PoolPrefix)) {
      out.pool.emplace_back(key, value);
      continue;
    }
    std::string quoted;
    for (char c : value) {
      if (c == '\'' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    out.rest += fmt::format("{}{}='{}'", out.rest.empty() ? "" : " ", key, quoted);
  }
  return out;
}

Result<int> parseCount(std::string_view key, std::string_view text, int min) {
  int v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min) {
    return Fail(fmt::format("invalid {}: \"{}\"", key, text));
  }
  return v;
}

Status applyPoolParam(PoolConfig& cfg, const std::string& key, const std::string& value) {
  auto duration = [&](std::chrono::milliseconds& into) -> Status {
    auto d = ParseDuration(value);
    if (!d) return Fail(fmt::format("invalid {}", key), d.error());
    into = *d;
    return {};
  };
  if (key == "pool_max_conns") {
    auto n = parseCount(key, value, 1);
    if (!n) return std::unexpected(n.error());
    cfg.maxConns = *n;
  } else if (key == "pool_min_conns") {
    auto n = parseCount(key, value, 0);
    if (!n) return std::unexpected(n.error());
    cfg.minConns = *n;
  } else if (key == "pool_max_conn_lifetime") {
    return duration(cfg.maxConnLifetime);
  } else if (key == "pool_max_conn_idle_time") {
    return duration(cfg.maxConnIdleTime);
  } else if (key == "pool_health_check_period") {
    return duration(cfg.healthCheckPeriod);
  } else {
    return Fail(fmt::format("unknown pool parameter \"{}\"", key));
  }
  return {};
}

// libpq's own parser validates the rest and resolves the URL form into keywords.
Result<ConnParams> libpqParams(const std::string& rest) {
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(
      PQconninfoParse(rest.c_str(), &err), &PQconninfoFree);
  if (!opts) {
    std::string msg = err ? err : "out of memory";
    PQfreemem(err);
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return Fail("invalid connection string", Error(msg));
  }
  ConnParams params;
  for (auto* o = opts.get(); o->keyword; ++o) {
    if (o->val) params.emplace_back(o->keyword, o->val);
  }
  return params;
}

void setDefault(ConnParams& params, const std::string& key, const std::string& value) {
  const bool present = std::ranges::any_of(params, [&](const auto& kv) { return kv.first == key; });
  if (!present) params.emplace_back(key, value);
}

// Results are decoded from text, so the date output must be ISO whatever the server says.
void forceIsoDates(ConnParams& params) {
  for (auto& [key, value] : params) {
    if (key == "options") {
      value += " -c datestyle=ISO";
      return;
    }
  }
  params.emplace_back("options", "-c datestyle=ISO");
}

}  // namespace

ConnParams WithSessionLimits(ConnParams params, const PoolLimits& limits) {
  const std::string set = fmt::format(
      "-c statement_timeout={} -c lock_timeout={} -c idle_in_transaction_session_timeout={}",
      limits.statementTimeout.count(), limits.lockTimeout.count(),
      limits.idleInTransactionTimeout.count());
  for (auto& [key, value] : params) {
    if (key == "options") {
      value = set + " " + value;
      return params;
    }
  }
  params.emplace_back("options", set);
  return params;
}

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  return text::ParseDuration(text);
}

Result<ConnString> ParseConnString(std::string_view connString) {
  Result<Stripped> stripped =
      isUrl(connString) ? Result<Stripped>(stripUrl(connString)) : stripKeyValue(connString);
  if (!stripped) return Fail("invalid connection string", stripped.error());

  ConnString out;
  out.pool.maxConns = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  for (const auto& [key, value] : stripped->pool) {
    if (auto st = applyPoolParam(out.pool, key, value); !st) {
      return Fail("invalid connection string", st.error());
    }
  }
  if (out.pool.minConns > out.pool.maxConns) {
    return Fail("invalid connection string: pool_min_conns exceeds pool_max_conns");
  }
  auto params = libpqParams(stripped->rest);
  if (!params) return std::unexpected(params.error());
  out.params = std::move(*params);
  setDefault(out.params, "connect_timeout", std::to_string(DefaultConnectTimeoutSeconds));
  // A peer that vanishes without closing is noticed within about a minute.
  setDefault(out.params, "keepalives", "1");
  setDefault(out.params, "keepalives_idle", "30");
  setDefault(out.params, "keepalives_interval", "10");
  setDefault(out.params, "keepalives_count", "3");
  setDefault(out.params, "client_encoding", "UTF8");
  forceIsoDates(out.params);
  return out;
}

}  // namespace skyvane::pg
