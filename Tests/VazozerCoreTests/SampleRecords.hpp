#pragma once

#include <ostream>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerRecord.hpp"

// Readable test output for the enumerations.
namespace VazozerCore {
inline void PrintTo(VazozerStatus value, std::ostream* out) { *out << toString(value); }
inline void PrintTo(TextKind value, std::ostream* out) { *out << toString(value); }
inline void PrintTo(TextVisibility value, std::ostream* out) { *out << toString(value); }
} // namespace VazozerCore

// Records shared by the tests of this module.
namespace SampleRecords {

inline Platform::UUID uuid(const char* text) { return *Platform::UUID::parse(text); }

// Every optional field present, texts with "/", non-ASCII and control characters, and
// instants with fractional milliseconds.
inline VazozerCore::VazozerRecord full() {
    using namespace VazozerCore;
    return VazozerRecord{
        .id = uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
        .timestamp = Platform::Date::fromSecondsSince1970(1704067200.1234567),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = Platform::Date::fromSecondsSince1970(1704067199.5),
            .finishedAt = Platform::Date::fromSecondsSince1970(1704067200.0625),
            .source = VazozerSource{
                .processID = 4242,
                .bundleID = "org.example.Notes",
                .appName = "Notes – Café",
                .windowID = "4242-7",
                .windowTitle = "Résumé draft",
                .documentURL = "https://example.org/docs/a?b=1",
                .documentTitle = "Tab\tline\nbell\x01",
            },
            .blocks = {
                TextBlock{
                    .id = "0/1/AXValue@0",
                    .text = "Dear Zoë,\nthanks — see you 🙂",
                    .kind = TextKind::editing,
                    .role = "AXTextArea",
                    .attribute = "AXValue",
                    .parentPath = "0/1",
                    .visibility = TextVisibility::offscreen,
                    .isFocused = true,
                },
                TextBlock{
                    .id = "0/2/AXTitle@0",
                    .text = "",
                    .kind = TextKind::label,
                    .role = "AXButton",
                    .attribute = "AXTitle",
                    .parentPath = std::nullopt,
                    .visibility = TextVisibility::intersectsViewport,
                    .isFocused = false,
                },
            },
            .diagnostics = {VazozerDiagnostic{.code = "limit.nodes", .message = "Stopped at the node budget.", .count = 5000}},
            .nodesVisited = 9007199254740993, // above 2^53: must not pass through a double
            .isComplete = false,
        },
        .diagnostics = {VazozerDiagnostic{.code = "read.partial", .message = "Skipped \"hidden\" subtrees.", .count = -3}},
        .referenceID = uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
    };
}

// No optional field present.
inline VazozerCore::VazozerRecord minimal() {
    return VazozerCore::VazozerRecord{
        .id = uuid("00000000-0000-4000-8000-00000000000A"),
        .timestamp = Platform::Date::fromSecondsSince1970(1704067200),
        .status = VazozerCore::VazozerStatus::unavailable,
        .snapshot = std::nullopt,
        .diagnostics = {},
        .referenceID = std::nullopt,
    };
}

} // namespace SampleRecords
