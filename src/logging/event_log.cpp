#include "logging/event_log.h"

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/thread_start.h"

#include <new>

namespace zavrin {

namespace {

// The writer looks at the due mark this often; a batch waits at most this long after its tick.
constexpr int writerTickMs = 100;
constexpr int stopPollMs = 10;
constexpr const char* lineBreak = "\r\n";

} // namespace

EventLog::EventLog() : m_tail(&m_head) {}

EventLog::~EventLog() {
    // A running writer reads the queue and the flags; it must be gone before they are.
    stopWriter();
    std::lock_guard lock(m_lock);
    releaseChain(m_head.next);
    m_head.next = nullptr;
    m_tail.store(&m_head);
}

void EventLog::append(std::string line) {
    // Out of memory the line is lost rather than the engine thread.
    Entry* entry = new (std::nothrow) Entry{std::move(line), nullptr};
    if (!entry)
        return;
    std::lock_guard lock(m_lock);
    m_tail.load()->next = entry;
    m_tail.store(entry);
}

void EventLog::flushTick() {
    // Read without the lock: a line appended just after this check waits for the next tick.
    if (hasQueuedLines())
        m_flushDue.store(true);
}

bool EventLog::hasQueuedLines() const {
    return m_tail.load() != &m_head;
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
            writeDueBatch(settings);
        }
    }
    m_writerRunning.store(false);
    // The acknowledgement is the last touch of this object: the owner may destroy it as soon as
    // it sees the flag cleared.
    m_writerStopRequested.store(false);
}

void EventLog::writeDueBatch(const LoggingSettings& settings) {
    Entry* chain = takeChain();
    if (!chain)
        return;

    size_t batchSize = 0;
    for (const Entry* entry = chain; entry; entry = entry->next)
        batchSize += entry->text.size() + 2;

    std::string batch;
    try {
        batch.reserve(batchSize);
    } catch (const std::bad_alloc&) {
        // No room for the batch: its lines are lost, the writer goes on.
        releaseChain(chain);
        return;
    }
    while (chain) {
        Entry* next = chain->next;
        batch += lineBreak;
        batch += chain->text;
        delete chain;
        chain = next;
    }

    // Failures (bad path, no permission, full disk) lose the batch silently; the next batch
    // tries again.
    (void)appendToFile(copyLogFilePath(settings), batch);
}

EventLog::Entry* EventLog::takeChain() {
    std::lock_guard lock(m_lock);
    Entry* chain = m_head.next;
    m_head.next = nullptr;
    m_tail.store(&m_head);
    return chain;
}

void EventLog::releaseChain(Entry* chain) {
    while (chain) {
        Entry* next = chain->next;
        delete chain;
        chain = next;
    }
}

} // namespace zavrin
