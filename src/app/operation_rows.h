#pragma once

#include "core/row_status.h"
#include "logging/ui_language.h"
#include "storage/app_settings.h"

#include <array>
#include <optional>

#include <QString>

namespace zavrin {

struct ForwardingOperation;

QString rowStatusText(RowStatus status, UiLanguage language);

// The columns of the operations list in their index order; the index is also the column's
// sort key and its place in the stored column order and widths.
enum class Column { Status, Protocol, LocalIp, LocalPort, RemoteHost, RemotePort };

inline constexpr std::array<Column, columnCount> allColumns = {
    Column::Status,    Column::Protocol,   Column::LocalIp,
    Column::LocalPort, Column::RemoteHost, Column::RemotePort,
};
// The columns a record's configuration fills; Status shows the row's status word instead.
inline constexpr std::array<Column, columnCount - 1> configurationColumns = {
    Column::Protocol, Column::LocalIp, Column::LocalPort, Column::RemoteHost, Column::RemotePort,
};

constexpr int columnIndex(Column column) {
    return static_cast<int>(column);
}
// The column of a list index; none outside 0 to 5.
std::optional<Column> columnAt(int index);

QString columnHeading(Column column, UiLanguage language);
// The width a column is inserted with, before the stored width replaces it.
int insertedColumnWidth(Column column, UiLanguage language);
// The text a configuration column shows for a record; empty for Status.
QString columnText(const ForwardingOperation& operation, Column column, UiLanguage language);

// The order of a heading-click sort by `column` with direction +1 or -1: negative when `a`
// comes first. With +1 the numeric columns sort descending and the host column ascending.
int compareOperations(const ForwardingOperation* a, const ForwardingOperation* b, Column column,
                      int direction);

} // namespace zavrin
