#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Error.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityContextPipeline.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace VazozerCore;
namespace fs = std::filesystem;
using Pipeline = LocalActivityContextPipeline;
using Batches = std::vector<std::vector<Platform::UUID>>;

// Names of this process's threads that belong to context producers.
std::set<std::string> producerThreads() {
    std::set<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.rfind(Pipeline::producerName, 0) == 0) names.insert(name);
    }
    return names;
}

std::vector<Platform::UUID> observed(const UnderstandingCore::SessionContext& context) {
    std::vector<Platform::UUID> ids;
    for (const auto& observation : context.observations) ids.push_back(observation.id);
    return ids;
}

class LocalActivityContextPipelineTests : public ::testing::Test {
protected:
    fs::path folder() const { return temporary.path() / "observations"; }

    // Twenty records: every even one captured, every odd one repeating the one before it.
    void SetUp() override {
        fs::create_directory(folder());
        for (int i = 0; i < 20; ++i) {
            VazozerRecord record{.id = Platform::UUID::random(),
                                 .timestamp = Platform::Date::fromSecondsSince1970(1000 + i),
                                 .status = i % 2 ? VazozerStatus::unchanged : VazozerStatus::captured};
            if (i % 2) record.referenceID = ids.back();
            write(record);
            ids.push_back(record.id);
        }
        LocalActivityJournal scanner(folder(), 0, 0);
        entries = scanner.scan({}).entries;
    }
    void write(const VazozerRecord& record) const {
        std::ofstream(folder() / (record.id.uuidString() + ".json"), std::ios::binary) << VazozerJournal::encode(record);
    }
    // The odd records alone, two per batch: each batch also needs the records they repeat.
    Batches oddBatches() const {
        Batches batches;
        for (int i = 1; i < 20; i += 4) batches.push_back({ids[std::size_t(i)], ids[std::size_t(i + 2)]});
        return batches;
    }

    TemporaryFolder temporary;
    std::vector<Platform::UUID> ids;
    LocalActivityJournal::Entries entries;
};

TEST_F(LocalActivityContextPipelineTests, ContextsArriveInBatchOrderAsOnTheSerialPathAndEveryReadIsCounted) {
    std::vector<std::vector<Platform::UUID>> serial;
    LocalActivityJournal serialReader(folder(), 0, 0);
    serialReader.forEachContext(entries, std::nullopt, 2, 1, [&](const auto& context) { serial.push_back(observed(context)); });
    ASSERT_EQ(serial.size(), 10u);

    std::vector<std::vector<Platform::UUID>> overlapped;
    std::set<std::string> threadsWhileConsuming;
    LocalActivityJournal reader(folder(), 0, 0);
    reader.forEachContext(entries, std::nullopt, 2, 2, [&](const auto& context) {
        if (overlapped.empty()) threadsWhileConsuming = producerThreads();
        overlapped.push_back(observed(context));
    });
    EXPECT_EQ(overlapped, serial);
    EXPECT_EQ(reader.diskReadCount(), 20) << "producer readers have no cache: each record once per batch";
    EXPECT_FALSE(threadsWhileConsuming.empty());
    for (const auto& name : threadsWhileConsuming) EXPECT_TRUE(name == "tarvo.context.0" || name == "tarvo.context.1") << name;
    EXPECT_TRUE(producerThreads().empty()) << "no producer outlives the run";

    // Batches of repeating records read what they repeat, once per batch.
    std::vector<std::vector<Platform::UUID>> odd;
    const auto reads = Pipeline::forEach(folder(), oddBatches(), entries, 2, [&](const auto& context) { odd.push_back(observed(context)); });
    EXPECT_EQ(odd, oddBatches());
    EXPECT_EQ(reads, 20);
}

TEST_F(LocalActivityContextPipelineTests, OneBatchHasOneProducerAndNoBatchesStartNone) {
    std::set<std::string> threads;
    int calls = 0;
    Pipeline::forEach(folder(), {{ids[0]}}, entries, 4, [&](const auto&) {
        ++calls;
        threads = producerThreads();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(threads.empty() || threads == std::set<std::string>{"tarvo.context.0"}) << *threads.begin();

    EXPECT_EQ(Pipeline::forEach(folder(), {}, entries, 2, [&](const auto&) { ++calls; }), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(LocalActivityContextPipelineTests, ABatchThatCannotBeBuiltFailsAtItsPlaceAfterEveryEarlierBatch) {
    const auto rewritten = [&] {
        // The record file of batch 2 changed since the scan.
        write(VazozerRecord{.id = ids[8], .timestamp = Platform::Date::fromSecondsSince1970(1008), .status = VazozerStatus::error});
    };
    const Platform::UUID stranger = Platform::UUID::random();
    struct Case {
        const char* name;
        Batches batches;
        std::function<void()> damage;
        std::function<bool(const std::exception&)> expected;
    };
    const auto invalidBatch = [](const std::exception& error) {
        const auto* failure = dynamic_cast<const Pipeline::Failure*>(&error);
        return failure && failure->kind() == Pipeline::Failure::Case::invalidBatch;
    };
    const std::vector<Case> cases{
        {"changed record", {{ids[0]}, {ids[2], ids[4]}, {ids[6], ids[8]}, {ids[10]}}, rewritten,
         [](const std::exception& error) {
             const auto* read = dynamic_cast<const LocalActivityJournal::ReadError*>(&error);
             return read && read->kind() == LocalActivityJournal::ReadError::Case::changed;
         }},
        {"id without entry", {{ids[0]}, {ids[2]}, {ids[4], stranger}, {ids[6]}}, [] {}, invalidBatch},
        {"same id twice", {{ids[0]}, {ids[2]}, {ids[4], ids[4]}, {ids[6]}}, [] {}, invalidBatch},
        {"first later than last", {{ids[0]}, {ids[2]}, {ids[6], ids[4]}, {ids[8]}}, [] {}, invalidBatch},
        {"empty batch", {{ids[0]}, {ids[2]}, {}, {ids[8]}}, [] {}, invalidBatch},
    };
    for (const auto& test : cases) {
        test.damage();
        std::vector<std::vector<Platform::UUID>> delivered;
        try {
            Pipeline::forEach(folder(), test.batches, entries, 2, [&](const auto& context) { delivered.push_back(observed(context)); });
            ADD_FAILURE() << test.name << ": no failure";
        } catch (const std::exception& error) {
            EXPECT_TRUE(test.expected(error)) << test.name << ": " << error.what();
        }
        EXPECT_EQ(delivered, Batches(test.batches.begin(), test.batches.begin() + 2)) << test.name;
        EXPECT_TRUE(producerThreads().empty()) << test.name;
    }
}

TEST_F(LocalActivityContextPipelineTests, AFailingConsumerOrAStopEndsTheRunWithEveryProducerJoined) {
    int calls = 0;
    EXPECT_THROW(Pipeline::forEach(folder(), oddBatches(), entries, 2,
                                   [&](const auto&) {
                                       if (++calls == 3) throw std::runtime_error("consumer failed");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(producerThreads().empty());

    std::stop_source stop;
    calls = 0;
    EXPECT_THROW(Pipeline::forEach(
                     folder(), oddBatches(), entries, 2,
                     [&](const auto&) {
                         ++calls;
                         stop.request_stop();
                     },
                     stop.get_token()),
                 Platform::CancellationError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(producerThreads().empty());

    calls = 0;
    EXPECT_THROW(Pipeline::forEach(folder(), oddBatches(), entries, 2, [&](const auto&) { ++calls; }, stop.get_token()),
                 Platform::CancellationError);
    EXPECT_EQ(calls, 0);
}

} // namespace
