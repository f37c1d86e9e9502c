/*
 * Parses a five-field cron expression into bit sets. The text is split at blanks, each field at
 * commas, and each item at '/' and '-'; every value an item covers is set. kSpecs gives each
 * field's bounds, its names and whether '?' means '*'. The first bad field stops parsing, and
 * Parse wraps its error in one naming the whole expression.
 */
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "lib/cron/cron.h"

namespace skyvane::cron {

namespace {

struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  const std::array<std::string_view, 13>* names;  // index = value; empty entries unused
  bool questionMark;                              // `?` allowed as `*`
};

constexpr std::array<std::string_view, 13> kMonthNames = {
    "", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// The trailing entries are empty, so no name maps to 7; "SUN" gives 0.
constexpr std::array<std::string_view, 13> kWeekdayNames = {"SUN", "MON", "TUE", "WED",
                                                            "THU", "FRI", "SAT"};

// Weekday 7 is accepted as a second Sunday and folded onto 0 when the set is built.
constexpr std::array<FieldSpec, 5> kSpecs = {{
    {"minute", 0, 59, nullptr, false},
    {"hour", 0, 23, nullptr, false},
    {"day of month", 1, 31, nullptr, true},
    {"month", 1, 12, &kMonthNames, false},
    {"day of week", 0, 7, &kWeekdayNames, true},
}};

// Always returns at least one part: "" gives [""] and "1,,2" gives ["1", "", "2"], which
// parseField rejects as an empty item.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Only spaces and tabs separate fields. Runs of them collapse, and leading or trailing ones yield
// no word.
std::vector<std::string_view> splitBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Only a is upper-cased, so b must already be upper case, as every table name is: "mon" matches
// "MON".
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// A number must fill the whole text and lie within the field's bounds. Only text that is not a
// number is tried against the names: for months, "jan" gives 1, while "0" is out of range.
Result<int> parseValue(std::string_view text, const FieldSpec& spec) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
    if (value < spec.min || value > spec.max) {
      return Fail(fmt::format("{} {} is out of range {}-{}", spec.name, value, spec.min, spec.max));
    }
    return value;
  }
  if (spec.names != nullptr) {
    for (int i = 0; i < static_cast<int>(spec.names->size()); ++i) {
      if (!(*spec.names)[i].empty() && equalsIgnoreCase(text, (*spec.names)[i])) return i;
    }
  }
  return Fail(fmt::format("invalid {} value \"{}\"", spec.name, text));
}

// Requiring a step of at least 1 keeps the fill loop in parseItem moving forward.
Result<int> parseStep(std::string_view text, const FieldSpec& spec) {
  int step = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), step);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || step < 1) {
    return Fail(fmt::format("invalid {} step \"{}\"", spec.name, text));
  }
  return step;
}

// One list item: `*`, `a`, `a-b`, each optionally followed by `/step`. Sets its values in `bits`.
template <std::size_t N>
Status parseItem(std::string_view item, const FieldSpec& spec, std::bitset<N>& bits) {
  const auto rangeAndStep = split(item, '/');
  if (rangeAndStep.size() > 2) return Fail(fmt::format("invalid {} \"{}\"", spec.name, item));
  const std::string_view range = rangeAndStep[0];
  int first = spec.min, last = spec.max, step = 1;
  if (!(range == "*" || (range == "?" && spec.questionMark))) {
    const auto bounds = split(range, '-');
    if (bounds.size() > 2) return Fail(fmt::format("invalid {} range \"{}\"", spec.name, range));
    auto low = parseValue(bounds[0], spec);
    if (!low) return std::unexpected(low.error());
    first = *low;
    last = *low;
    if (bounds.size() == 2) {
      auto high = parseValue(bounds[1], spec);
      if (!high) return std::unexpected(high.error());
      last = *high;
      // Ranges do not wrap, so "22-2" for hours fails.
      if (first > last) {
        return Fail(fmt::format("{} range \"{}\" runs backwards", spec.name, range));
      }
    } else if (rangeAndStep.size() == 2) {
      last = spec.max;  // `a/n`: from a to the end of the field
    }
  }
  if (rangeAndStep.size() == 2) {
    auto parsed = parseStep(rangeAndStep[1], spec);
    if (!parsed) return std::unexpected(parsed.error());
    step = *parsed;
  }
  // Each field's max is below the size of the set it is given here: 31 in 32 bits, 12 in 13 and
  // weekday 7 in 8 bits. So bits.set stays in range.
  for (int value = first; value <= last; value += step) bits.set(value);
  return {};
}

// Items OR into the same set, so overlaps such as "1,1-3" are harmless.
template <std::size_t N>
Status parseField(std::string_view field, const FieldSpec& spec, std::bitset<N>& bits) {
  for (std::string_view item : split(field, ',')) {
    if (item.empty()) return Fail(fmt::format("empty item in {} field \"{}\"", spec.name, field));
    if (auto status = parseItem(item, spec, bits); !status) return status;
  }
  return {};
}

bool beginsAny(std::string_view field) {
  return !field.empty() && (field.front() == '*' || field.front() == '?');
}

}  // namespace

Result<Schedule> Parse(std::string_view expression) {
  const auto fail = [&](const Error& cause) {
    return std::unexpected(Error(fmt::format("invalid cron expression \"{}\"", expression), cause));
  };
  const auto words = splitBlanks(expression);
  // A lone word starting with '@' gets its own message instead of the field-count error.
  if (words.size() == 1 && words[0].starts_with('@')) {
    return fail(Error(fmt::format("descriptor {} is not supported", words[0])));
  }
  if (words.size() != 5) {
    return fail(Error(fmt::format("expected exactly 5 fields, found {}", words.size())));
  }
  Schedule::Fields fields;
  // Bit 7 of the weekday set would be a second Sunday: an 8-bit set folds it onto bit 0.
  std::bitset<8> weekdays;
  Status status = parseField(words[0], kSpecs[0], fields.minutes);
  if (status) status = parseField(words[1], kSpecs[1], fields.hours);
  if (status) status = parseField(words[2], kSpecs[2], fields.days);
  if (status) status = parseField(words[3], kSpecs[3], fields.months);
  if (status) status = parseField(words[4], kSpecs[4], weekdays);
  if (!status) return fail(status.error());
  // Bits 0 to 6 copy across and bit 7 adds Sunday, so "5-7" gives Friday, Saturday and Sunday.
  for (int day = 0; day < 7; ++day) fields.weekdays[day] = weekdays[day];
  if (weekdays[7]) fields.weekdays.set(0);
  fields.anyDayOfMonth = beginsAny(words[2]);
  fields.anyDayOfWeek = beginsAny(words[4]);
  return Schedule(std::string(expression), fields);
}

}  // namespace skyvane::cron
