#include "app/operation_rows.h"

#include "app/main_window_texts.h"
#include "control/control_texts.h"
#include "control/operation_requests.h"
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
constexpr InsertedWidth insertedWidths[columnCount] = {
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
    return toolkit::textFor(control::statusWord(status), language);
}

std::optional<Column> columnAt(int index) {
    if (index < 0 || index >= columnCount)
        return std::nullopt;
    return allColumns[static_cast<size_t>(index)];
}

QString columnHeading(Column column, UiLanguage language) {
    return toolkit::textFor(
        mainWindowText::columnHeadings[static_cast<size_t>(columnIndex(column))], language);
}

int insertedColumnWidth(Column column, UiLanguage language) {
    const InsertedWidth& width = insertedWidths[columnIndex(column)];
    return isGerman(language) ? width.german : width.english;
}

QString columnText(const ForwardingOperation& operation, Column column, UiLanguage language) {
    switch (column) {
    case Column::Status:
        return {};
    case Column::Protocol:
        if (operation.protocol == protocolTcp)
            return QStringLiteral("TCP");
        if (operation.protocol == protocolUdp)
            return QStringLiteral("UDP");
        return {};
    case Column::LocalIp:
        return QStringLiteral("%1.%2.%3.%4")
            .arg(octet(operation.localAddress, 0))
            .arg(octet(operation.localAddress, 1))
            .arg(octet(operation.localAddress, 2))
            .arg(octet(operation.localAddress, 3));
    case Column::LocalPort:
        return number(operation.localPort);
    case Column::RemoteHost:
        if (operation.bounce || isBlank(operation.remoteHost))
            return toolkit::fromText(clientHostText(language));
        return toolkit::fromText(operation.remoteHost);
    case Column::RemotePort:
        return number(operation.remotePort);
    }
    return {};
}

int compareOperations(const ForwardingOperation* a, const ForwardingOperation* b, Column column,
                      int direction) {
    if (!a || !b)
        return 0;
    switch (column) {
    case Column::Status:
        // false before true: a stopped record counts as the smaller one.
        return compareNumbers(int(a->running.load()), int(b->running.load()), direction);
    case Column::Protocol:
        return compareNumbers(static_cast<int32_t>(a->protocol), static_cast<int32_t>(b->protocol),
                              direction);
    case Column::LocalIp:
        for (int i = 0; i < 4; ++i)
            if (int result =
                    compareNumbers(octet(a->localAddress, i), octet(b->localAddress, i), direction))
                return result;
        return 0;
    case Column::LocalPort:
        return compareNumbers(a->localPort, b->localPort, direction);
    case Column::RemoteHost: {
        const int result = strcasecmp(a->remoteHost.c_str(), b->remoteHost.c_str());
        return direction * (result < 0 ? -1 : result > 0 ? 1 : 0);
    }
    case Column::RemotePort:
        return compareNumbers(a->remotePort, b->remotePort, direction);
    }
    return 0;
}

} // namespace zavrin
