// The operations core as a settings file on its own uses it: a store that runs nothing, whose
// commands act at once and leave the marks a file read, and whose observers hear every change.
#include "core/operations.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// The running mark is set on the finished record, because the config it is built from here carries
// only the port and the remote end.
std::unique_ptr<ForwardingOperation> stored(uint16_t localPort, bool runningMark) {
    OperationConfig config;
    config.localPort = localPort;
    config.remoteHost = "127.0.0.1";
    config.remotePort = 9;
    auto record = std::make_unique<ForwardingOperation>(config);
    record->storedRunning = runningMark;
    return record;
}

// The rows of a store with three records, the middle one with a stored running mark.
struct StoreOfThree : ::testing::Test {
    Operations store;
    // Signals in the order they arrived. SetUp connects only after its inserts, so a test starts
    // with an empty list and hears just what its own commands caused.
    std::vector<std::string> heard;

    void SetUp() override {
        // Each insert takes row 0 and pushes the earlier ones down, which leaves 1003, 1002, 1001
        // in rows 0, 1, 2 and the stored mark in row 1.
        for (uint16_t port : {1001, 1002, 1003})
            store.insertAtTop(stored(port, port == 1002), RowStatus::Stopped);
        QObject::connect(&store, &Operations::rowRemoved, &store,
                         [this](int row) { heard.push_back("removed " + std::to_string(row)); });
        QObject::connect(&store, &Operations::configurationChanged, &store,
                         [this](int row) { heard.push_back("changed " + std::to_string(row)); });
    }

    // Needs a record behind each counted row, so it does not fit after gatherBottomUp, when
    // count() is still 3 but the store owns no records.
    std::vector<uint16_t> portsTopFirst() const {
        std::vector<uint16_t> ports;
        for (int row = 0; row < store.count(); ++row)
            ports.push_back(store.recordAt(row)->localPort);
        return ports;
    }
};

TEST_F(StoreOfThree, RowsStandInOnScreenOrderTheLastInsertedOnTop) {
    EXPECT_EQ(portsTopFirst(), (std::vector<uint16_t>{1003, 1002, 1001}));
    EXPECT_FALSE(store.runsRecords());
    EXPECT_EQ(store.rowOf(store.recordAt(2)), 2);
    // Row 3 is one past the end: there is no record there, and the status reads as Stopped.
    EXPECT_EQ(store.recordAt(3), nullptr);
    EXPECT_EQ(store.status(3), RowStatus::Stopped);
}

TEST_F(StoreOfThree, EditActsAtOnceAndKeepsTheStoredRunningMark) {
    ForwardingOperation* middle = store.recordAt(1);
    OperationConfig changed = middle->config();
    changed.localPort = 2002;
    changed.maxSessions = 7;
    const CommandResult result = store.editOperation(middle, changed);
    EXPECT_TRUE(result.acted());
    EXPECT_EQ(result.worker, 0u) << "nothing to stop, so no worker";
    EXPECT_EQ(middle->config(), changed);
    EXPECT_TRUE(middle->storedRunning) << "the mark the file read is saved again";
    EXPECT_FALSE(middle->running.load());
    // The whole list is compared, so a second signal or one for another row would fail here too.
    EXPECT_EQ(heard, (std::vector<std::string>{"changed 1"}));
}

TEST_F(StoreOfThree, DeleteRemovesTheRowAtOnceEvenWithAStoredRunningMark) {
    const CommandResult result = store.deleteOperation(store.recordAt(1));
    EXPECT_TRUE(result.acted());
    EXPECT_EQ(result.worker, 0u);
    EXPECT_EQ(portsTopFirst(), (std::vector<uint16_t>{1003, 1001}));
    EXPECT_EQ(heard, (std::vector<std::string>{"removed 1"}));
}

TEST_F(StoreOfThree, StartAndStopRunNothingAndRecordsWithoutARowAreRefused) {
    EXPECT_EQ(store.startOperation(store.recordAt(0)).refusal, Refusal::NotRunning);
    EXPECT_EQ(store.stopOperation(store.recordAt(1)).refusal, Refusal::NotRunning);
    EXPECT_FALSE(store.recordAt(0)->running.load());

    // Never put into the store, so it has no row and is refused just as a null pointer is.
    ForwardingOperation outside;
    EXPECT_EQ(store.editOperation(&outside, OperationConfig{}).refusal, Refusal::NoItemSelected);
    EXPECT_EQ(store.deleteOperation(nullptr).refusal, Refusal::NoItemSelected);
    EXPECT_EQ(store.count(), 3);
}

TEST_F(StoreOfThree, AHeldRecordIsRefusedUntilItsTokenGoes) {
    ForwardingOperation* top = store.recordAt(0);
    {
        // The hold lasts until the closing brace. Even an edit that changes nothing is refused
        // meanwhile, so the check does not depend on the new values.
        const Operations::Hold held(store, *top);
        EXPECT_EQ(store.deleteOperation(top).refusal, Refusal::NotWhileStopping);
        EXPECT_EQ(store.editOperation(top, top->config()).refusal, Refusal::NotWhileStopping);
    }
    EXPECT_TRUE(store.deleteOperation(top).acted());
}

TEST_F(StoreOfThree, ASaveReadsTheRowsBottomFirstWithTheMarksTheFileRead) {
    // Saved order is the reverse of screen order. Inserting these records at the top one after
    // another, 1001 first, gives the same screen again.
    const std::vector<const ForwardingOperation*> rows = store.savedRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->localPort, 1001);
    EXPECT_EQ(rows[2]->localPort, 1003);
    EXPECT_TRUE(rows[1]->storedRunning) << "nothing ran here to say otherwise";
    EXPECT_EQ(store.ownedRecords().size(), 3u) << "the records stay where they are";
}

TEST_F(StoreOfThree, AtTheEndTheRecordsAreHandedOverBottomFirst) {
    // Unlike savedRows, which only lends pointers, this moves the records out: the returned list
    // owns them from here on.
    OperationList gathered = store.gatherBottomUp();
    ASSERT_EQ(gathered.size(), 3u);
    EXPECT_EQ(gathered[0]->localPort, 1001);
    EXPECT_EQ(gathered[2]->localPort, 1003);
    EXPECT_TRUE(store.ownedRecords().empty());
    EXPECT_EQ(store.count(), 3) << "the rows stay while their records are away";
}

} // namespace
} // namespace zavrin
