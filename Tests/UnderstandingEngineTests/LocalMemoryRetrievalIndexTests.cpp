#include <gtest/gtest.h>

#include "LocalVazozerIndexTestSupport.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

using namespace LocalVazozerIndexTesting;
using namespace UnderstandingEngine;

// The engine over the real capture index: what it finds for a question is current until the
// index changes under it.
TEST(LocalMemoryRetrievalIndexTest, PreparesFromTheCaptureIndexAndNoticesAReplacedEvent) {
    TemporaryFolder folder;
    LocalVazozerIndex index((folder.path() / "index.sqlite").string(), false);
    const double base = 1'741'046'400; // 2025-03-04T00:00:00Z
    index.ingest(contextOf({{.event = 1, .time = base + 3'600, .texts = {"Quarterly budget review", "Travel costs"}},
                            {.event = 2, .time = base + 7'200, .texts = {"Weather today"}},
                            {.event = 3, .time = base + 9'000, .app = "Mail", .texts = {"Budget approved by finance"}}}),
                 "v1");
    const LocalMemoryRetrieval::Interval period{Platform::Date{base}, Platform::Date{base + 36'000}};
    const auto packet = LocalMemoryRetrieval::prepare("budget", index, Platform::Date{base + 36'000}, "Europe/Paris",
                                                      period, {}, {}, LocalMemoryRetrievalLimits::compact(), {});
    ASSERT_FALSE(packet.sources.empty());
    for (const auto& source : packet.sources) {
        EXPECT_NE(source.text.find("udget"), std::string::npos) << source.text;
        EXPECT_NE(source.visits.front().entry.id, id(2));
    }
    EXPECT_NO_THROW(LocalMemoryRetrieval::revalidate(packet, index, {}, {}, 8'388'608));

    // The same event captured again with other texts.
    index.ingest(contextOf({{.event = 3, .time = base + 9'000, .app = "Mail", .texts = {"Budget rejected"}}}), "v1");
    try {
        LocalMemoryRetrieval::revalidate(packet, index, {}, {}, 8'388'608);
        ADD_FAILURE() << "a replaced event must make the packet stale";
    } catch (const LocalMemoryRetrievalError& error) {
        EXPECT_EQ(error.kind(), LocalMemoryRetrievalError::Case::staleSource);
    }
}
