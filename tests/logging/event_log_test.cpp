#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "platform/clock.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::fileExists;
using test::readFile;
using test::TemporaryDirectory;
using test::waitFor;
using test::writeFile;

// The writer looks every 100 ms; this is long enough for several of its ticks.
constexpr int severalTicksMs = 600;

// A log with a running writer over settings of its own. The writer stops before the settings go.
struct LogFixture {
    explicit LogFixture(const std::string& path, bool enabled = true) {
        settings.logFilePath = path;
        settings.enabled.store(enabled);
        started = log.startWriter(settings);
    }
    ~LogFixture() { log.stopWriter(); }

    void setPath(const std::string& path) {
        std::lock_guard lock(settings.loggingLock);
        settings.logFilePath = path;
    }

    LoggingSettings settings;
    EventLog log;
    bool started = false;
};

TEST(EventLog, LinesOfOneIntervalArriveAsOneBatchInOrder) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);

    fixture.log.append("first");
    fixture.log.append("second");
    fixture.log.append("third");
    EXPECT_TRUE(fixture.log.hasQueuedLines());
    sleepMs(severalTicksMs);
    EXPECT_FALSE(fileExists(path)) << "nothing is written before the flush tick";

    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "\r\nfirst\r\nsecond\r\nthird"; }))
        << readFile(path);
    EXPECT_FALSE(fixture.log.hasQueuedLines());
    EXPECT_FALSE(fixture.log.flushDue());
}

TEST(EventLog, FlushTickOnEmptyQueueMarksNothingDue) {
    EventLog log;
    EXPECT_FALSE(log.hasQueuedLines());
    log.flushTick();
    EXPECT_FALSE(log.flushDue());
    log.append("line");
    log.flushTick();
    EXPECT_TRUE(log.flushDue());
}

TEST(EventLog, AppendsToExistingFileWithoutTruncating) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    writeFile(path, "kept");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);

    fixture.log.append("one");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "kept\r\none"; })) << readFile(path);

    fixture.log.append("two");
    fixture.log.append("three");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "kept\r\none\r\ntwo\r\nthree"; }))
        << readFile(path);
}

TEST(EventLog, MissingFolderKeepsEveryBatchUntilTheFileCanBeWrittenAgain) {
    TemporaryDirectory dir;
    const std::string folder = dir.file("logs");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/events.log";
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);
    fixture.log.append("before");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "\r\nbefore"; })) << readFile(path);

    // Three batches while the folder is gone; each fails and stays queued.
    std::filesystem::remove_all(folder);
    std::string expected;
    for (int batch = 1; batch <= 3; ++batch) {
        for (int line = 1; line <= 3; ++line) {
            const std::string text = "outage " + std::to_string(batch) + "." + std::to_string(line);
            fixture.log.append(text);
            expected += "\r\n" + text;
        }
        fixture.log.flushTick();
        ASSERT_TRUE(waitFor([&] { return fixture.log.failedBatches() == uint64_t(batch); }));
        EXPECT_TRUE(fixture.log.hasQueuedLines());
        // What status and the journal tell while it lasts.
        EXPECT_EQ(fixture.log.writeError(), "open " + path + ": No such file or directory");
    }
    EXPECT_FALSE(fileExists(folder));

    std::filesystem::create_directory(folder);
    fixture.log.append("after");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return fixture.log.writtenBatches() == 2; }));
    EXPECT_FALSE(fixture.log.hasQueuedLines());
    EXPECT_EQ(readFile(path), expected + "\r\nafter") << "every line once and in order";
    EXPECT_EQ(fixture.log.writeError(), "");
    EXPECT_EQ(fixture.log.failedBatches(), 3u);
    EXPECT_EQ(fixture.log.droppedLines(), 0u);
}

