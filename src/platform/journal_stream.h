#pragma once

#include <string>

namespace zavrin {

// How urgent a line for the journal is, as sd-daemon's prefixes say it.
enum class JournalPriority { Failure, Notice };

// "<3>" for a failure, "<6>" for the rest, when standard error is the journal's stream (systemd
// names it in JOURNAL_STREAM, and the journal reads the prefix as the line's priority); empty
// otherwise, where a terminal or a file would show the prefix as it is.
std::string journalPrefix(JournalPriority priority);

} // namespace zavrin
