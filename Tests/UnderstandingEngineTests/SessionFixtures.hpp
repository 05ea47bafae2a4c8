#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"

namespace UnderstandingEngineTests {

inline Platform::UUID uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Platform::UUID::parse(text);
}

inline VazozerCore::VazozerSource window(const std::string& windowID, const std::string& appName = "Editor") {
    VazozerCore::VazozerSource source;
    source.processID = 42;
    source.bundleID = "org.example.editor";
    source.appName = appName;
    source.windowID = windowID;
    source.windowTitle = "Title " + windowID;
    return source;
}

inline UnderstandingCore::ContextEvidence evidence(const std::string& id, const std::string& text,
                                                   VazozerCore::TextKind kind = VazozerCore::TextKind::reading,
                                                   const std::string& role = "AXStaticText") {
    return {.id = id, .text = text, .kind = kind, .role = role, .attribute = "AXValue"};
}

inline UnderstandingCore::ContextEvidenceReference reference(
    const std::string& evidenceID, const std::string& blockID = "window/0/1/2/3/AXValue/utf16:0",
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::intersectsViewport) {
    return {.evidenceID = evidenceID, .blockIDs = {blockID}, .visibility = visibility, .isFocused = false};
}

inline UnderstandingCore::ContextObservation observation(int n, std::optional<VazozerCore::VazozerSource> source,
                                                         std::vector<UnderstandingCore::ContextEvidenceReference> refs = {},
                                                         double seconds = -1) {
    UnderstandingCore::ContextObservation result;
    result.id = uuid(n);
    result.timestamp = Platform::Date::fromSecondsSince1970(seconds >= 0 ? seconds : 1000.0 + n);
    result.status = source ? VazozerCore::VazozerStatus::captured : VazozerCore::VazozerStatus::excluded;
    result.source = std::move(source);
    if (result.source) {
        result.snapshotRecordID = result.id;
        result.snapshotTimestamp = result.timestamp;
        result.isComplete = true;
    }
    result.evidence = std::move(refs);
    return result;
}

inline UnderstandingCore::SessionContext context(std::vector<UnderstandingCore::ContextEvidence> pool,
                                                 std::vector<UnderstandingCore::ContextObservation> observations) {
    UnderstandingCore::SessionContext result;
    result.id = uuid(999);
    result.startedAt = Platform::Date::fromSecondsSince1970(1000);
    result.endedAt = Platform::Date::fromSecondsSince1970(2000);
    result.evidence = std::move(pool);
    result.observations = std::move(observations);
    return result;
}

} // namespace UnderstandingEngineTests
