#pragma once

#include <string>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

// One small hour of a mail window: a label, a field that changes from "Bonjour" to "Message"
// and a button, then an excluded window; with or without one human correction.
namespace HourlyExample {

using namespace UnderstandingEngine;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerStatus;

inline Platform::UUID id(int n, std::uint8_t family = 0xE0) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

constexpr double hourStart = 1714557600.0; // 2024-05-01T10:00:00Z

inline Platform::Date at(double offset) { return Platform::Date::fromSecondsSince1970(hourStart + offset); }

inline HourlyMemoryBlock block(std::string blockID, std::int64_t textID, TextKind kind, std::string role,
                               std::string attribute, bool focused = false) {
    return HourlyMemoryBlock{.blockIDs = {std::move(blockID)}, .textID = textID, .kind = kind, .role = std::move(role),
                             .attribute = std::move(attribute), .visibility = TextVisibility::intersectsViewport,
                             .isFocused = focused};
}

// Sets each snapshot's key to the digest of the content it stands for.
inline void sealKeys(HourlyMemoryInput& input) {
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
}

inline HourlyMemoryInput hour() {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = at(0);
    input.hourEnd = at(3600);
    input.texts = {{1, "Subject"}, {2, "Bonjour"}, {3, "Envoyer"}, {4, "Message"}};
    HourlyMemorySnapshot first{.id = 1,
                               .source = {.processID = 7, .appName = "Message", .windowID = "w1"},
                               .isComplete = true,
                               .blocks = {block("win/mail/field/AXTitle", 1, TextKind::label, "AXStaticText", "AXTitle"),
                                          block("win/mail/field/AXValue", 2, TextKind::editing, "AXTextField",
                                                "AXValue", true),
                                          block("win/mail/send/AXTitle", 3, TextKind::reading, "AXButton", "AXTitle")}};
    auto second = first;
    second.id = 2;
    second.blocks[1].textID = 4;
    input.snapshots = {first, second};
    input.events = {
        {.id = id(1), .timestamp = at(10), .snapshotID = 1, .snapshotRecordID = id(1, 0xF0),
         .change = HourlyMemoryEvent::Change::newSnapshot, .observedSeconds = 60.0, .vuvoEventID = id(2)},
        {.id = id(2), .timestamp = at(70), .snapshotID = 2, .snapshotRecordID = id(2, 0xF0),
         .change = HourlyMemoryEvent::Change::modifiedSnapshot, .observedSeconds = 30.5, .vuvoEventID = id(3)},
        {.id = id(3), .timestamp = at(100.5), .status = VazozerStatus::excluded,
         .change = HourlyMemoryEvent::Change::boundary},
    };
    input.followingEvent = HourlyMemoryBoundary{.id = id(4), .timestamp = at(3620)};
    input.timeLedger = {{.hour = at(0), .app = "Message", .title = "A", .seconds = 60.0},
                        {.hour = at(0), .app = "Message", .title = "B", .seconds = 30.5}};
    input.diagnostics = {{.code = HourlyMemoryDiagnostic::Code::longGap}};
    sealKeys(input);
    return input;
}

inline LocalMemoryCorrection correction(const HourlyMemoryInput& input, std::string text, int n = 9) {
    HumanAssertion assertion;
    assertion.id = id(n, 0xC0);
    assertion.text = std::move(text);
    assertion.createdAt = Platform::Date::fromSecondsSince1970(1714561200.0);
    assertion.provenance.interventionID = assertion.id;
    const auto& event = input.events[0];
    return {.assertion = assertion,
            .targets = {{.eventID = event.id, .snapshotRecordID = event.snapshotRecordID,
                         .snapshotKey = input.snapshots[0].key}}};
}

inline HourlyMemoryInput correctedHour() {
    auto input = hour();
    HourlyMemoryCorrectionContext context({correction(input, "Bonjour")}, {{.sourceID = id(1), .revision = 1}});
    return input.replacingCorrectionContext(std::move(context));
}

} // namespace HourlyExample
