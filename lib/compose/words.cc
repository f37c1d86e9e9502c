/*
 * Walks the line once, building the current word one character at a time. Quoted spans are
 * consumed whole by inner loops, so blanks end a word only outside quotes. Any non-blank sets
 * inWord, which is why "" or '' still yields an empty word.
 */
#include "lib/compose/words.h"

namespace skyvane::compose {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<std::vector<std::string>> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (blank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A backslash as the line's last character is dropped.
      if (i + 1 < line.size()) word.push_back(line[++i]);
    } else if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return Fail(ErrorKind::InvalidInput, "unclosed quote '");
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // A backslash before any other character is kept: "a\n" in double quotes stays a backslash
        // followed by n.
        if (line[j] == '\\' && j + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos) {
          ++j;
        }
        word.push_back(line[j]);
      }
      if (j >= line.size()) return Fail(ErrorKind::InvalidInput, "unclosed quote \"");
      i = j;
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace skyvane::compose
