#pragma once

// The session's fixed texts and diagnostics, shared by its two source files. Diagnostics may be
// written into records, so their codes and messages never change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VazozerCore/VazozerDiagnostic.hpp"

namespace VazozerRuntime::SessionTexts {

inline VazozerCore::VazozerDiagnostic diagnostic(std::string_view code, std::string_view message) {
    return VazozerCore::VazozerDiagnostic{std::string(code), std::string(message), std::nullopt};
}

inline constexpr std::string_view noOwner = "No capture owner is attached to this session.";
inline constexpr std::string_view recordFailed =
    "The observation could not be recorded. Capture is stopped to avoid silent losses.";
inline constexpr std::string_view ownerFailurePrefix = "The capture owner is unavailable: ";
inline constexpr std::string_view invalidExclusions = "Fix and save the exclusions before resuming.";
inline constexpr std::string_view invalidDomain = "An exclusion domain is invalid. Capture is paused; fix the list.";
inline constexpr std::string_view boundaryUnrecorded =
    "The pause boundary could not be recorded. Resume waits for it to be recorded so that paused time is not counted.";

inline VazozerCore::VazozerDiagnostic paused() {
    return diagnostic("vazozer_paused", "Vazozer is paused; no content is observed after this boundary.");
}
inline VazozerCore::VazozerDiagnostic boundaryWriteFailed() {
    return diagnostic("pause_boundary_write_failed", "Recording the pause boundary failed; capture stays stopped.");
}
inline VazozerCore::VazozerDiagnostic historyCleared() {
    return diagnostic("history_cleared", "The local observations were deleted. Vazozer stays paused.");
}
inline VazozerCore::VazozerDiagnostic permissionRevoked() {
    return diagnostic("accessibility_denied", "The Accessibility permission is missing or was revoked.");
}
inline VazozerCore::VazozerDiagnostic permissionNeededToStart() {
    return diagnostic("accessibility_denied", "Allow Accessibility before starting. Screen recording is not required.");
}
inline VazozerCore::VazozerDiagnostic sampled() {
    return diagnostic("sampled_vazozer",
                      "Reads on AX events and a check every 500 ms. Changes between two reads can be missed.");
}
inline VazozerCore::VazozerDiagnostic samplingGap(std::int64_t milliseconds) {
    auto gap = diagnostic("sampling_gap_ms", "Interval between the starts of the last two reads (ms).");
    gap.count = milliseconds;
    return gap;
}
inline VazozerCore::VazozerDiagnostic policyRecheck() {
    return diagnostic("policy_recheck", "The source is excluded by the current policy.");
}
inline VazozerCore::VazozerDiagnostic journalWriteFailed() {
    return diagnostic("journal_write_failed", "The local recording failed; no success is announced.");
}

} // namespace VazozerRuntime::SessionTexts
