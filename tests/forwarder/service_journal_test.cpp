// What the journal hears of the log file: one line when it cannot be written, one when it is
// written again, none for each batch in between.
#include "core/operations.h"
#include "forwarder/service_journal.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "support/test_support.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

std::string contentOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

TEST(ServiceJournal, ALogFileThatCannotBeWrittenIsSaidOnceAndAgainWhenItIsWritten) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("logs/events.txt");
    LoggingSettings logging;
    logging.enabled = true;
    logging.logFilePath = path;
    EventLog log;
    ASSERT_TRUE(log.startWriter(logging));
    Operations operations;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out);
    ServiceJournal journal(operations, logging, log, out.get());

    for (int batch = 1; batch <= 3; ++batch) {
        log.append("line");
        log.flushTick();
        ASSERT_TRUE(test::waitFor([&] { return log.failedBatches() == uint64_t(batch); }));
        journal.logWritten();
    }
    std::filesystem::create_directories(folder.file("logs"));
    log.flushTick();
    ASSERT_TRUE(test::waitFor([&] { return log.writtenBatches() == 1; }));
    journal.logWritten();
    log.stopWriter();
    EXPECT_EQ(contentOf(out.get()), "zavrin: the log file " + path + " cannot be written (open " +
                                        path +
                                        ": No such file or directory); 1 lines wait\n"
                                        "zavrin: the log file " +
                                        path + " is written again\n");
}

} // namespace
} // namespace zavrin
