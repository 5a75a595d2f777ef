#include "logging/logging_settings.h"

namespace zavrin {

namespace {

constexpr TextPair defaultEntry{
    "[%E], Local IP: %LIP, Local port: %LPort, Protocol: %P, Connector's IP: %CIP, Connector's "
    "port: %CPort, Time: [%DAT]",
    "[%E], Lokales IP: %LIP, lokales Port: %LPort, Protokoll: %P, IP Des Steckers: %CIP, Port "
    "des Steckers: %CPort, Zeit: [%DAT]"};

} // namespace

const char* defaultEntryFormat(UiLanguage language) {
    return textOf(defaultEntry, language);
}

LogFormats copyFormats(const LoggingSettings& settings) {
    std::lock_guard lock(settings.loggingLock);
    return LogFormats{settings.entryFormat, settings.dateTimeFormat};
}

std::string copyLogFilePath(const LoggingSettings& settings) {
    std::lock_guard lock(settings.loggingLock);
    return settings.logFilePath;
}

} // namespace zavrin
