#pragma once

// A saved analysis of the older pipeline, as the import of its corrections reads it.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/UnderstandingRun.hpp"
#include "UnderstandingEngineTests/MemoryFixtures.hpp"

namespace LegacyCorrectionTesting {

using namespace MemoryTesting;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;

inline std::string canonical(const UnderstandingReport& report) {
    return Platform::JSON::encodeBytes(report, Platform::JSON::Encoder{},
                                       {.keys = Platform::JSON::KeyOrder::sorted, .slashes = Platform::JSON::Slashes::raw});
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// One saved analysis: observation 1 shows "Alpha beta" in a captured window; the claim cites it.
struct Archive {
    UnderstandingCore::SessionContext context = [] {
        auto context = memoryContext(1, {"Alpha beta", "Gamma"});
        auto& first = context.observations[0];
        first.source = VazozerCore::VazozerSource{.processID = 3, .appName = "Notes", .windowID = "w"};
        first.snapshotRecordID = UnderstandingEngineTesting::uuid(77);
        first.snapshotTimestamp = first.timestamp;
        first.isComplete = true;
        return context;
    }();
    UnderstandingReport report = memoryReport(1, cite(1, 1, "Alpha"), {});
    MemoryClaimRecord claim = [this] {
        MemoryClaimRecord record;
        record.reference.report = {.analysisID = UnderstandingEngineTesting::uuid(90), .contextID = context.id,
                                   .version = Platform::sha256Hex(canonical(report))};
        record.reference.claimID = "s";
        record.claim = report.episodes[0].subject;
        return record;
    }();

    LocalVazozerDetail detail() const {
        const auto& observation = context.observations[0];
        LocalVazozerContent content;
        content.source = *observation.source;
        content.isComplete = true;
        content.blocks.push_back({.blockIDs = {}, .text = "Alpha beta", .role = "AXStaticText", .attribute = "AXValue",
                                  .visibility = VazozerCore::TextVisibility::intersectsViewport});
        LocalVazozerEntry entry;
        entry.id = observation.id;
        entry.timestamp = observation.timestamp;
        entry.status = observation.status;
        entry.snapshotRecordID = observation.snapshotRecordID;
        entry.snapshotTimestamp = observation.snapshotTimestamp;
        entry.snapshotKey = Platform::sha256Hex(encodeLocalVazozerPayload(content));
        entry.bodyVersion = "page-body-structural-v1";
        return {.entry = entry, .content = content};
    }

    fs::path folder(const fs::path& journal) const {
        return journal / ".understanding-analyses" / context.id.uuidString();
    }

    // Writes the checkpoint and the context, with the given schema version, digest and run.
    void save(const fs::path& journal, int schemaVersion = 1, std::optional<std::string> digest = std::nullopt,
              bool withRun = true) const {
        const auto contextBytes = UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::savedAnalysis);
        UnderstandingRun run{.report = report};
        const auto runBytes = Platform::JSON::encodeBytes(
            run, Platform::JSON::Encoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970}, {});
        const auto checkpoint = "{\"schemaVersion\":" + std::to_string(schemaVersion) + ",\"contextID\":\"" +
                                context.id.uuidString() + "\",\"contextSHA256\":\"" +
                                digest.value_or(Platform::sha256Hex(contextBytes)) + "\",\"run\":" +
                                (withRun ? runBytes : "null") + ",\"updatedAt\":0}";
        writeFile(folder(journal) / "checkpoint.json", checkpoint);
        writeFile(folder(journal) / "context.json", contextBytes);
    }
};

} // namespace LegacyCorrectionTesting
