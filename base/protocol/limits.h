#pragma once

// How far one satellite exchange may go: how long it may take and how much a satellite may send.
// The configuration fills one Limits value at start; every Satellite carries it, so a client and
// its connection need nothing else, and operations take it beside the server record.

#include <chrono>
#include <cstddef>

#include "lib/error/error.h"

namespace skyvane::protocol {

class ExchangeMetrics;
class Resolver;

struct Limits {
  // SATELLITE_CONNECT_TIMEOUT: name resolution and the TCP handshake together.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);

  // SATELLITE_READ_TIMEOUT: one deadline for a plain exchange once connected, covering writing
  // the request and reading the whole answer, however the satellite spaces its lines. It also
  // bounds writing a streaming request; a streaming answer lasts until its stop token ends it.
  // Two minutes leave room for a satellite that gathers its package inventory before answering.
  std::chrono::milliseconds exchangeTimeout = std::chrono::seconds(120);

  // SATELLITE_MAX_LINE_BYTES: longest line of an answer. A plain answer carries a whole inventory
  // as one JSON line: the full list of a Debian 12 machine (63,712 available packages, every
  // field set) measures 19 MiB, an Ubuntu machine with universe enabled somewhat more, and a
  // system-information document well under 1 MiB. 32 MiB keeps those with room to spare.
  // Streaming lines stay within the protocol's own 10 MiB (MaxStreamLineBytes) when this is larger.
  std::size_t maxLineBytes = std::size_t{32} << 20;

  // SATELLITE_MAX_ANSWER_BYTES: all bytes of one plain answer, status line and line breaks
  // included. Twice the line limit, so a body split over lines has room beside one long line,
  // while a satellite that sends endless short lines is stopped. Together the two limits bound
  // the text one exchange holds before decoding to a small multiple of them.
  std::size_t maxAnswerBytes = std::size_t{64} << 20;

  // Package installs, removals and updates stream log lines for as long as the package manager
  // runs, so their answers have no single deadline. A satellite silent for operationIdleTimeout
  // between two lines, an operation running longer than operationTimeout, or one sending more
  // than maxOperationLines lines ends with an error, and the server's package status is freed.
  // An upgrade of a whole distribution prints a few thousand lines in well under an hour.
  std::chrono::milliseconds operationIdleTimeout = std::chrono::minutes(10);
  std::chrono::milliseconds operationTimeout = std::chrono::hours(2);
  std::size_t maxOperationLines = 100000;
  // The operation log's bytes per operation, counted as the lines arrive. Such an upgrade logs
  // well under 1 MiB; 16 MiB leaves room for a long, chatty one and for one line of the
  // protocol's 10 MiB, while 100,000 lines of 10 MiB would be a terabyte in log_entries.
  std::size_t maxOperationLogBytes = std::size_t{16} << 20;

  // A run of a recurring container lasts as long as its container, silent stretches included,
  // so only its whole length is bounded. Runs of one container do not overlap, so a run that
  // never ends would hold back every later one; past this bound it is ended and its record
  // says why.
  std::chrono::milliseconds recurringRunTimeout = std::chrono::hours(6);

  // The application's name-lookup pool, which outlives every exchange. Without one only
  // numeric addresses can be dialled.
  Resolver* resolver = nullptr;

  // Where every exchange is counted, by command and outcome; none: not counted. Outlives every
  // exchange, like the resolver.
  const ExchangeMetrics* exchanges = nullptr;
};

// How old a claim on a server's package status must be before it counts as left by a process
// that died: the operation's time bound and the inventory fetch after it. A running operation
// renews its claim when it starts each step, so a live claim is never that old.
inline std::chrono::milliseconds StalePackageClaim(const Limits& limits) {
  return limits.operationTimeout + limits.connectTimeout + limits.exchangeTimeout;
}

// Fails with InvalidInput, naming the setting, unless every limit is positive: a zero time limit
// would fail every exchange at once and a zero size every answer.
Status Validate(const Limits& limits);

}  // namespace skyvane::protocol
