#pragma once

// .env files: `KEY=value` lines that fill in the process environment at start.
//
//   # comment
//   export DATABASE_URL=postgres://localhost/skyvane   # trailing comment
//   SMTP_FROM="Skyvane <noreply@example.com>"
//   GREETING='taken $literally'
//
// Keys are letters, digits, `_` and `.`, not starting with a digit; blanks around the key and
// the `=` are ignored. Unquoted values end at a ` #` comment and lose surrounding blanks.
// Single-quoted values are literal. Double-quoted values may span lines and understand \n, \r,
// \t, \", \\ and \$. Values are never expanded: `$` is an ordinary character, so passwords and
// connection strings arrive as written.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::dotenv {

struct Entry {
  std::string key;
  std::string value;
  bool operator==(const Entry&) const = default;
};

// The entries of a file's text in file order. A malformed line fails the whole text, with its
// line number, so a half-read file never reaches the environment.
Result<std::vector<Entry>> Parse(std::string_view text);

// Sets every entry of the file at `path` whose variable is unset or empty; a non-empty variable
// is never overridden (unset and empty mean the same to every reader of the environment).
// A missing or unreadable file, and a malformed one, give an error that start-up may ignore.
// Not thread-safe: meant for the start of the process, before other threads read the
// environment.
Status Load(const std::filesystem::path& path);

}  // namespace skyvane::dotenv
