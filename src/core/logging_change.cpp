#include "core/logging_change.h"

#include "engine/blank_text.h"
#include "platform/clock.h"

#include <mutex>

namespace zavrin {

namespace {

// Long enough for a writer pass that read `enabled` just before it was cleared to finish.
constexpr int settleMs = 20;

} // namespace

LoggingValues loggingValuesOf(const LoggingSettings& settings) {
    LoggingValues values;
    values.enabled = settings.enabled.load();
    values.skipBlocked = settings.skipBlocked.load();
    {
        std::lock_guard lock(settings.loggingLock);
        values.logFilePath = settings.logFilePath;
        values.entryFormat = settings.entryFormat;
        values.dateTimeFormat = settings.dateTimeFormat;
    }
    values.flushIntervalSeconds = static_cast<int32_t>(settings.flushIntervalSeconds);
    return values;
}

const char* loggingFieldName(LoggingField field) {
    switch (field) {
    case LoggingField::None:
        break;
    case LoggingField::LogFilePath:
        return "logFilePath";
    case LoggingField::FlushInterval:
        return "flushIntervalSeconds";
    }
    return "";
}

LoggingCheck checkLoggingValues(const LoggingValues& values) {
    if (values.enabled && isBlank(values.logFilePath))
        return {LoggingField::LogFilePath, loggingCheckText::invalidPath,
                loggingCheckText::invalidPathTitle};
    if (values.enabled && values.flushIntervalSeconds < 1)
        return {LoggingField::FlushInterval, loggingCheckText::intervalZero,
                loggingCheckText::intervalTitle};
    return {};
}

void applyLoggingValues(LoggingSettings& settings, const LoggingValues& values) {
    settings.enabled.store(false);
    sleepMs(settleMs);
    {
        std::lock_guard lock(settings.loggingLock);
        settings.skipBlocked.store(values.skipBlocked);
        settings.dateTimeFormat = values.dateTimeFormat;
        settings.logFilePath = values.logFilePath;
        settings.entryFormat = values.entryFormat;
        settings.flushIntervalSeconds = static_cast<uint32_t>(values.flushIntervalSeconds);
    }
    settings.enabled.store(values.enabled);
}

} // namespace zavrin
