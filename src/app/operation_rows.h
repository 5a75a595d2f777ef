#pragma once

#include "logging/ui_language.h"

#include <QString>

namespace zavrin {

struct ForwardingOperation;

// The status words of a row of the operations list.
enum class RowStatus { Stopped, Started, Stopping, ErrorStopping, ErrorStarting };

QString rowStatusText(RowStatus status, UiLanguage language);

// The word for a start that has returned: "Started" when it runs, else "Error starting".
RowStatus statusAfterStart(const ForwardingOperation& operation);
// The word for a stop that has finished: "Error stopping" while it still runs, else "Stopped".
RowStatus statusAfterStop(const ForwardingOperation& operation);
// The word for a row made by New, or an applied edit of a stopped operation.
RowStatus statusOfNewRow(const ForwardingOperation& operation);

inline constexpr int statusColumn = 0;

QString columnHeading(int column, UiLanguage language);
// The width a column is inserted with, before the stored width replaces it.
int insertedColumnWidth(int column, UiLanguage language);
// The text of columns 1 to 5 for a record (protocol, local IP, local port, remote host, port).
QString columnText(const ForwardingOperation& operation, int column, UiLanguage language);

// The order of a heading-click sort by `column` with direction +1 or -1: negative when `a`
// comes first. With +1 the numeric columns sort descending and the host column ascending.
int compareOperations(const ForwardingOperation* a, const ForwardingOperation* b, int column,
                      int direction);

} // namespace zavrin
