#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

// Small builders for question packets and captured content.
namespace LocalMemoryFixtures {

using namespace UnderstandingEngine;

inline Platform::UUID uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Platform::UUID::parse(text);
}

inline Platform::Date iso(const char* text) { return *Platform::Date::parseISO8601(text); }

inline LocalVazozerBlock block(std::string text, VazozerCore::TextKind kind = VazozerCore::TextKind::reading,
                               std::string role = "AXStaticText", std::vector<std::string> ids = {},
                               std::string attribute = "AXValue") {
    LocalVazozerBlock result;
    result.blockIDs = std::move(ids);
    result.text = std::move(text);
    result.kind = kind;
    result.role = std::move(role);
    result.attribute = std::move(attribute);
    result.visibility = VazozerCore::TextVisibility::intersectsViewport;
    return result;
}

inline VazozerCore::VazozerSource window(std::optional<std::string> bundleID = "org.gnome.TextEditor",
                                         std::optional<std::string> documentURL = std::nullopt) {
    VazozerCore::VazozerSource source;
    source.processID = 812;
    source.bundleID = std::move(bundleID);
    source.appName = "Editor";
    source.windowID = "77";
    source.documentURL = std::move(documentURL);
    return source;
}

inline LocalVazozerEntry entry(int n, const char* timestamp, const char* snapshotKey = "K1") {
    LocalVazozerEntry result;
    result.id = uuid(n);
    result.timestamp = iso(timestamp);
    result.status = VazozerCore::VazozerStatus::captured;
    result.snapshotKey = snapshotKey;
    result.snapshotRecordID = uuid(100 + n);
    result.bodyVersion = "body-1";
    return result;
}

inline LocalMemoryQuestionPacket packet(std::vector<LocalMemoryQuestionSource> sources = {}) {
    return {.version = "local-memory-retrieval-v11",
            .question = "When is the delivery planned?",
            .asOf = iso("2025-03-04T10:00:00Z"),
            .timeZoneIdentifier = "Europe/Paris",
            .intervalStart = iso("2025-03-03T23:00:00Z"),
            .intervalEnd = iso("2025-03-04T10:00:00Z"),
            .queryTerms = {"delivery", "planned"},
            .sources = std::move(sources),
            .coverage = {}};
}

} // namespace LocalMemoryFixtures

#include <algorithm>
#include <map>

#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalIndex.hpp"

namespace LocalMemoryFixtures {

// An index in memory: every event with its detail; the term query returns the events of the
// period in time order whatever the terms (ranking is the engine's job).
class FakeRetrievalIndex final : public LocalMemoryRetrievalIndex {
public:
    std::map<Platform::UUID, LocalVazozerDetail> events;
    int detailReads = 0;

    void add(LocalVazozerEntry entry, LocalVazozerContent content) {
        events[entry.id] = LocalVazozerDetail{.entry = std::move(entry), .content = std::move(content)};
    }

    std::optional<LocalVazozerIndex::RetrievalDetail> retrievalDetail(const Platform::UUID& eventID,
                                                                      std::int64_t maximumPayloadBytes) override {
        ++detailReads;
        const auto found = events.find(eventID);
        if (found == events.end()) return std::nullopt;
        const auto bytes = found->second.content
                               ? static_cast<std::int64_t>(encodeLocalVazozerPayload(*found->second.content).size())
                               : 0;
        if (bytes > maximumPayloadBytes) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::payloadLimit);
        return LocalVazozerIndex::RetrievalDetail{.detail = found->second, .bytes = bytes};
    }
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<std::string>&, Platform::Date from,
                                                    Platform::Date to, std::int64_t limit, std::stop_token) override {
        std::vector<LocalVazozerEntry> result;
        for (const auto& [id, detail] : events) {
            if (from <= detail.entry.timestamp && detail.entry.timestamp < to) result.push_back(detail.entry);
        }
        std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        if (static_cast<std::int64_t>(result.size()) > limit) result.resize(static_cast<std::size_t>(limit));
        return result;
    }
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<Platform::UUID>& ids, std::stop_token) override {
        std::vector<LocalVazozerEntry> result;
        for (const auto& id : ids) {
            if (const auto found = events.find(id); found != events.end()) result.push_back(found->second.entry);
        }
        return result;
    }
};

} // namespace LocalMemoryFixtures
