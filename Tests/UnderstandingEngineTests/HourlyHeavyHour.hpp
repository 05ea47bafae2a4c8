#pragma once

#include <string>
#include <vector>

#include "HourlyExampleHour.hpp"

namespace HourlyExample {

// An hour of one event per entry of `windows` (the window each event shows), every event with a
// snapshot of its own holding one distinct reading text of about `textBytes` bytes.
inline HourlyMemoryInput heavyHour(const std::vector<int>& windows, std::size_t textBytes) {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = at(0);
    input.hourEnd = at(3600);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i) + 1;
        std::string text;
        for (std::size_t word = 0; text.size() < textBytes; ++word) {
            text += "e" + std::to_string(n) + "w" + std::to_string(word) + " ";
        }
        input.texts.push_back({n, text});
        input.snapshots.push_back(HourlyMemorySnapshot{
            .id = n,
            .source = {.processID = 7, .appName = "Editor", .windowID = "w" + std::to_string(windows[i])},
            .isComplete = true,
            .blocks = {block("doc/" + std::to_string(n) + "/AXValue", n, TextKind::reading, "AXStaticText", "AXValue")}});
        input.events.push_back({.id = id(static_cast<int>(n)), .timestamp = at(10.0 + static_cast<double>(i)),
                                .snapshotID = n, .snapshotRecordID = id(static_cast<int>(n), 0xF0),
                                .change = HourlyMemoryEvent::Change::newSnapshot});
    }
    sealKeys(input);
    return input;
}

// The first event of `heavyHour({0}, textBytes)` carried in from the hour before; no events of its own.
inline HourlyMemoryInput carriedInHour(std::size_t textBytes) {
    auto input = heavyHour({0}, textBytes);
    auto carried = input.events[0];
    carried.timestamp = at(-10);
    carried.observedSeconds = 10;
    carried.vuvoEventID = id(99);
    input.carryIn = carried;
    input.events.clear();
    input.followingEvent = HourlyMemoryBoundary{.id = id(99), .timestamp = at(3610)};
    input.timeLedger = {{.hour = at(0), .app = "Editor", .title = "doc", .seconds = 10}};
    return input;
}

} // namespace HourlyExample
