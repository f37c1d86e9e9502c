#pragma once

// The activity trail as CSV (RFC 4180) for spreadsheets and auditors.

#include <span>
#include <string>

#include "base/activity/store.h"

namespace skyvane::api::ui {

// The header line, CRLF-terminated.
std::string ActivityCsvHeader();

// One CRLF-terminated line per entry. Every cell is quoted; a cell that a spreadsheet would read
// as a formula (=, +, -, @, tab, CR) gets a leading apostrophe, since actors, parameters and
// errors carry text from outside.
std::string ActivityCsvRows(std::span<const activity::StoredEntry> entries);

}  // namespace skyvane::api::ui
