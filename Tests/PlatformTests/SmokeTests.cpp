#include <gtest/gtest.h>

#include "Platform/Date.hpp"

TEST(DateTests, ReferenceDateOffset) {
    EXPECT_EQ(Platform::Date::fromSecondsSinceReferenceDate(0).secondsSince1970, 978307200.0);
}
