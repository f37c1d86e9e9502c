#pragma once

// OAuth 2.0 access tokens for the push service, by the JWT bearer grant: a short assertion
// signed RS256 with the service account's key is exchanged at its token_uri. A token is reused
// until shortly before it expires; concurrent callers share one exchange.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "base/navari/service_account.h"
#include "lib/error/error.h"

namespace skyvane::navari {

// The push service answers with short JSON documents (a token, a message name, an error); a
// bound far above them keeps a misbehaving endpoint from filling memory.
inline constexpr std::size_t MaxServiceAnswerBytes = 64 * 1024;

inline constexpr const char* MessagingScope = "https://www.googleapis.com/auth/firebase.messaging";

// The signed assertion (header.claims.signature, base64url) for `now`, valid for an hour.
Result<std::string> SignAssertion(const ServiceAccount& account, std::string_view scope,
                                  std::chrono::system_clock::time_point now);

class AccessTokens {
 public:
  struct Options {
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // per exchange
    // A token this close to its expiry is renewed: a send that starts with it finishes well
    // within its lifetime.
    std::chrono::seconds refreshMargin{std::chrono::minutes(5)};
    std::string caFile;
    std::chrono::milliseconds retryAfterFailure{std::chrono::seconds(10)};
  };

  AccessTokens(ServiceAccount account, Options options);

  // A valid access token, fetched when none is cached or the cached one is about to expire.
  Result<std::string> Get();
  // Forgets the cached token (the push service refused it).
  void Invalidate();

 private:
  Result<std::string> exchange();

  const ServiceAccount account_;
  const Options options_;
  std::mutex mu_;  // held across an exchange: one exchange at a time, bounded by its timeout
  std::string token_;
  std::chrono::steady_clock::time_point expires_{};
  // After a failed exchange callers fail fast for a while instead of queueing behind the mutex
  // for one timeout each.
  std::optional<Error> lastFailure_;
  std::chrono::steady_clock::time_point retryAfter_{};
};

}  // namespace skyvane::navari
