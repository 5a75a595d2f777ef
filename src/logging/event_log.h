#pragma once

#include "logging/logging_settings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace zavrin {

// The queue of formatted log lines and its writer thread. Engine threads append; the main
// window's flush tick marks the queue due; the writer appends each due batch to the log file in
// one open, write and close.
class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Queues one line. Constant time under a short lock; never touches the disk.
    void append(std::string line);

    // The flush timer's tick: marks the queue due when anything is queued.
    void flushTick();

    // Starts the writer thread over `settings` (which must outlive the writer). The caller has
    // raised the application's thread count for it. False when no thread could be started.
    bool startWriter(const LoggingSettings& settings);

    // Asks the writer to end and waits until it has acknowledged. Queued lines are not written.
    void stopWriter();

    bool hasQueuedLines() const;
    bool flushDue() const { return m_flushDue.load(); }
    bool writerStopRequested() const { return m_writerStopRequested.load(); }

private:
    struct Entry {
        std::string text;
        Entry* next = nullptr;
    };

    void runWriter(const LoggingSettings& settings);
    void writeDueBatch(const LoggingSettings& settings);
    Entry* takeChain();
    static void releaseChain(Entry* chain);

    Entry m_head;
    std::atomic<Entry*> m_tail;
    mutable std::mutex m_lock;
    std::atomic<bool> m_flushDue{false};
    std::atomic<bool> m_writerStopRequested{false};
    std::atomic<bool> m_writerRunning{false};
};

} // namespace zavrin
