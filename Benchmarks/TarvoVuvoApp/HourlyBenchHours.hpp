#pragma once

// Small stored hours for the benchmarks over a real hourly store: one mail window per hour, a
// report with one cited claim, an optional note and a number of entity updates.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Crypto.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

namespace HourlyBenchHours {

using namespace UnderstandingEngine;

inline Platform::UUID uuid(std::uint8_t family, std::uint32_t n) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

// One small hour of a mail window starting at `start`; its event ids are unique to `n`.
inline HourlyMemoryInput hourInput(Platform::Date start, std::uint32_t n) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = start;
    input.hourEnd = start.addingSeconds(3600);
    // The edited field names the entities the reports mention (at most 100 per hour).
    static const std::string draft = [] {
        std::string text = "Draft of the weekly plan for";
        for (int i = 0; i < 100; ++i) text += " Entity " + std::to_string(i) + ",";
        return text;
    }();
    input.texts = {{1, "Subject"}, {2, draft}};
    const auto block = [](std::string blockID, std::int64_t textID, VazozerCore::TextKind kind) {
        return HourlyMemoryBlock{.blockIDs = {std::move(blockID)}, .textID = textID, .kind = kind,
                                 .role = "AXTextField", .attribute = "AXValue",
                                 .visibility = VazozerCore::TextVisibility::intersectsViewport};
    };
    input.snapshots = {HourlyMemorySnapshot{.id = 1,
                                            .source = {.processID = 7, .appName = "Mail", .windowID = "w1"},
                                            .isComplete = true,
                                            .blocks = {block("win/title", 1, VazozerCore::TextKind::label),
                                                       block("win/field", 2, VazozerCore::TextKind::editing)}}};
    input.events = {{.id = uuid(0xE0, n), .timestamp = start.addingSeconds(10), .snapshotID = 1,
                     .snapshotRecordID = uuid(0xF0, n), .change = HourlyMemoryEvent::Change::newSnapshot,
                     .observedSeconds = 60.0, .vuvoEventID = uuid(0xD0, n)},
                    {.id = uuid(0xD0, n), .timestamp = start.addingSeconds(70),
                     .status = VazozerCore::VazozerStatus::excluded, .change = HourlyMemoryEvent::Change::boundary}};
    input.timeLedger = {{.hour = start, .app = "Mail", .title = "Plan", .seconds = 60.0}};
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
    return input;
}

// Stores the hour with a report; with `note`, a note on its edited field is recorded first and
// the report carries it as a human assertion.
inline void store(HourlyMemoryStore& target, const HourlyMemoryInput& plain, const Platform::UUID& generation,
                  int entities, const std::optional<std::string>& note) {
    const HourlyMemoryCitation citation{.eventID = plain.events[0].id, .snapshotRecordID = plain.events[0].snapshotRecordID,
                                        .snapshotKey = plain.snapshots[0].key, .blockIndex = 1};
    if (note) {
        const HourlyMemoryCitation observed{.eventID = citation.eventID, .snapshotRecordID = citation.snapshotRecordID,
                                            .snapshotKey = citation.snapshotKey};
        (void)target.recordHumanCorrection(*note, {observed}, plain.hourStart, std::nullopt);
    }
    const auto input = note ? target.prepareForUpdate(plain) : plain;
    const auto ticket = target.beginUpdate(input, generation);
    const auto fingerprint = input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
    HourlyMemoryReport report{.schemaVersion = input.correctionContext ? 3 : 2, .intervalStart = input.hourStart,
                              .intervalEnd = input.hourEnd, .inputDigest = fingerprint,
                              .coverage = HourlyMemoryCoverage(input)};
    report.chronicle.push_back({.id = "c1", .kind = HourlyMemoryClaimKind::editing, .text = "Drafted the weekly plan",
                                .citations = {citation}});
    for (auto& human : HourlyMemoryVersionedModelInput::humanClaims(input)) report.chronicle.push_back(std::move(human));
    for (int i = 0; i < entities; ++i) {
        auto claim = report.chronicle[0];
        claim.id = "e" + std::to_string(i);
        report.entityUpdates.push_back({.entity = "Entity " + std::to_string(i % 700),
                                        .category = static_cast<HourlyMemoryEntityCategory>(i % 4),
                                        .claims = {std::move(claim)}});
    }
    target.ingest(report, input, ticket);
}

} // namespace HourlyBenchHours
