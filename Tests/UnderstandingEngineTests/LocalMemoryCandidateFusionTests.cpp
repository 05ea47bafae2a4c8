#include <gtest/gtest.h>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateFusion.hpp"

using UnderstandingEngine::LocalMemoryCandidateFusion::Lane;
using UnderstandingEngine::LocalMemoryCandidateFusion::select;

namespace {

Platform::UUID n(int value) {
    Platform::UUID::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(value);
    return Platform::UUID(bytes);
}

Lane lane(std::initializer_list<int> values) {
    Lane result;
    for (const int value : values) result.push_back(n(value));
    return result;
}

Lane range(int from, int count) {
    Lane result;
    for (int i = 0; i < count; ++i) result.push_back(n(from + i));
    return result;
}

} // namespace

TEST(LocalMemoryCandidateFusionTest, HeadThenOneNewIdPerLaneAndRoundThenRankedTail) {
    const auto ranked = lane({1, 2, 3, 4, 5, 6, 7, 8});
    const auto fused = select(ranked, lane({1, 9, 2}), {lane({10, 11}), lane({10, 12})}, {lane({13})}, {lane({14})}, 8);
    EXPECT_EQ(fused, lane({1, 2, 9, 10, 12, 13, 14, 11}));
    EXPECT_EQ(select(ranked, lane({9}), {}, {}, {}, 4), lane({1, 9, 2, 3}));
}

TEST(LocalMemoryCandidateFusionTest, HeadSizeFollowsTheLimit) {
    for (const auto& [limit, head] : std::vector<std::pair<int, int>>{{3, 1}, {20, 5}, {65, 8}}) {
        const auto ranked = range(1, limit);
        const auto other = range(100, limit);
        const auto fused = select(ranked, other, {}, {}, {}, limit);
        ASSERT_EQ(static_cast<int>(fused.size()), limit);
        EXPECT_EQ(Lane(fused.begin(), fused.begin() + head), Lane(ranked.begin(), ranked.begin() + head)) << limit;
        EXPECT_EQ(fused[static_cast<std::size_t>(head)], other.front()) << limit;
    }
}

TEST(LocalMemoryCandidateFusionTest, CancellationStopsAtARound) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(select(range(1, 8), range(20, 8), {}, {}, {}, 8, stop.get_token()), Platform::CancellationError);
}
