#pragma once

#include "logging/logging_settings.h"
#include "logging/ui_language.h"

#include <cstdint>
#include <optional>
#include <string>

// The logging settings as the logging dialog's OK changes them: its checks and their messages,
// and the order in which the new values reach the engine and the writer. The dialog, the
// control socket and zavrinctl's file-only path all change them through here.
namespace zavrin {

namespace loggingCheckText {
inline constexpr TextPair invalidPath{"The file path entered in not valid.",
                                      "Der Datei Weg kam in unzulässiges herein."};
inline constexpr TextPair invalidPathTitle{"Error", "Störung"};
inline constexpr TextPair intervalZero{"The update interval must not be zero.",
                                       "Der Updateabstand darf nicht null sein."};
inline constexpr TextPair intervalTitle{"Invalid input value", "Unzulässiger Eingang Wert"};
} // namespace loggingCheckText

// The values the dialog reads on OK: the interval as a signed number (a box without a number
// reads 0).
struct LoggingValues {
    bool enabled = false;
    std::string logFilePath;
    std::string entryFormat;
    std::string dateTimeFormat;
    int32_t flushIntervalSeconds = 0;
    bool skipBlocked = false;

    bool operator==(const LoggingValues&) const = default;
};

// The values as they stand, the texts copied under `loggingLock`.
LoggingValues loggingValuesOf(const LoggingSettings& settings);

// The field a check refused.
enum class LoggingField { None, LogFilePath, FlushInterval };

// The name of the field as the settings file names it ("logFilePath", "flushIntervalSeconds").
const char* loggingFieldName(LoggingField field);

struct LoggingCheck {
    LoggingField field = LoggingField::None;
    TextPair text{"", ""};
    TextPair title{"", ""};

    bool passed() const { return field == LoggingField::None; }
};

// The dialog's checks on OK, in its order: with logging on, a blank path, then an interval below
// 1. With logging off every value passes.
LoggingCheck checkLoggingValues(const LoggingValues& values);

// Stores checked values as the dialog's OK does: logging off, a pause long enough for a writer
// pass that read the old `enabled` to finish, the texts, the interval and the blocked switch
// under `loggingLock`, and only then logging on again, so that no entry is made from a mix of
// old and new values.
void applyLoggingValues(LoggingSettings& settings, const LoggingValues& values);

} // namespace zavrin