TEST(EventLog, FullFileSystemLeavesNoCutLineAndNoLineTwice) {
    test::SmallFileSystem fs("size=64k");
    if (!fs.mounted())
        GTEST_SKIP() << fs.skipReason();
    const std::string path = fs.file("events.log");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);
    fixture.log.append("before");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "\r\nbefore"; })) << readFile(path);

    // The rest of the log file's page is free: the batch, far longer, fits only in part.
    ASSERT_TRUE(fs.fillWith("filler"));
    std::string expected = "\r\nbefore";
    for (int line = 0; line < 200; ++line) {
        const std::string text = "line " + std::to_string(line) + " " + std::string(90, '.');
        fixture.log.append(text);
        expected += "\r\n" + text;
    }
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return fixture.log.failedBatches() >= 1; }));
    EXPECT_EQ(readFile(path), "\r\nbefore") << "no part of the batch stays";

    ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);
    const uint64_t writtenBefore = fixture.log.writtenBatches();
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return fixture.log.writtenBatches() > writtenBefore; }));
    EXPECT_FALSE(fixture.log.hasQueuedLines());
    // Compared whole but printed by size: a difference would otherwise print 20 kB twice.
    const std::string content = readFile(path);
    EXPECT_EQ(content.size(), expected.size());
    EXPECT_TRUE(content == expected);
}

TEST(EventLog, FullQueueDropsTheOldestLines) {
    // Room for three lines of "line N" (6 bytes and the line break each).
    constexpr size_t threeLines = 3 * 8;
    struct Case {
        const char* name;
        bool outage; // the lines pile up behind failed batches rather than before the first
    };
    for (const Case c : {Case{"queued before the first batch", false},
                         Case{"kept through failed batches", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const std::string folder = dir.file("logs");
        if (!c.outage)
            std::filesystem::create_directory(folder);
        LoggingSettings settings;
        settings.logFilePath = folder + "/events.log";
        settings.enabled.store(true);
        EventLog log(threeLines);
        ASSERT_TRUE(log.startWriter(settings));

        for (int line = 1; line <= 7; ++line) {
            log.append("line " + std::to_string(line));
            if (c.outage) {
                log.flushTick();
                ASSERT_TRUE(waitFor([&] { return log.failedBatches() == uint64_t(line); }));
            }
        }
        EXPECT_EQ(log.droppedLines(), 4u);
        std::filesystem::create_directories(folder);
        const uint64_t writtenBefore = log.writtenBatches();
        log.flushTick();
        ASSERT_TRUE(waitFor([&] { return log.writtenBatches() > writtenBefore; }));
        EXPECT_FALSE(log.hasQueuedLines());
        EXPECT_EQ(readFile(settings.logFilePath), "\r\nline 5\r\nline 6\r\nline 7");
        log.stopWriter();
    }
}

TEST(EventLog, ALineLongerThanTheBoundIsStillKept) {
    EventLog log(4);
    log.append("older");
    log.append("much longer than four bytes");
    EXPECT_EQ(log.droppedLines(), 1u) << "the newest line is never dropped";
    EXPECT_TRUE(log.hasQueuedLines());
}

TEST(EventLog, DisabledLoggingKeepsQueueUntilEnabledAgain) {
    struct Case {
        const char* name;
        bool otherPath;
    };
    for (const Case c : {Case{"same path", false}, Case{"other path", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const std::string first = dir.file("first.log");
        LogFixture fixture(first, /*enabled=*/false);
        ASSERT_TRUE(fixture.started);

        fixture.log.append("queued while off");
        fixture.log.flushTick();
        sleepMs(severalTicksMs);
        EXPECT_FALSE(fileExists(first)) << "no file access while disabled";
        EXPECT_TRUE(fixture.log.hasQueuedLines());
        EXPECT_TRUE(fixture.log.flushDue());

        const std::string target = c.otherPath ? dir.file("second.log") : first;
        fixture.setPath(target);
        fixture.settings.enabled.store(true);
        ASSERT_TRUE(waitFor([&] { return readFile(target) == "\r\nqueued while off"; }))
            << readFile(target);
        if (c.otherPath) {
            EXPECT_FALSE(fileExists(first));
        }
    }
}

TEST(EventLog, DisablingStopsFileAccessAtNextTick) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);

    fixture.log.append("written");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "\r\nwritten"; }));

    fixture.settings.enabled.store(false);
    fixture.log.append("held back");
    fixture.log.flushTick();
    sleepMs(severalTicksMs);
    EXPECT_EQ(readFile(path), "\r\nwritten");
    EXPECT_TRUE(fixture.log.hasQueuedLines());
}

TEST(EventLog, StopWritesTheLinesQueuedAfterTheLastBatch) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);

    fixture.log.append("batched");
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return readFile(path) == "\r\nbatched"; }));

    fixture.log.append("late one");
    fixture.log.append("late two");
    fixture.log.stopWriter();
    EXPECT_FALSE(fixture.log.writerStopRequested()) << "the writer acknowledged";
    EXPECT_FALSE(fixture.log.hasQueuedLines());
    EXPECT_EQ(readFile(path), "\r\nbatched\r\nlate one\r\nlate two");
}

