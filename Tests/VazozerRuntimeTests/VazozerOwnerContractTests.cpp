#include <gtest/gtest.h>

#include "VazozerRuntime/VazozerCommandOutcome.hpp"
#include "VazozerRuntime/VazozerOwnerReport.hpp"

namespace {

using VazozerRuntime::VazozerCommandOutcome;
using VazozerRuntime::VazozerOwnerReport;

TEST(VazozerRuntimeOwnerContractTests, FactoryReportsAreIdleAndCompareByAllFields) {
    const auto report = VazozerOwnerReport::unavailable("No capture owner is attached to this session.");
    EXPECT_EQ(report.availability.kind(), VazozerOwnerReport::Availability::Case::unavailable);
    EXPECT_EQ(report.availability.text(), "No capture owner is attached to this session.");
    EXPECT_FALSE(report.capturing);
    EXPECT_FALSE(report.stopped);
    EXPECT_FALSE(report.pendingEffect);
    EXPECT_FALSE(report.boundaryPending);
    EXPECT_EQ(report.epoch, 0u);
    EXPECT_FALSE(report.lastFailure);

    EXPECT_NE(VazozerOwnerReport::refused("x"), VazozerOwnerReport::unavailable("x"));
    EXPECT_NE(VazozerOwnerReport::refused("x"), VazozerOwnerReport::refused("y"));
    auto busy = VazozerOwnerReport::refused("x");
    busy.epoch = 3;
    EXPECT_NE(busy, VazozerOwnerReport::refused("x"));
    EXPECT_EQ(VazozerOwnerReport::Availability::available().text(), "The owner is attached.");
}

TEST(VazozerRuntimeOwnerContractTests, OutcomesCompareByCaseAndPayload) {
    EXPECT_EQ(VazozerCommandOutcome::refused(), VazozerCommandOutcome::refused(std::nullopt));
    EXPECT_NE(VazozerCommandOutcome::refused("a"), VazozerCommandOutcome::refused());
    EXPECT_NE(VazozerCommandOutcome::refused("a"), VazozerCommandOutcome::interrupted("a"));
    EXPECT_NE(VazozerCommandOutcome::applied(), VazozerCommandOutcome::alreadyApplied());
    EXPECT_EQ(VazozerCommandOutcome::unacknowledged("t").payload(), "t");
}

} // namespace
