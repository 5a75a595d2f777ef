#pragma once

#include "logging/ui_language.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zavrin {

inline constexpr const char* defaultDateTimeFormat = "%Y.%MY.%D - %H24:%MN:%S.%MS";
const char* defaultEntryFormat(UiLanguage language);

// What the user chose for the event log. Engine threads read `enabled` and `skipBlocked` while
// the logging dialog changes them, so both are atomic; the three texts are copied or replaced
// only while holding `loggingLock`.
struct LoggingSettings {
    std::atomic<bool> enabled{false};
    std::string logFilePath;
    std::string entryFormat;
    std::string dateTimeFormat = defaultDateTimeFormat;
    uint32_t flushIntervalSeconds = 10;
    std::atomic<bool> skipBlocked{false};

    mutable std::mutex loggingLock;
};

// The two formats, copied under `loggingLock` so that a format is never read half replaced.
struct LogFormats {
    std::string entryFormat;
    std::string dateTimeFormat;
};
LogFormats copyFormats(const LoggingSettings& settings);
std::string copyLogFilePath(const LoggingSettings& settings);

} // namespace zavrin
