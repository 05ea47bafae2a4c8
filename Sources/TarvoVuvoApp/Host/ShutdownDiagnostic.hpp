#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"

namespace TarvoVuvoApp {

// The steps of a shutdown, in the order an ordinary quit enters them. `terminationRequested` and
// `replyToAppKit` are the application's termination handling's; the host records the others.
enum class ShutdownPhase {
    terminationRequested,
    hostStopEntered,
    editorial,
    automaticIdeas,
    writing,
    corrections,
    questions,
    memory,
    activityIndex,
    hourly,
    stopAcknowledged,
    stopNotAcknowledged,
    stopCompleted,
    // The stop overran its overall deadline; the writers still closing were left behind.
    deadlineExceeded,
    replyToAppKit,
};
std::string_view toString(ShutdownPhase phase);
std::optional<ShutdownPhase> parseShutdownPhase(std::string_view text);

// How far the stop got. `abandoned`: the overall deadline passed before the stop returned.
enum class ShutdownOutcome { pending, acknowledged, notAcknowledged, completed, abandoned };
std::string_view toString(ShutdownOutcome outcome);
std::optional<ShutdownOutcome> parseShutdownOutcome(std::string_view text);

// The content of "shutdown-diagnostic.json": the last step a shutdown reached. The file is
// replaced whole at each step, so after a hang or a crash it names the step that did not end.
//
// JSON: "schemaVersion", "phase", "updatedAt" (milliseconds since 1970, fraction kept), "outcome"
// and "completed", always; "abandonedPhase" only once a stop was abandoned at its deadline: the
// phase it was in then, which later records would otherwise overwrite. Readers find keys by name.
struct ShutdownDiagnostic {
    static constexpr std::string_view fileName = "shutdown-diagnostic.json";
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::int64_t maximumBytes = 2048;

    std::int64_t schemaVersion = currentSchemaVersion;
    ShutdownPhase phase = ShutdownPhase::hostStopEntered;
    Platform::Date updatedAt;
    ShutdownOutcome outcome = ShutdownOutcome::pending;
    bool completed = false;
    std::optional<ShutdownPhase> abandonedPhase;

    // Compact JSON in the key order above.
    std::string encoded() const;
    // Throws Platform::JSON::DecodingError; does not check the schema version.
    static ShutdownDiagnostic decode(std::string_view bytes);

    bool operator==(const ShutdownDiagnostic&) const = default;
};

} // namespace TarvoVuvoApp

template <>
struct Platform::JSON::Coding<TarvoVuvoApp::ShutdownPhase> {
    static Value encode(TarvoVuvoApp::ShutdownPhase value, const Encoder& encoder);
    static TarvoVuvoApp::ShutdownPhase decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<TarvoVuvoApp::ShutdownOutcome> {
    static Value encode(TarvoVuvoApp::ShutdownOutcome value, const Encoder& encoder);
    static TarvoVuvoApp::ShutdownOutcome decode(const Node& node);
};
template <>
struct Platform::JSON::Coding<TarvoVuvoApp::ShutdownDiagnostic> {
    static Value encode(const TarvoVuvoApp::ShutdownDiagnostic& value, const Encoder& encoder);
    static TarvoVuvoApp::ShutdownDiagnostic decode(const Node& node);
};
