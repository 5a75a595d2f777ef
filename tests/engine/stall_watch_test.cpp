// The stall watch's rule, fed observations by hand: both sides open never ends, a closed side ends
// a limit after acknowledged progress stopped, dated by the acknowledgement's age rather than by
// when it was first seen.
#include "engine/stall_watch.h"

#include <gtest/gtest.h>

namespace zavrin {
namespace {

constexpr int limit = 60000;

StallObservation seen(int64_t nowMs, uint64_t acked, uint64_t waiting, bool closed,
                      uint32_t ageMs = 0) {
    StallObservation observation;
    observation.nowMs = nowMs;
    observation.acked = acked;
    observation.waiting = waiting;
    observation.sideClosed = closed;
    observation.ackAgeMs = ageMs;
    return observation;
}

TEST(StallWatch, BothSidesOpenNeverEndsHoweverLongBytesWait) {
    StallWatch watch(limit, 0);
    watch.observe(seen(1000, 10, 5000, false));
    for (int64_t t = 2000; t < 3600000; t += 15000)
        watch.observe(seen(t, 10, 5000, false));
    EXPECT_FALSE(watch.deadlineMs());
    EXPECT_FALSE(watch.endNow(3600000));
    ASSERT_TRUE(watch.stalledSinceMs());
    EXPECT_EQ(*watch.stalledSinceMs(), 1000);
}

TEST(StallWatch, NothingWaitingIsNotStalled) {
    StallWatch watch(limit, 0);
    watch.observe(seen(1000, 10, 0, false));
    EXPECT_FALSE(watch.stalledSinceMs());
}

TEST(StallWatch, ClosedSideEndsALimitAfterProgressStopped) {
    struct Case {
        const char* name;
        int64_t lastMoveSeenMs; // when the observation that saw the last move was made
        uint32_t ackAgeMs;      // how old the latest acknowledgement was then
        int64_t previousLookMs; // the observation before it
        int64_t expectedProgressMs;
    };
    const Case cases[] = {
        {"seen as it happened", 5000, 0, 4000, 5000},
        // Seen 14 s late by a pump that slept: dated by the acknowledgement's age.
        {"seen late, dated by its age", 19000, 14000, 4000, 5000},
        // An age older than the previous look cannot be the move's: it came after that look.
        {"age beyond the previous look", 19000, 18000, 4000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StallWatch watch(limit, 0);
        watch.observe(seen(c.previousLookMs, 100, 4000, true));
        watch.observe(seen(c.lastMoveSeenMs, 200, 4000, true, c.ackAgeMs));
        EXPECT_EQ(watch.progressMs(), c.expectedProgressMs);
        ASSERT_TRUE(watch.deadlineMs());
        EXPECT_EQ(*watch.deadlineMs(), c.expectedProgressMs + limit);
        EXPECT_FALSE(watch.endNow(c.expectedProgressMs + limit - 1));
        EXPECT_TRUE(watch.endNow(c.expectedProgressMs + limit));
    }
}

// A slow reader's system acknowledges a little now and then: each acknowledgement moves the
// deadline on, with a side closed too.
TEST(StallWatch, SlowProgressKeepsPushingTheDeadline) {
    StallWatch watch(limit, 0);
    uint64_t acked = 0;
    for (int64_t t = 0; t < 600000; t += 30000) {
        acked += 1460;
        watch.observe(seen(t, acked, 50000, true));
        EXPECT_FALSE(watch.endNow(t + 1000));
    }
    EXPECT_TRUE(watch.endNow(570000 + limit));
}

TEST(StallWatch, ClosingLaterStillCountsFromWhenProgressStopped) {
    StallWatch watch(limit, 0);
    watch.observe(seen(1000, 50, 4000, false));
    watch.observe(seen(50000, 50, 4000, false));
    EXPECT_FALSE(watch.deadlineMs());
    watch.observe(seen(55000, 50, 4000, true));
    ASSERT_TRUE(watch.deadlineMs());
    EXPECT_EQ(*watch.deadlineMs(), 1000 + limit);
}

TEST(StallWatch, WithoutAnyProgressCountsFromTheStart) {
    StallWatch watch(limit, 7000);
    watch.observe(seen(8000, 0, 0, true));
    EXPECT_EQ(*watch.deadlineMs(), 7000 + limit);
}

TEST(StallWatch, NoLimitNeverEnds) {
    StallWatch watch(0, 0);
    watch.observe(seen(1000, 0, 10, true));
    EXPECT_FALSE(watch.deadlineMs());
    EXPECT_FALSE(watch.endNow(1 << 30));
}

} // namespace
} // namespace zavrin