TEST(EventLog, StopKeepsTheQueueWhenLoggingIsDisabledOrTheFileCannotBeWritten) {
    struct Case {
        const char* name;
        bool enabled;
        const char* file;
    };
    for (const Case c : {Case{"logging disabled", false, "events.log"},
                         Case{"folder missing", true, "absent/events.log"}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        const std::string path = dir.file(c.file);
        auto fixture = std::make_unique<LogFixture>(path, c.enabled);
        ASSERT_TRUE(fixture->started);
        fixture->log.append("late");
        fixture->log.append("later");
        fixture->log.stopWriter();
        EXPECT_FALSE(fixture->log.writerStopRequested()) << "the writer acknowledged";
        EXPECT_TRUE(fixture->log.hasQueuedLines());
        // What the exit names as not written.
        EXPECT_EQ(fixture->log.queuedLineCount(), 2u);
        EXPECT_FALSE(fileExists(path));
        // Destroying the log releases what is still queued (checked by the leak sanitizer).
        fixture.reset();
    }
}

TEST(EventLog, StopWithoutWriterReturnsAndWriterCanStartAgain) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    LoggingSettings settings;
    settings.logFilePath = path;
    settings.enabled.store(true);
    EventLog log;
    log.stopWriter(); // no writer: must not wait for an acknowledgement

    ASSERT_TRUE(log.startWriter(settings));
    EXPECT_FALSE(log.startWriter(settings)) << "one writer per log";
    log.stopWriter();

    ASSERT_TRUE(log.startWriter(settings));
    log.append("after restart");
    log.flushTick();
    EXPECT_TRUE(waitFor([&] { return readFile(path) == "\r\nafter restart"; }));
    log.stopWriter();
}

TEST(EventLog, DestroyingWithRunningWriterStopsItFirst) {
    TemporaryDirectory dir;
    LoggingSettings settings;
    settings.logFilePath = dir.file("events.log");
    settings.enabled.store(true);
    for (int round = 0; round < 5; ++round) {
        auto log = std::make_unique<EventLog>();
        ASSERT_TRUE(log->startWriter(settings));
        log->append("queued");
        log->flushTick();
        log.reset(); // the writer must be gone before its queue and flags are
    }
}

TEST(EventLog, ConcurrentAppendsLoseNoLine) {
    TemporaryDirectory dir;
    const std::string path = dir.file("events.log");
    LogFixture fixture(path);
    ASSERT_TRUE(fixture.started);

    constexpr int threads = 8;
    constexpr int linesPerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&fixture, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                // GCC 12 -O3 false alarm on "x" + temporary string (GCC bugs 105329, 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
                fixture.log.append("t" + std::to_string(t) + "-" + std::to_string(i));
#pragma GCC diagnostic pop
                if (i % 100 == 0)
                    fixture.log.flushTick(); // batches taken while appends go on
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    fixture.log.flushTick();
    ASSERT_TRUE(waitFor([&] { return !fixture.log.hasQueuedLines() && !fixture.log.flushDue(); }));
    fixture.log.stopWriter();

    const std::string content = readFile(path);
    ASSERT_EQ(content.rfind("\r\n", 0), 0u);
    std::vector<std::string> lines;
    size_t position = 2;
    while (true) {
        size_t next = content.find("\r\n", position);
        lines.push_back(content.substr(position, next - position));
        if (next == std::string::npos)
            break;
        position = next + 2;
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(threads * linesPerThread));
    const std::set<std::string> unique(lines.begin(), lines.end());
    EXPECT_EQ(unique.size(), lines.size());

    // Each producer's lines keep their order.
    std::vector<int> nextIndex(threads, 0);
    for (const std::string& line : lines) {
        const size_t dash = line.find('-');
        ASSERT_NE(dash, std::string::npos) << line;
        const int t = std::stoi(line.substr(1, dash - 1));
        const int i = std::stoi(line.substr(dash + 1));
        EXPECT_EQ(i, nextIndex[t]) << line;
        nextIndex[t] = i + 1;
    }
}

} // namespace
} // namespace zavrin
