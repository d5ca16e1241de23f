// The staging store's bounds: the most recent runs stay, idle runs expire. The clock is a stand-in, as
// an hour of idleness cannot be waited for.

#include <gtest/gtest.h>

#include "server/staging/staging_store.h"

namespace dimesc::server {
namespace {

using namespace std::chrono_literals;

TEST(StagingStoreTest, KeepsTheMostRecentlyUsedRunsAndDropsIdleOnes) {
    StagingStore::Clock::time_point now{};
    StagingStore store({2, 1h}, [&] { return now; });
    const auto staged = [](std::int64_t sequence) { return std::make_shared<StagedDeclaration>(sequence); };

    const std::string first = store.add(staged(7));
    const std::string second = store.add(staged(8));
    EXPECT_EQ(first.substr(0, 2), "7-");
    EXPECT_NE(store.add(staged(7)), first); // the same number never gives the same text
    EXPECT_EQ(store.find(first), nullptr);  // three runs: the least recently used went
    ASSERT_NE(store.find(second), nullptr);
    EXPECT_EQ(store.find(second)->sequence(), 8);

    const std::string third = store.add(staged(9)); // `second` was used last, so the other 7 goes
    EXPECT_NE(store.find(second), nullptr);
    EXPECT_NE(store.find(third), nullptr);
    EXPECT_EQ(store.size(), 2u);

    now += 59min;
    EXPECT_NE(store.find(third), nullptr); // a use restarts the idle time
    now += 59min;
    EXPECT_NE(store.find(third), nullptr);
    EXPECT_EQ(store.find(second), nullptr); // idle for 118 minutes
    now += 61min;
    EXPECT_EQ(store.find(third), nullptr);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.find("not-a-run"), nullptr);
}

} // namespace
} // namespace dimesc::server
