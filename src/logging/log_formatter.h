#pragma once

#include "logging/log_event.h"
#include "platform/clock.h"

#include <string>

namespace zavrin {

// The date and time text for `time` in the user's date and time format.
std::string formatDateTime(const std::string& format, const LocalTime& time);

// One log line (without line ending) for `event` at `time`.
std::string formatEntry(const std::string& entryFormat, const std::string& dateTimeFormat,
                        const LogEvent& event, const LocalTime& time);

// The same at the current local time.
std::string formatEntry(const std::string& entryFormat, const std::string& dateTimeFormat,
                        const LogEvent& event);

} // namespace zavrin
