#pragma once

#include "engine/forwarding_operation.h"
#include "logging/logging_settings.h"
#include "logging/ui_language.h"

#include <array>
#include <cstdint>
#include <string>

namespace zavrin {

inline constexpr int columnCount = 6;
using ColumnValues = std::array<int32_t, columnCount>;

// Screen rectangle of the main window; top equal to bottom means no placement is saved.
struct WindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const WindowRect&) const = default;
};

ColumnValues defaultColumnWidths(UiLanguage language);

// The one application-wide settings record. The start-up routine owns it for the whole run and
// every window works on it through a reference. Fields keep the order of the settings file's
// record; the tray, rate-unit, restart-policy, start-minimized and minimize-on-close fields
// (showTrayIcon ... minimizeOnClose) are the miscellaneous settings.
struct AppSettings {
    AppSettings() = default;
    ~AppSettings() = default;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    UiLanguage language = languageEnglish;
    uint8_t reservedByte = 0;
    std::string reservedText;
    WindowRect windowRect;
    int32_t windowMaximized = 0;
    ColumnValues columnOrder{0, 1, 2, 3, 4, 5};
    ColumnValues columnWidths = defaultColumnWidths(languageEnglish);

    // Head first, as the file stores them: the first record is the bottom row of the main
    // window's list. Whoever rebuilds the list sets operationCount to match.
    OperationList operations;
    int32_t operationCount = 0;
    // Not stored: how many loaded operations carried a running mark.
    int32_t runningAtLoad = 0;
    // Not stored: this run may not change the settings file, since it could not take the file's
    // lock for writing (the lock of a file that others own); every save leaves the file alone.
    bool settingsFileKept = false;

    // Template for a new operation, first holding a new record's values.
    uint16_t newLocalPort = OperationConfig{}.localPort;
    uint16_t newRemotePort = OperationConfig{}.remotePort;
    int32_t newMaxSessions = OperationConfig{}.maxSessions;
    bool newBounce = OperationConfig{}.bounce;
    bool newProtocolTcp = OperationConfig{}.protocol == protocolTcp;
    bool newProtocolUdp = OperationConfig{}.protocol == protocolUdp;
    std::string newLocalInterfaceText;
    std::string newRemoteHost;
    int32_t newUdpTimeoutMs = OperationConfig{}.udpTimeoutMs;

    bool showTrayIcon = false;
    bool trayOnlyWhenMinimized = true;
    bool hideTaskbarButton = false;
    bool showBitsPerSecond = true;

    bool newForwardIcmp = OperationConfig{}.forwardIcmp;

    // What the filter dialog's text boxes held last.
    std::string resolverText;
    std::string allowFromText;
    std::string blockFromText;
    std::string allowToText;
    std::string blockToText;

    // 0 start previously running operations, 1 ask, 2 never.
    int32_t restartPolicy = 1;
    bool agreementAccepted = false;

    // enabled, dateTimeFormat, logFilePath, entryFormat, flushIntervalSeconds, skipBlocked.
    LoggingSettings logging;

    // Last folders, each with a trailing "/" (empty: none yet).
    std::string filterProfileDir;
    std::string logFileDir;
    int32_t helpTopic = 0;
    bool trayQuestionShown = false;
    bool startMinimized = false;
    bool minimizeOnClose = false;
};

// Removes every operation and sets both counts to 0.
void discardOperations(AppSettings& settings);

// Sets every field that has a default, with the column widths and the log entry format of
// `settings.language`. Texts without a default keep their values; the operations are removed.
void applyDefaultSettings(AppSettings& settings);

} // namespace zavrin
