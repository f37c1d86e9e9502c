#pragma once

// The errors of a satellite exchange. Callers tell them apart by kind (Error::Is, Error::Kind);
// the texts are what the console and the operation logs show, so they stay as they are.
//
//   TimedOut     a deadline passed (connect, or the whole plain exchange)
//   Cancelled    the caller's stop token ended the exchange
//   TooLarge     a line or a whole answer exceeded its limit
//   Protocol     the satellite answered something other than the protocol
//   Unavailable  the satellite could not be resolved, reached or read from

#include "lib/error/error.h"

namespace skyvane::protocol {

// The status line of an answer is not a code and one word.
inline const Error ErrInvalidResponseLine{ErrorKind::Protocol, "invalid response line"};

// A streaming request was answered with a status other than 202.
inline const Error ErrNotStreamingResponse{ErrorKind::Protocol, "not a streaming response"};

// The satellite closed the connection before the first line of a streaming answer.
inline const Error ErrEndOfInput{ErrorKind::Protocol, "EOF"};

// The connection ended before the end line of a streaming answer that must have one.
inline const Error ErrStreamCutShort{
    ErrorKind::Protocol, "the connection to the satellite ended before the operation finished"};

// The caller's stop token ended the exchange.
inline const Error ErrCanceled{ErrorKind::Cancelled, "context canceled"};

// A wait outlasted its deadline.
inline const Error ErrTimeout{ErrorKind::TimedOut, "i/o timeout"};

// A line was longer than the exchange allows.
inline const Error ErrLineTooLong{ErrorKind::TooLarge, "line too long"};

// A plain answer held more bytes than the exchange allows.
inline const Error ErrAnswerTooLarge{ErrorKind::TooLarge, "answer too large"};

}  // namespace skyvane::protocol
