#pragma once

#include "core/row_status.h"
#include "engine/forwarding_operation.h"

#include <cstdio>
#include <map>
#include <string>

#include <QObject>

namespace zavrin {

class EventLog;
class Operations;
struct ForwardingOperation;
struct LoggingSettings;

// Where nobody sees a window (the service, a run in the foreground of a container) standard error
// is the operator's only view: one line for each real change of an operation's state (started,
// failed to start, stopped, failed to stop; nothing for a row that never ran), for each change of
// the configuration (an operation added, changed or removed, logging switched, the miscellaneous
// settings set), for the log file that cannot be written and is written again, and for each
// operation still running when the program ends. Failures carry the journal's error priority.
class ServiceJournal : public QObject {
public:
    ServiceJournal(Operations& operations, const LoggingSettings& logging, const EventLog& log,
                   std::FILE* out);

    // The rows are loaded: rows inserted from now on are additions.
    void loaded() { m_loaded = true; }
    void loggingChanged();
    void settingsChanged();
    // After a flush tick: whether the last batch could be written, when that changed.
    void logWritten();
    // Before the operations stop at the program's end.
    void programEnds();

private:
    void say(bool failure, const std::string& text);
    void rowStatus(int row);
    void rowChanged(int row);

    Operations& m_operations;
    const LoggingSettings& m_logging;
    const EventLog& m_log;
    std::FILE* m_out;
    bool m_loaded = false;
    // The last state said of each record and its configuration as last said, so that a row
    // shown again as it was says nothing, and a row that never ran says no stop.
    // By id: a new record may take a removed one's address.
    std::map<OperationId, RowStatus> m_said;
    std::map<OperationId, std::string> m_configuration;
    std::string m_logError;
};

} // namespace zavrin
