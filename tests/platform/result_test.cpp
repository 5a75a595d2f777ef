/*
 * Checks how an outcome is carried and worded, either as a bare SysResult or as a Result that
 * holds a value or the cause of its failure. System failures combine the call, its object and an
 * errno, while messages of the program's own have text and no code. The helpers half and quarter
 * produce such messages and hand them up through a second level.
 */
#include "platform/result.h"
#include "platform/sys_result.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Both returns convert implicitly into the Result: 8 gives the value 4, 3 gives the message "odd:
// 3". Comparing with zero also catches negative odd numbers, whose remainder is -1.
Result<int> half(int value) {
    if (value % 2 != 0)
        return Error::message("odd: " + std::to_string(value));
    return value / 2;
}

// Can fail at either step: 5 stops in the first half with "odd: 5", while 6 becomes 3 and stops in
// the second with "odd: 3".
Result<int> quarter(int value) {
    Result<int> first = half(value);
    if (!first)
        return first.cause();
    return half(*first);
}

TEST(Result, SystemFailureNamesCallObjectAndReason) {
    const SysResult bound = SysResult::failure("bind", "0.0.0.0:8080", EADDRINUSE);
    EXPECT_FALSE(bound.ok());
    EXPECT_EQ(bound.error(), EADDRINUSE);
    EXPECT_EQ(bound.text(), "bind 0.0.0.0:8080: Address already in use");

    // With no object to name, its separating space goes too.
    EXPECT_EQ(SysResult::failure("poll", "", EINTR).text(), "poll: Interrupted system call");
}

TEST(Result, ARefusalGivesOurReasonBehindTheCall) {
    const SysResult refused = SysResult::refusal("open", "/tmp/x", EINVAL, "not a regular file");
    EXPECT_FALSE(refused.ok());
    // The reason replaces the system's wording only; the code stays available to callers.
    EXPECT_EQ(refused.error(), EINVAL);
    EXPECT_EQ(refused.text(), "open /tmp/x: not a regular file");
    // Without a reason of ours the system's stands.
    EXPECT_EQ(SysResult::refusal("open", "/tmp/x", EINVAL, "").text(),
              "open /tmp/x: Invalid argument");
}

TEST(Result, FailureWithoutErrnoStillFails) {
    // A system failure always carries a code, so `error() != 0` tells it from success.
    const SysResult unknown = SysResult::failure("read", "x", 0);
    EXPECT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error(), 0);
    EXPECT_EQ(unknown.text(), "read x: unknown error");

    // Our own text has no system reason.
    const Result<int> odd = half(3);
    EXPECT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), 0);
    EXPECT_EQ(odd.text(), "odd: 3");
}

TEST(Result, SuccessCarriesTheValueAndSaysOk) {
    const SysResult done = success();
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.error(), 0);
    EXPECT_EQ(done.text(), "ok");

    const Result<int> value = half(8);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 4);
    EXPECT_EQ(value.valueOr(-1), 4);
    EXPECT_EQ(half(5).valueOr(-1), -1);
}

TEST(Result, FailurePassesUpUnchanged) {
    EXPECT_EQ(*quarter(8), 2);
    // This failure comes from the second call, the next from the first, whose cause is repacked on
    // the way up.
    EXPECT_EQ(quarter(6).cause(), Error::message("odd: 3"));
    EXPECT_EQ(quarter(5).text(), "odd: 5");
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>> held = std::make_unique<int>(7);
    ASSERT_TRUE(held);
    // Calling value() on the moved Result hands the pointer over; a unique_ptr cannot be copied
    // out.
    const std::unique_ptr<int> taken = std::move(held).value();
    EXPECT_EQ(*taken, 7);
}

} // namespace
} // namespace zavrin
