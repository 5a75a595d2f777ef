#include "app/operation_rows.h"

#include "engine/blank_text.h"
#include "engine/forwarding_operation.h"
#include "logging/log_event.h"
#include "toolkit/toolkit.h"

#include <cstdio>
#include <strings.h>

namespace zavrin {

namespace {

struct ColumnInfo {
    const char* english;
    const char* german;
    int widthEnglish;
    int widthGerman;
};

constexpr ColumnInfo columns[] = {
    {"Status", "Status", 80, 80},
    {"Protocol", "Protokoll", 80, 80},
    {"Local IP", "Lokale IP", 120, 120},
    {"Local port", "Lokaler Port", 90, 120},
    {"Forward to host", "Entfernte Adresse", 200, 240},
    {"Forward to port", "Entfernter Port", 150, 215},
};

QString number(unsigned value) {
    return QString::number(value);
}

// Sorting by numbers: a below b sorts a after b for direction +1.
template <typename T> int compareNumbers(T a, T b, int direction) {
    if (a < b)
        return direction;
    if (a > b)
        return -direction;
    return 0;
}

// The four bytes of an address in network order, first octet first.
unsigned octet(uint32_t networkOrder, int index) {
    return reinterpret_cast<const unsigned char*>(&networkOrder)[index];
}

} // namespace

QString rowStatusText(RowStatus status, UiLanguage language) {
    switch (status) {
    case RowStatus::Stopped:
        return toolkit::fromText(pick(language, "Stopped", "Gestoppt"));
    case RowStatus::Started:
        return toolkit::fromText(pick(language, "Started", "Begonnen"));
    case RowStatus::Stopping:
        return toolkit::fromText(pick(language, "Stopping", "Stoppen"));
    case RowStatus::ErrorStopping:
        return toolkit::fromText(pick(language, "Error stopping", "Störung Stoppen"));
    case RowStatus::ErrorStarting:
        return toolkit::fromText(pick(language, "Error starting", "Störung Beginnen"));
    }
    return {};
}

RowStatus statusAfterStart(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::Started : RowStatus::ErrorStarting;
}

RowStatus statusAfterStop(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::ErrorStopping : RowStatus::Stopped;
}

RowStatus statusOfNewRow(const ForwardingOperation& operation) {
    return operation.running.load() ? RowStatus::Started : RowStatus::Stopped;
}

QString columnHeading(int column, UiLanguage language) {
    if (column < 0 || column >= 6)
        return {};
    return toolkit::fromText(pick(language, columns[column].english, columns[column].german));
}

int insertedColumnWidth(int column, UiLanguage language) {
    if (column < 0 || column >= 6)
        return 0;
    return isGerman(language) ? columns[column].widthGerman : columns[column].widthEnglish;
}

QString columnText(const ForwardingOperation& operation, int column, UiLanguage language) {
    switch (column) {
    case 1:
        if (operation.protocol == protocolTcp)
            return QStringLiteral("TCP");
        if (operation.protocol == protocolUdp)
            return QStringLiteral("UDP");
        return {};
    case 2:
        return QStringLiteral("%1.%2.%3.%4")
            .arg(octet(operation.localAddress, 0))
            .arg(octet(operation.localAddress, 1))
            .arg(octet(operation.localAddress, 2))
            .arg(octet(operation.localAddress, 3));
    case 3:
        return number(operation.localPort);
    case 4:
        if (operation.bounce || isBlank(operation.remoteHost))
            return toolkit::fromText(clientHostText(language));
        return toolkit::fromText(operation.remoteHost);
    case 5:
        return number(operation.remotePort);
    default:
        return {};
    }
}

int compareOperations(const ForwardingOperation* a, const ForwardingOperation* b, int column,
                      int direction) {
    if (!a || !b)
        return 0;
    switch (column) {
    case 0:
        // false before true: a stopped record counts as the smaller one.
        return compareNumbers(int(a->running.load()), int(b->running.load()), direction);
    case 1:
        return compareNumbers(static_cast<int32_t>(a->protocol), static_cast<int32_t>(b->protocol),
                              direction);
    case 2:
        for (int i = 0; i < 4; ++i)
            if (int result =
                    compareNumbers(octet(a->localAddress, i), octet(b->localAddress, i), direction))
                return result;
        return 0;
    case 3:
        return compareNumbers(a->localPort, b->localPort, direction);
    case 4: {
        const int result = strcasecmp(a->remoteHost.c_str(), b->remoteHost.c_str());
        return direction * (result < 0 ? -1 : result > 0 ? 1 : 0);
    }
    case 5:
        return compareNumbers(a->remotePort, b->remotePort, direction);
    default:
        return 0;
    }
}

} // namespace zavrin
