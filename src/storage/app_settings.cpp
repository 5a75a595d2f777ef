#include "storage/app_settings.h"

namespace zavrin {

ColumnValues defaultColumnWidths(UiLanguage language) {
    // German labels are longer, so the first columns start wider.
    if (isGerman(language)) {
        return {106, 64, 105, 75, 150, 85};
    }
    return {77, 60, 105, 68, 150, 93};
}

void discardOperations(AppSettings& settings) {
    settings.operations.clear();
    settings.operationCount = 0;
    settings.runningAtLoad = 0;
}

void applyDefaultSettings(AppSettings& settings) {
    settings.reservedByte = 0;
    settings.windowRect = WindowRect{};
    settings.windowMaximized = 0;
    settings.columnOrder = {0, 1, 2, 3, 4, 5};
    settings.columnWidths = defaultColumnWidths(settings.language);
    discardOperations(settings);

    // The template starts as a new record.
    const OperationConfig record;
    settings.newLocalPort = record.localPort;
    settings.newRemotePort = record.remotePort;
    settings.newMaxSessions = record.maxSessions;
    settings.newBounce = record.bounce;
    settings.newProtocolTcp = record.protocol == protocolTcp;
    settings.newProtocolUdp = record.protocol == protocolUdp;
    settings.newUdpTimeoutMs = record.udpTimeoutMs;

    settings.showTrayIcon = false;
    settings.trayOnlyWhenMinimized = true;
    settings.hideTaskbarButton = false;
    settings.showBitsPerSecond = true;
    settings.newForwardIcmp = record.forwardIcmp;
    settings.restartPolicy = 1;
    settings.agreementAccepted = false;

    LoggingSettings& logging = settings.logging;
    logging.enabled = false;
    {
        std::lock_guard lock(logging.loggingLock);
        logging.dateTimeFormat = defaultDateTimeFormat;
        logging.entryFormat = defaultEntryFormat(settings.language);
    }
    logging.flushIntervalSeconds = 10;
    logging.skipBlocked = false;

    settings.helpTopic = 0;
    settings.trayQuestionShown = false;
    settings.startMinimized = false;
    settings.minimizeOnClose = false;
}

} // namespace zavrin
