#pragma once

#include <string>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"

// Small session contexts for the engine tests.
namespace UnderstandingEngineTesting {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;
using VazozerCore::TextKind;
using VazozerCore::VazozerStatus;

inline Platform::UUID uuid(int n) {
    Platform::UUID::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[0] = 0xAB;
    return Platform::UUID(bytes);
}

inline ContextEvidence evidence(std::string id, std::string text, TextKind kind = TextKind::reading,
                                std::string role = "AXStaticText") {
    return ContextEvidence{.id = std::move(id), .text = std::move(text), .kind = kind, .role = std::move(role),
                           .attribute = "AXValue"};
}

inline ContextEvidenceReference reference(std::string id, std::vector<std::string> blockIDs = {},
                                          bool focused = false) {
    return ContextEvidenceReference{.evidenceID = std::move(id), .blockIDs = std::move(blockIDs),
                                    .visibility = VazozerCore::TextVisibility::intersectsViewport,
                                    .isFocused = focused};
}

inline ContextObservation observation(int n, std::vector<ContextEvidenceReference> references,
                                      VazozerStatus status = VazozerStatus::captured) {
    ContextObservation result;
    result.id = uuid(n);
    result.timestamp = Platform::Date::fromSecondsSince1970(1'700'000'000 + 60.0 * n);
    result.status = status;
    result.evidence = std::move(references);
    return result;
}

inline SessionContext context(std::vector<ContextObservation> observations, std::vector<ContextEvidence> pool) {
    SessionContext result;
    result.id = uuid(200);
    result.startedAt = Platform::Date::fromSecondsSince1970(1'700'000'000);
    result.endedAt = Platform::Date::fromSecondsSince1970(1'700'003'600);
    result.observations = std::move(observations);
    result.evidence = std::move(pool);
    return result;
}

} // namespace UnderstandingEngineTesting
