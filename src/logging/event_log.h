#pragma once

#include "logging/logging_settings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zavrin {

// The queue of formatted log lines and its writer thread. Engine threads append; the main
// window's flush tick marks the queue due; the writer appends each due batch to the log file in
// one open, write and close. A batch that cannot be written (folder missing, no permission, full
// disk) goes back to the front of the queue and is tried again at the next due tick, so every
// line arrives once and in order when the file can be written again.
class EventLog {
public:
    // What the queue keeps at most, counted as the bytes the lines take in the file. Beyond it
    // the oldest lines are dropped, never the newest, so that a log file that stays unwritable
    // cannot take all memory. A batch being written is not counted until it comes back.
    static constexpr size_t defaultKeptBytes = size_t{64} << 20;

    explicit EventLog(size_t keptBytes = defaultKeptBytes);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Queues one line. Constant time under a short lock (dropping the oldest line when the queue
    // is full takes the same); never touches the disk.
    void append(std::string line);

    // The flush timer's tick: marks the queue due when anything is queued.
    void flushTick();

    // Starts the writer thread over `settings` (which must outlive the writer). The caller has
    // raised the application's thread count for it. False when no thread could be started.
    bool startWriter(const LoggingSettings& settings);

    // Asks the writer to end and waits until it has acknowledged. With logging enabled the writer
    // first writes what is still queued, as one last batch; lines that cannot be written then, or
    // with logging disabled, stay queued.
    void stopWriter();

    bool hasQueuedLines() const;
    // The lines in the queue now; at exit, after stopWriter(), those that never reached the file.
    size_t queuedLineCount() const;
    bool flushDue() const { return m_flushDue.load(); }
    bool writerStopRequested() const { return m_writerStopRequested.load(); }
    // Batches that could not be written and went back into the queue.
    uint64_t failedBatches() const { return m_failedBatches.load(); }
    // Batches that are in the file. The queue is empty as soon as the writer takes a batch,
    // before it is written: wait for this to know the lines have arrived.
    uint64_t writtenBatches() const { return m_writtenBatches.load(); }
    // Lines dropped because the queue was full.
    uint64_t droppedLines() const { return m_droppedLines.load(); }
    // Why the last batch could not be written ("open /var/log/x.txt: No such file or
    // directory"); empty once a batch has gone through, and before any failed.
    std::string writeError() const;
    // Why the last batch that failed could not be written ("open /var/log/x: Permission
    // denied"); empty while none has failed.
    std::string lastFailure() const;

private:
    struct Entry {
        std::string text;
        Entry* next = nullptr;
    };

    void runWriter(const LoggingSettings& settings);
    void writeQueuedLines(const LoggingSettings& settings);
    Entry* takeChain(size_t& bytes);
    void putBack(Entry* chain, Entry* last, size_t bytes);
    void noteWriteError(std::string error);
    Entry* unlinkOldestBeyondBound();
    static void releaseChain(Entry* chain);

    const size_t m_keptBytes;
    Entry m_head;
    std::atomic<Entry*> m_tail;
    mutable std::mutex m_lock;
    size_t m_queuedBytes = 0;  // guarded by m_lock
    std::string m_writeError;  // guarded by m_lock
    std::string m_lastFailure; // guarded by m_lock
    std::atomic<uint64_t> m_failedBatches{0};
    std::atomic<uint64_t> m_writtenBatches{0};
    std::atomic<uint64_t> m_droppedLines{0};
    std::atomic<bool> m_flushDue{false};
    std::atomic<bool> m_writerStopRequested{false};
    std::atomic<bool> m_writerRunning{false};
};

} // namespace zavrin
