#include <fmt/format.h>

#include <cctype>

#include "lib/dotenv/dotenv.h"

namespace skyvane::dotenv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isKeyChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || (!first && (std::isdigit(u) || c == '.'));
}

// Reads the text line by line; a double-quoted value may consume further lines.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);  // UTF-8 byte order mark
  }

  Result<std::vector<Entry>> ReadAll() {
    std::vector<Entry> entries;
    while (pos_ < text_.size()) {
      const int start = ++line_;
      auto entry = readLine();
      if (!entry) return std::unexpected(Error(fmt::format("line {}", start), entry.error()));
      if (!entry->key.empty()) entries.push_back(std::move(*entry));
    }
    return entries;
  }

 private:
  // One logical line; an entry with an empty key stands for a blank or comment line.
  Result<Entry> readLine() {
    skipBlanks();
    if (atLineEnd() || peek() == '#') {
      skipRestOfLine();
      return Entry{};
    }
    if (consumeWord("export") && pos_ < text_.size() && isBlank(peek())) skipBlanks();
    Entry entry;
    while (pos_ < text_.size() && isKeyChar(peek(), entry.key.empty())) entry.key += text_[pos_++];
    if (entry.key.empty()) return Fail("expected a variable name");
    skipBlanks();
    if (atLineEnd() || peek() != '=') return Fail(fmt::format("expected '=' after {}", entry.key));
    ++pos_;
    skipBlanks();
    auto value = readValue();
    if (!value) return std::unexpected(value.error());
    entry.value = std::move(*value);
    return entry;
  }

  Result<std::string> readValue() {
    if (!atLineEnd() && (peek() == '"' || peek() == '\'')) {
      const char quote = text_[pos_++];
      auto value = quote == '"' ? readDoubleQuoted() : readSingleQuoted();
      if (!value) return value;
      skipBlanks();
      if (!atLineEnd() && peek() != '#') return Fail("unexpected text after the closing quote");
      skipRestOfLine();
      return value;
    }
    return readUnquoted();
  }

  Result<std::string> readUnquoted() {
    std::string value;
    while (!atLineEnd()) {
      const char c = text_[pos_];
      if (c == '#' && (value.empty() || isBlank(value.back()))) break;
      value += c;
      ++pos_;
    }
    skipRestOfLine();
    while (!value.empty() && (isBlank(value.back()) || value.back() == '\r')) value.pop_back();
    return value;
  }

  Result<std::string> readSingleQuoted() {
    std::string value;
    while (pos_ < text_.size() && peek() != '\'' && peek() != '\n') value += text_[pos_++];
    if (pos_ >= text_.size() || peek() != '\'') return Fail("unterminated single quote");
    ++pos_;
    return value;
  }

  Result<std::string> readDoubleQuoted() {
    std::string value;
    while (pos_ < text_.size() && peek() != '"') {
      char c = text_[pos_++];
      if (c == '\n') ++line_;
      if (c == '\\' && pos_ < text_.size()) {
        const char escaped = text_[pos_++];
        switch (escaped) {
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case '"':
          case '\\':
          case '$':
            c = escaped;
            break;
          default:
            value += '\\';
            c = escaped;
        }
      }
      value += c;
    }
    if (pos_ >= text_.size()) return Fail("unterminated double quote");
    ++pos_;
    return value;
  }

  char peek() const { return text_[pos_]; }
  bool atLineEnd() const {
    return pos_ >= text_.size() || peek() == '\n' || text_.substr(pos_).starts_with("\r\n");
  }
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(peek())) ++pos_;
  }
  void skipRestOfLine() {
    const auto end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }
  bool consumeWord(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    const std::size_t after = pos_ + word.size();
    if (after >= text_.size() || !isBlank(text_[after])) return false;
    pos_ = after;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;
};

}  // namespace

Result<std::vector<Entry>> Parse(std::string_view text) { return Reader(text).ReadAll(); }

}  // namespace skyvane::dotenv
