#include "HourOfCaptureSupport.hpp"

namespace HourOfCaptureSupport {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;

Platform::UUID uuid(std::uint64_t n, std::uint8_t family) {
    Platform::UUID::Bytes bytes{};
    bytes[0] = family;
    for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return Platform::UUID(bytes);
}

HourOfCapture::HourOfCapture(int hour) { context_.id = uuid(static_cast<std::uint64_t>(hour), 0xC0); }

std::string HourOfCapture::evidenceID(const std::string& text) {
    auto [found, inserted] = pool_.emplace(text, "e" + std::to_string(pool_.size() + 1));
    if (inserted) {
        context_.evidence.push_back(ContextEvidence{.id = found->second, .text = text, .role = "AXStaticText",
                                                    .attribute = "AXValue"});
    }
    return found->second;
}

void HourOfCapture::observe(std::uint64_t n, Platform::Date timestamp, VazozerCore::VazozerSource source,
                            const std::vector<std::string>& texts, std::size_t blockPrefix) {
    ContextObservation observation;
    observation.id = uuid(n, 0xE0);
    observation.timestamp = timestamp;
    observation.status = VazozerCore::VazozerStatus::captured;
    observation.source = std::move(source);
    observation.snapshotRecordID = uuid(n, 0xF0);
    observation.snapshotTimestamp = observation.timestamp;
    observation.isComplete = true;
    for (const auto& text : texts) {
        observation.evidence.push_back(ContextEvidenceReference{
            .evidenceID = evidenceID(text), .blockIDs = {"n/" + text.substr(0, blockPrefix) + "/AXValue"},
            .visibility = VazozerCore::TextVisibility::intersectsViewport});
    }
    context_.observations.push_back(std::move(observation));
}

} // namespace HourOfCaptureSupport
