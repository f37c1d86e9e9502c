#include "lib/compose/interpolate.h"

#include <fmt/format.h>

namespace skyvane::compose {
namespace {

// References nest inside defaults (`${A:-${B:-c}}`); deeper nesting than this is refused so a
// long value cannot exhaust the stack.
constexpr int MaxNesting = 16;

bool nameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

std::size_t nameLength(std::string_view s) {
  if (s.empty() || !nameStart(s[0])) return 0;
  std::size_t n = 1;
  while (n < s.size() && nameChar(s[n])) ++n;
  return n;
}

// Where the `}` that closes a `${` opened just before `s` sits, skipping nested `${...}`.
std::size_t closingBrace(std::string_view s) {
  int open = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && (s[i + 1] == '$' || s[i + 1] == '{')) {
      if (s[i + 1] == '{') ++open;
      ++i;
    } else if (s[i] == '}') {
      if (open == 0) return i;
      --open;
    }
  }
  return std::string_view::npos;
}

Error formatError(std::string_view value) {
  // Enough of the value to find it in the file.
  constexpr std::size_t Shown = 60;
  std::string shown(value.substr(0, Shown));
  if (value.size() > Shown) shown += "...";
  return Error(ErrorKind::InvalidInput,
               fmt::format("invalid interpolation in \"{}\": write $$ for a literal $", shown));
}

class Interpolator {
 public:
  Interpolator(const Variables& variables, std::string_view whole)
      : variables_(variables), whole_(whole) {}

  Status Run(std::string_view value, std::string& out, int depth) {
    if (depth > MaxNesting) {
      return std::unexpected(Error(ErrorKind::InvalidInput, "variable references nest too deeply"));
    }
    for (std::size_t i = 0; i < value.size();) {
      std::size_t dollar = value.find('$', i);
      if (dollar == std::string_view::npos) {
        out.append(value.substr(i));
        break;
      }
      out.append(value.substr(i, dollar - i));
      std::string_view rest = value.substr(dollar + 1);
      if (rest.starts_with('$')) {
        out.push_back('$');
        i = dollar + 2;
      } else if (rest.starts_with('{')) {
        std::size_t end = closingBrace(rest.substr(1));
        if (end == std::string_view::npos) return std::unexpected(formatError(whole_));
        if (Status s = braced(rest.substr(1, end), out, depth); !s) return s;
        i = dollar + 2 + end + 1;
      } else if (std::size_t n = nameLength(rest); n > 0) {
        if (const std::string* v = lookup(rest.substr(0, n))) out.append(*v);
        i = dollar + 1 + n;
      } else {
        return std::unexpected(formatError(whole_));
      }
    }
    return {};
  }

 private:
  const std::string* lookup(std::string_view name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
  }

  // The inside of `${...}`: a name, optionally followed by an operator and its word.
  Status braced(std::string_view inner, std::string& out, int depth) {
    std::size_t n = nameLength(inner);
    if (n == 0) return std::unexpected(formatError(whole_));
    std::string_view name = inner.substr(0, n);
    std::string_view op = inner.substr(n);
    const std::string* value = lookup(name);
    if (op.empty()) {
      if (value != nullptr) out.append(*value);
      return {};
    }
    const bool colon = op.starts_with(':');
    if (colon) op.remove_prefix(1);
    if (op.empty()) return std::unexpected(formatError(whole_));
    const char kind = op[0];
    std::string_view word = op.substr(1);
    // With a colon, an empty value counts as missing.
    const bool set = value != nullptr && (!colon || !value->empty());
    switch (kind) {
      case '-':
        if (set) {
          out.append(*value);
          return {};
        }
        return Run(word, out, depth + 1);
      case '+':
        return set ? Run(word, out, depth + 1) : Status{};
      case '?': {
        if (set) {
          out.append(*value);
          return {};
        }
        std::string message;
        if (Status s = Run(word, message, depth + 1); !s) return s;
        return std::unexpected(
            Error(ErrorKind::InvalidInput,
                  fmt::format("required variable {} is missing a value: {}", name, message)));
      }
      default:
        return std::unexpected(formatError(whole_));
    }
  }

  const Variables& variables_;
  std::string_view whole_;
};

}  // namespace

Result<std::string> Interpolate(std::string_view value, const Variables& variables) {
  std::string out;
  if (value.find('$') == std::string_view::npos) return std::string(value);
  Interpolator interpolator(variables, value);
  if (Status s = interpolator.Run(value, out, 0); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace skyvane::compose
