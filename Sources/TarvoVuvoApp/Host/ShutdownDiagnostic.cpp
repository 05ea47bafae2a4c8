#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"

#include <array>
#include <utility>

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

namespace {

constexpr std::array<std::pair<ShutdownPhase, std::string_view>, 15> phaseNames = {{
    {ShutdownPhase::terminationRequested, "terminationRequested"},
    {ShutdownPhase::hostStopEntered, "hostStopEntered"},
    {ShutdownPhase::editorial, "editorial"},
    {ShutdownPhase::automaticIdeas, "automaticIdeas"},
    {ShutdownPhase::writing, "writing"},
    {ShutdownPhase::corrections, "corrections"},
    {ShutdownPhase::questions, "questions"},
    {ShutdownPhase::memory, "memory"},
    {ShutdownPhase::activityIndex, "activityIndex"},
    {ShutdownPhase::hourly, "hourly"},
    {ShutdownPhase::stopAcknowledged, "stopAcknowledged"},
    {ShutdownPhase::stopNotAcknowledged, "stopNotAcknowledged"},
    {ShutdownPhase::stopCompleted, "stopCompleted"},
    {ShutdownPhase::deadlineExceeded, "deadlineExceeded"},
    {ShutdownPhase::replyToAppKit, "replyToAppKit"},
}};

constexpr std::array<std::pair<ShutdownOutcome, std::string_view>, 5> outcomeNames = {{
    {ShutdownOutcome::pending, "pending"},
    {ShutdownOutcome::acknowledged, "acknowledged"},
    {ShutdownOutcome::notAcknowledged, "notAcknowledged"},
    {ShutdownOutcome::completed, "completed"},
    {ShutdownOutcome::abandoned, "abandoned"},
}};

const Platform::JSON::Encoder diagnosticEncoder{Platform::JSON::DateStrategy::millisecondsSince1970};
const Platform::JSON::Decoder diagnosticDecoder{Platform::JSON::DateStrategy::millisecondsSince1970};

} // namespace

std::string_view toString(ShutdownPhase phase) {
    for (const auto& [value, name] : phaseNames)
        if (value == phase) return name;
    return "";
}

std::optional<ShutdownPhase> parseShutdownPhase(std::string_view text) {
    for (const auto& [value, name] : phaseNames)
        if (name == text) return value;
    return std::nullopt;
}

std::string_view toString(ShutdownOutcome outcome) {
    for (const auto& [value, name] : outcomeNames)
        if (value == outcome) return name;
    return "";
}

std::optional<ShutdownOutcome> parseShutdownOutcome(std::string_view text) {
    for (const auto& [value, name] : outcomeNames)
        if (name == text) return value;
    return std::nullopt;
}

std::string ShutdownDiagnostic::encoded() const {
    return Platform::JSON::encodeBytes(*this, diagnosticEncoder, Platform::JSON::WriteOptions{});
}

ShutdownDiagnostic ShutdownDiagnostic::decode(std::string_view bytes) {
    return Platform::JSON::decodeBytes<ShutdownDiagnostic>(bytes, diagnosticDecoder);
}

} // namespace TarvoVuvoApp

namespace Platform::JSON {

namespace {
using PhaseStrings =
    StringEnumCoding<TarvoVuvoApp::ShutdownPhase,
                     static_cast<std::string_view (*)(TarvoVuvoApp::ShutdownPhase)>(TarvoVuvoApp::toString),
                     TarvoVuvoApp::parseShutdownPhase>;
using OutcomeStrings =
    StringEnumCoding<TarvoVuvoApp::ShutdownOutcome,
                     static_cast<std::string_view (*)(TarvoVuvoApp::ShutdownOutcome)>(TarvoVuvoApp::toString),
                     TarvoVuvoApp::parseShutdownOutcome>;
} // namespace

Value Coding<TarvoVuvoApp::ShutdownPhase>::encode(TarvoVuvoApp::ShutdownPhase value, const Encoder& encoder) {
    return PhaseStrings::encode(value, encoder);
}

TarvoVuvoApp::ShutdownPhase Coding<TarvoVuvoApp::ShutdownPhase>::decode(const Node& node) {
    return PhaseStrings::decode(node);
}

Value Coding<TarvoVuvoApp::ShutdownOutcome>::encode(TarvoVuvoApp::ShutdownOutcome value, const Encoder& encoder) {
    return OutcomeStrings::encode(value, encoder);
}

TarvoVuvoApp::ShutdownOutcome Coding<TarvoVuvoApp::ShutdownOutcome>::decode(const Node& node) {
    return OutcomeStrings::decode(node);
}

Value Coding<TarvoVuvoApp::ShutdownDiagnostic>::encode(const TarvoVuvoApp::ShutdownDiagnostic& value,
                                                       const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("phase", value.phase)
        .set("updatedAt", value.updatedAt)
        .set("outcome", value.outcome)
        .set("completed", value.completed)
        .setIfPresent("abandonedPhase", value.abandonedPhase)
        .take();
}

TarvoVuvoApp::ShutdownDiagnostic Coding<TarvoVuvoApp::ShutdownDiagnostic>::decode(const Node& node) {
    TarvoVuvoApp::ShutdownDiagnostic diagnostic;
    diagnostic.schemaVersion = node.required<std::int64_t>("schemaVersion");
    diagnostic.phase = node.required<TarvoVuvoApp::ShutdownPhase>("phase");
    diagnostic.updatedAt = node.required<Date>("updatedAt");
    diagnostic.outcome = node.required<TarvoVuvoApp::ShutdownOutcome>("outcome");
    diagnostic.completed = node.required<bool>("completed");
    diagnostic.abandonedPhase = node.optional<TarvoVuvoApp::ShutdownPhase>("abandonedPhase");
    return diagnostic;
}

} // namespace Platform::JSON
