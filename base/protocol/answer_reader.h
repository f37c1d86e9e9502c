#pragma once

// Reading a satellite's answer once the request is sent: the status line, then either the body
// of a plain answer or the messages of a streaming one. Apart from the connection, so that the
// reading can be driven from any byte source (a socket pair in the fuzz target).

#include <stop_token>
#include <string>

#include "base/protocol/line_reader.h"
#include "lib/error/error.h"
#include "lib/sync/channel.h"

namespace skyvane::protocol {

// Whether a streaming answer must close with its end line. A live log may simply stop; an
// operation whose stream breaks off before the end line did not report its outcome.
enum class EndLine { Optional, Required };

// A plain answer before its body is decoded.
struct PlainAnswer {
  int code = 0;
  std::string text;
  std::string body;  // body lines joined without separators; empty when there was none
};

// The whole plain answer. A satellite that closes without a word accepted the command; a read
// failure, or a body cut short by one, fails the answer.
Result<PlainAnswer> ReadPlainAnswer(LineReader& reader);

// The head of a streaming answer and then its messages, each put into output (waiting for the
// reader to take it) until the end line or the end of the connection. A failure while stop has
// fired is ErrCanceled.
Status ReadStreamingAnswer(LineReader& reader, sync::Channel<std::string>& output,
                           std::stop_token stop, EndLine end);

}  // namespace skyvane::protocol
