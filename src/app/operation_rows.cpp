#include "app/operation_rows.h"

#include "app/main_window_texts.h"
#include "engine/blank_text.h"
#include "engine/forwarding_operation.h"
#include "logging/log_event.h"
#include "toolkit/toolkit.h"

#include <cstdio>
#include <strings.h>

namespace zavrin {

namespace {

struct InsertedWidth {
    int english;
    int german;
};

// By column index; the headings are in the window's text table.
constexpr InsertedWidth insertedWidths[] = {
    {80, 80}, {80, 80}, {120, 120}, {90, 120}, {200, 240}, {150, 215},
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
        return toolkit::textFor(mainWindowText::stopped, language);
    case RowStatus::Started:
        return toolkit::textFor(mainWindowText::started, language);
    case RowStatus::Stopping:
        return toolkit::textFor(mainWindowText::stopping, language);
    case RowStatus::ErrorStopping:
        return toolkit::textFor(mainWindowText::errorStopping, language);
    case RowStatus::ErrorStarting:
        return toolkit::textFor(mainWindowText::errorStarting, language);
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
    return toolkit::textFor(mainWindowText::columnHeadings[static_cast<size_t>(column)], language);
}

int insertedColumnWidth(int column, UiLanguage language) {
    if (column < 0 || column >= 6)
        return 0;
    return isGerman(language) ? insertedWidths[column].german : insertedWidths[column].english;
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
