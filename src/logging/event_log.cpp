#include "logging/event_log.h"

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/thread_start.h"

#include <new>
#include <string_view>

namespace zavrin {

namespace {

// The writer looks at the due mark this often; a batch waits at most this long after its tick.
constexpr int writerTickMs = 100;
constexpr int stopPollMs = 10;
constexpr std::string_view lineBreak = "\r\n";

// What one line takes in the file.
size_t fileBytes(const std::string& text) {
    return lineBreak.size() + text.size();
}

} // namespace

EventLog::EventLog(size_t keptBytes) : m_keptBytes(keptBytes), m_tail(&m_head) {}

EventLog::~EventLog() {
    // A running writer reads the queue and the flags; it must be gone before they are.
    stopWriter();
    size_t bytes = 0;
    releaseChain(takeChain(bytes));
}

void EventLog::append(std::string line) {
    // Out of memory the line is lost rather than the engine thread.
    Entry* entry = new (std::nothrow) Entry{std::move(line), nullptr};
    if (!entry)
        return;
    Entry* dropped = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_tail.load()->next = entry;
        m_tail.store(entry);
        m_queuedBytes += fileBytes(entry->text);
        dropped = unlinkOldestBeyondBound();
    }
    releaseChain(dropped);
}

void EventLog::flushTick() {
    // Read without the lock: a line appended just after this check waits for the next tick.
    if (hasQueuedLines())
        m_flushDue.store(true);
}

bool EventLog::hasQueuedLines() const {
    return m_tail.load() != &m_head;
}

size_t EventLog::queuedLineCount() const {
    std::lock_guard lock(m_lock);
    size_t count = 0;
    for (const Entry* entry = m_head.next; entry; entry = entry->next)
        ++count;
    return count;
}

bool EventLog::startWriter(const LoggingSettings& settings) {
    if (m_writerRunning.exchange(true))
        return false;
    m_writerStopRequested.store(false);
    if (!startThread("zv-log-writer", [this, &settings] { runWriter(settings); })) {
        m_writerRunning.store(false);
        return false;
    }
    return true;
}

void EventLog::stopWriter() {
    // Called by the owner's thread only (exit, destruction); without a writer nobody would
    // acknowledge the request.
    if (!m_writerRunning.load())
        return;
    m_writerStopRequested.store(true);
    while (m_writerStopRequested.load())
        sleepMs(stopPollMs);
}

void EventLog::runWriter(const LoggingSettings& settings) {
    while (!m_writerStopRequested.load()) {
        sleepMs(writerTickMs);
        if (m_flushDue.load() && settings.enabled.load()) {
            m_flushDue.store(false);
            writeQueuedLines(settings);
        }
    }
    // The lines of the last moments before the exit go too.
    if (settings.enabled.load())
        writeQueuedLines(settings);
    m_writerRunning.store(false);
    // The acknowledgement is the last touch of this object: the owner may destroy it as soon as
    // it sees the flag cleared.
    m_writerStopRequested.store(false);
}

void EventLog::writeQueuedLines(const LoggingSettings& settings) {
    size_t bytes = 0;
    Entry* chain = takeChain(bytes);
    if (!chain)
        return;

    // The entries stay until the batch is in the file: they are what goes back on a failure.
    Entry* last = chain;
    std::string batch;
    try {
        batch.reserve(bytes);
    } catch (const std::bad_alloc&) {
        for (; last->next; last = last->next) {
        }
        putBack(chain, last, bytes);
        noteWriteError("no memory for a batch of " + std::to_string(bytes) + " bytes");
        m_failedBatches.fetch_add(1);
        return;
    }
    for (Entry* entry = chain; entry; entry = entry->next) {
        batch += lineBreak;
        batch += entry->text;
        last = entry;
    }

    // appendToFile writes all or nothing, so a retry neither cuts a line nor repeats one.
    const SysResult appended = appendToFile(copyLogFilePath(settings), batch);
    if (appended) {
        releaseChain(chain);
        noteWriteError({});
        m_writtenBatches.fetch_add(1);
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_lastFailure = appended.text();
    }
    putBack(chain, last, bytes);
    noteWriteError(appended.text());
    m_failedBatches.fetch_add(1);
}

void EventLog::noteWriteError(std::string error) {
    std::lock_guard lock(m_lock);
    m_writeError = std::move(error);
}

std::string EventLog::writeError() const {
    std::lock_guard lock(m_lock);
    return m_writeError;
}

std::string EventLog::lastFailure() const {
    std::lock_guard lock(m_lock);
    return m_lastFailure;
}

EventLog::Entry* EventLog::takeChain(size_t& bytes) {
    std::lock_guard lock(m_lock);
    Entry* chain = m_head.next;
    m_head.next = nullptr;
    m_tail.store(&m_head);
    bytes = m_queuedBytes;
    m_queuedBytes = 0;
    return chain;
}

void EventLog::putBack(Entry* chain, Entry* last, size_t bytes) {
    Entry* dropped = nullptr;
    {
        // Ahead of everything appended meanwhile: these lines are older.
        std::lock_guard lock(m_lock);
        last->next = m_head.next;
        m_head.next = chain;
        if (m_tail.load() == &m_head)
            m_tail.store(last);
        m_queuedBytes += bytes;
        dropped = unlinkOldestBeyondBound();
    }
    releaseChain(dropped);
}

EventLog::Entry* EventLog::unlinkOldestBeyondBound() {
    // Called under m_lock. The unlinked entries are released by the caller after the lock.
    Entry* dropped = nullptr;
    Entry** droppedEnd = &dropped;
    while (m_queuedBytes > m_keptBytes && m_head.next != m_tail.load()) {
        Entry* oldest = m_head.next;
        m_head.next = oldest->next;
        m_queuedBytes -= fileBytes(oldest->text);
        oldest->next = nullptr;
        *droppedEnd = oldest;
        droppedEnd = &oldest->next;
        m_droppedLines.fetch_add(1);
    }
    return dropped;
}

void EventLog::releaseChain(Entry* chain) {
    while (chain) {
        Entry* next = chain->next;
        delete chain;
        chain = next;
    }
}

} // namespace zavrin
