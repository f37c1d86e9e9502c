#pragma once

// A live stream of JSON entries from a satellite: a reader task that holds the streaming request
// and hands over each message line, and a parser task that decodes the lines into entries. Both
// queues are unbuffered, so the satellite is read no faster than the consumer takes entries.
//
//   EntryStream<JournalEntry> stream(satellite, request, reports, request.stop);
//   while (auto entry = stream.Entries().Receive()) ... send it on ...
//   stream.Wait();
//
// The stream ends when the satellite ends it, when stop fires, or when the object goes away;
// each of these closes the satellite connection and ends both tasks.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/protocol/client.h"
#include "base/protocol/connection.h"
#include "base/protocol/errors.h"
#include "base/protocol/request.h"
#include "lib/error/error.h"
#include "lib/json/json.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

// What a stream tells the log, in the words of its operation.
struct StreamReports {
  // The satellite request failed for another reason than stop.
  std::function<void(const Error&)> failed;
  // A line was not an entry; it is dropped. The line is cut to what the log needs.
  std::function<void(const Error&, const std::string& line)> unparsable;
};

// A line as far as a log record needs it to recognise the line; satellites may send long ones.
std::string LoggedLine(const std::string& line);

template <class Entry>
class EntryStream {
 public:
  // Starts both tasks at once; the satellite is dialled by the reader. With EndLine::Required
  // a stream that breaks off before its end line ends with ErrStreamCutShort.
  EntryStream(Satellite satellite, Request request, StreamReports reports, std::stop_token stop,
              EndLine end = EndLine::Optional)
      : reports_(std::move(reports)),
        end_(end),
        linked_(std::move(stop), [this] { stop_.request_stop(); }),
        reader_([this, satellite = std::move(satellite), request = std::move(request)]() mutable {
          read(std::move(satellite), request);
        }),
        parser_([this] { parse(); }) {}

  // Ends the stream (if it still runs) and waits for both tasks.
  ~EntryStream() {
    Stop();
    join();
  }
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // The entries in the order the satellite sent them; closed once the stream has ended.
  sync::Channel<Entry>& Entries() { return entries_; }

  // Ends the stream now: the satellite connection closes and both tasks finish.
  void Stop() { stop_.request_stop(); }

  // Waits for both tasks and answers how the satellite request ended: success when the
  // satellite ended the stream, ErrCanceled when stop did, otherwise the failure (unreachable,
  // not a stream, a line over the limit ...).
  Status Wait() {
    join();
    return outcome_;
  }

  // After Wait: whether the satellite was reached, so a failure is one of the exchange itself.
  bool Reached() const { return reached_; }

 private:
  void join() {
    if (reader_.joinable()) reader_.join();
    if (parser_.joinable()) parser_.join();
  }

  void read(Satellite satellite, const Request& request) {
    StreamingClient client = NewStreamingClient(std::move(satellite));
    const std::stop_token stop = stop_.get_token();
    if (Status connected = client.Connect(request, stop); !connected) {
      outcome_ = stop.stop_requested() ? std::unexpected(ErrCanceled) : connected;
    } else {
      reached_ = true;
      outcome_ = client.SendStreamingRequest(request, lines_, stop, end_);
    }
    if (!outcome_ && !outcome_.error().Is(ErrorKind::Cancelled)) reports_.failed(outcome_.error());
    lines_.Close();
  }

  void parse() {
    while (std::optional<std::string> line = lines_.Receive()) {
      Result<Entry> entry = json::Decode<Entry>(*line);
      if (!entry) {
        reports_.unparsable(entry.error(), LoggedLine(*line));
        continue;
      }
      if (!entries_.Send(std::move(*entry), stop_.get_token())) break;
    }
    // Nobody takes entries any more: a reader still handing over a line gives up too.
    lines_.Close();
    entries_.Close();
  }

  const StreamReports reports_;
  const EndLine end_;
  sync::Channel<std::string> lines_;
  sync::Channel<Entry> entries_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> linked_;  // the caller's stop ends the stream
  Status outcome_;                                    // the reader's; read after joining it
  bool reached_ = false;                              // likewise
  std::jthread reader_;
  std::jthread parser_;  // threads last: they start after, and stop before, the members above
};

}  // namespace skyvane::protocol
