// Operation ids: given when the list takes a record, kept while rows shift around it, never
// given again after the record went.
#include "core/operations.h"

#include <set>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

std::unique_ptr<ForwardingOperation> record(uint16_t localPort) {
    OperationConfig config;
    config.localPort = localPort;
    config.remoteHost = "127.0.0.1";
    config.remotePort = 9;
    return std::make_unique<ForwardingOperation>(config);
}

TEST(OperationIds, EachRecordKeepsItsOwnIdWhileRowsShift) {
    Operations store;
    std::set<OperationId> ids;
    for (uint16_t port : {1001, 1002, 1003}) {
        store.insertAtTop(record(port), RowStatus::Stopped);
        EXPECT_NE(store.recordAt(0)->id, 0u);
        ids.insert(store.recordAt(0)->id);
    }
    EXPECT_EQ(ids.size(), 3u);

    const OperationId bottom = store.recordAt(2)->id;
    store.insertAtTop(record(1004), RowStatus::Stopped);
    EXPECT_EQ(store.rowOfId(bottom), 3);
    EXPECT_EQ(store.recordWithId(bottom)->localPort, 1001);
}

TEST(OperationIds, ARemovedRecordsIdNamesNothingAndIsNotGivenAgain) {
    Operations store;
    for (uint16_t port : {1001, 1002})
        store.insertAtTop(record(port), RowStatus::Stopped);
    const OperationId gone = store.recordAt(0)->id;
    ASSERT_TRUE(store.deleteOperation(store.recordAt(0)).acted());
    EXPECT_EQ(store.recordWithId(gone), nullptr);
    EXPECT_EQ(store.rowOfId(gone), -1);

    // A new record may well take the removed one's address; it never takes its id.
    store.addOperation(record(1003));
    EXPECT_NE(store.recordAt(0)->id, gone);
    EXPECT_EQ(store.recordWithId(gone), nullptr);
    EXPECT_EQ(store.recordWithId(0), nullptr);
}

} // namespace
} // namespace zavrin
