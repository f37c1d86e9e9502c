#include "base/protocol/checked_exchange.h"

#include <fmt/format.h>

#include "base/database/servers.h"

namespace skyvane::protocol {

Error ErrorStatus(int code, const std::string& text) {
  return Error(ErrorKind::Protocol, fmt::format("satellite answered {} {}", code, text));
}

void MarkAfterFailure(database::DbMap& db, const database::Server& server,
                      const ExchangeFailure& failure) {
  if (failure.error.Is(ErrorKind::Cancelled)) return;
  if (failure.network) {
    database::MarkServerOffline(db, server);
  } else {
    database::MarkServerOnline(db, server);
  }
}

}  // namespace skyvane::protocol
