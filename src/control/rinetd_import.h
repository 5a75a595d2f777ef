#pragma once

#include "control/operation_json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::control {

// A forwarding rule of an rinetd configuration as an operation, with the line it came from.
struct RinetdRule {
    int line = 0;
    OperationPatch operation;
};

struct RinetdImport {
    std::vector<RinetdRule> rules;
    // What the configuration says that an operation cannot express, one line each
    // ("line 7: logfile: ..."); the rule or line named was skipped.
    std::vector<std::string> skipped;
    // What the import did of its own accord, one line each (the session limit it gave).
    std::vector<std::string> notes;
    // Set when the whole file is refused (an include line, which rinetd itself refuses): one
    // line naming it. Nothing of the file is imported then.
    std::string refusal;
};

// The session limit an imported rule gets: rinetd limits no rule, so the largest the checks
// take; the program's thread limits bound the sessions all the same.
inline constexpr int32_t rinetdSessionLimit = 2147483647;

// Reads an rinetd configuration: "bindaddress bindport connectaddress connectport [options]"
// rules (ports as numbers or service names, "/tcp" or "/udp" after a port; the options
// "[timeout=SECONDS]" for UDP and "[src=ADDRESS]"), "allow" and "deny" lines with patterns of
// digits, ".", "?" and "*", "#" comments, and "logfile", "logcommon" and "pidlogfile" lines.
//
// Allow and deny lines before the first rule apply to every rule, those after a rule to that
// rule alone; a connector must match a global allow pattern (when there are any) and one of its
// rule's (when it has any), and must match no deny pattern. That becomes the operation's allow
// list (the ranges both sets allow) and block list (every deny range), applied. A pattern becomes
// ranges where the addresses it matches form at most 256 of them; 0.0.0.0 itself is left out,
// since no range of a filter list starts there. A UDP rule without a timeout gets rinetd's 72 s.
// Skipped, and named: IPv6 addresses, rules whose two ports name different protocols, the source
// address option, unknown options, patterns that make too many ranges or none, and the logging
// and pid file lines, which the program keeps in its own settings. Every rule gets
// rinetdSessionLimit. An "include" line refuses the file.
RinetdImport parseRinetdConfig(std::string_view text);

} // namespace zavrin::control
