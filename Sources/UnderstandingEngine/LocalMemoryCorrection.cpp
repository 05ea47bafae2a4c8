#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

#include <cmath>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryCorrectionContext.hpp"

namespace UnderstandingEngine {

namespace {

bool keySized(const std::optional<std::string>& text) {
    return !text || (!text->empty() && text->size() <= LocalMemoryCorrection::maximumKeyBytes);
}

} // namespace

bool LocalMemoryCorrection::isValid() const {
    if (assertion.provenance.interventionID != assertion.id) return false;
    const double created = assertion.createdAt.secondsSince1970;
    if (!std::isfinite(created) || std::fabs(created) > 253'402'300'799.0) return false;
    if (isBlankCorrectionText(assertion.text) || assertion.text.size() > maximumTextBytes) return false;
    if (targets.empty() || targets.size() > maximumTargets) return false;
    for (const auto& target : targets) {
        const bool wellFormed = target.quote ? (target.blockIndex && *target.blockIndex >= 0 &&
                                                target.snapshotRecordID && target.snapshotKey)
                                             : !target.blockIndex;
        if (!wellFormed || !keySized(target.snapshotKey) || !keySized(target.bodyVersion)) return false;
        if (target.quote && target.quote->size() > maximumPayloadBytes) return false;
    }
    return encodeCorrectionPayload(*this).size() <= maximumPayloadBytes;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::LocalMemoryCorrection;

Value Coding<LocalMemoryCorrection>::encode(const LocalMemoryCorrection& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("assertion", value.assertion).set("targets", value.targets).take();
}

LocalMemoryCorrection Coding<LocalMemoryCorrection>::decode(const Node& node) {
    return {.assertion = node.required<UnderstandingEngine::HumanAssertion>("assertion"),
            .targets = node.required<std::vector<UnderstandingEngine::HourlyMemoryCitation>>("targets")};
}

} // namespace Platform::JSON
