#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

// Decoding a model reply of the largest accepted shape (8 chronicle claims of 8 citations, 12
// entity updates of 4 claims) into a resolved, validated report, beside a bare JSON parse of the
// same bytes: the difference is what resolution and validation cost on top of reading.

namespace {

using namespace UnderstandingEngine;

constexpr double hourStart = 1714557600.0; // 2024-05-01T10:00:00Z
constexpr int snapshots = 16;

Platform::UUID uuid(int n, std::uint8_t family) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Platform::UUID(bytes);
}

// Sixteen windows read once each; every window names all twelve entities in its body.
HourlyMemoryInput hour() {
    HourlyMemoryInput input;
    input.version = std::string(HourlyMemoryInput::contractVersion);
    input.hourStart = Platform::Date::fromSecondsSince1970(hourStart);
    input.hourEnd = Platform::Date::fromSecondsSince1970(hourStart + 3600);
    std::string names;
    for (int e = 0; e < 12; ++e) names += " Entity" + std::to_string(e);
    for (int s = 1; s <= snapshots; ++s) {
        const std::int64_t title = 2 * s;
        const std::int64_t body = 2 * s + 1;
        input.texts.push_back({title, "Window " + std::to_string(s)});
        input.texts.push_back({body, "Notes about" + names + " in window " + std::to_string(s)});
        HourlyMemorySnapshot snapshot{.id = s,
                                      .source = {.processID = s, .appName = "App", .windowID = "w" + std::to_string(s)},
                                      .isComplete = true};
        for (const auto text : {title, body}) {
            snapshot.blocks.push_back({.blockIDs = {"win/" + std::to_string(text) + "/AXValue"}, .textID = text,
                                       .kind = VazozerCore::TextKind::reading, .role = "AXStaticText",
                                       .attribute = "AXValue",
                                       .visibility = VazozerCore::TextVisibility::intersectsViewport});
        }
        input.snapshots.push_back(std::move(snapshot));
        input.events.push_back({.id = uuid(s, 0xE0),
                                .timestamp = Platform::Date::fromSecondsSince1970(hourStart + s * 60.0),
                                .snapshotID = s,
                                .snapshotRecordID = uuid(s, 0xF0),
                                .change = HourlyMemoryEvent::Change::newSnapshot});
    }
    const auto values = input.textValues();
    for (auto& snapshot : input.snapshots) {
        snapshot.key = Platform::sha256Hex(encodeLocalVazozerPayload(HourlyMemoryInput::content(snapshot, values)));
    }
    return input;
}

std::string claim(const std::string& id, int first, int citations) {
    std::string list;
    for (int c = 0; c < citations; ++c) {
        const int s = (first + c) % snapshots + 1;
        list += (c ? ",\"v" : "\"v") + std::to_string(s) + "o" + std::to_string(s) + "\"";
    }
    return R"({"id":")" + id + R"(","kind":"reading","text":"What the windows show about the work of this hour.",)" +
           R"("citations":[)" + list + "]}";
}

std::string maximalReply() {
    std::string chronicle;
    for (int c = 0; c < 8; ++c) chronicle += (c ? "," : "") + claim("c" + std::to_string(c), c, 8);
    std::string entities;
    for (int e = 0; e < 12; ++e) {
        std::string claims;
        for (int c = 0; c < 4; ++c) claims += (c ? "," : "") + claim("e" + std::to_string(e) + "." + std::to_string(c), e + c, 1);
        entities += (e ? "," : "") + (R"({"entity":"Entity)" + std::to_string(e) +
                                      R"(","category":"project","claims":[)" + claims + "]}");
    }
    return R"({"chronicle":[)" + chronicle + R"(],"entityUpdates":[)" + entities + "]}";
}

void BM_DecodeResolveValidateMaximalReply(benchmark::State& state) {
    const auto model = HourlyMemoryVersionedModelInput::fromInput(hour(), 1 << 20);
    const auto reply = maximalReply();
    for (auto _ : state) benchmark::DoNotOptimize(model.decodeResponse(reply));
    state.counters["replyBytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_DecodeResolveValidateMaximalReply)->Unit(benchmark::kMicrosecond);

void BM_BareParseOfTheSameReply(benchmark::State& state) {
    const auto reply = maximalReply();
    for (auto _ : state) benchmark::DoNotOptimize(Platform::JSON::parse(reply));
    state.counters["replyBytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_BareParseOfTheSameReply)->Unit(benchmark::kMicrosecond);

} // namespace
