#pragma once

// The errors of a satellite exchange that callers tell apart. Every other failure (dial, write,
// read, JSON encoding and decoding) is passed on with its own text.

#include "lib/error/error.h"

namespace skyvane::protocol {

// The status line of an answer is not a code and one word.
inline const Error ErrInvalidResponseLine{"invalid response line"};

// A streaming request was answered with a status other than 202.
inline const Error ErrNotStreamingResponse{"not a streaming response"};

// The satellite closed the connection before the first line of a streaming answer.
inline const Error ErrEndOfInput{"EOF"};

// The caller's stop token ended the exchange.
inline const Error ErrCanceled{"context canceled"};

// A read or write waited longer than its time limit.
inline const Error ErrTimeout{"i/o timeout"};

// A line was longer than the exchange allows.
inline const Error ErrLineTooLong{"line too long"};

// True when err, or one of its causes, is target (errors are told apart by their text).
inline bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Message() == target.Message()) return true;
  }
  return false;
}

}  // namespace skyvane::protocol
