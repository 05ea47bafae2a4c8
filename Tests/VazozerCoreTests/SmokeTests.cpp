#include <gtest/gtest.h>

TEST(VazozerCoreSmoke, Builds) { SUCCEED(); }
