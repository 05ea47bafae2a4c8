#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "UnderstandingCore/SessionContext.hpp"

namespace UnderstandingEngine {

// How many UTF-8 bytes of evidence text remain after each local preparation step. Reductions are
// fractions (0.25: a quarter fewer bytes), absent when their denominator is 0.
struct LocalPreparationByteMetrics {
    std::int64_t events = 0;
    std::int64_t inputSnapshots = 0;
    std::int64_t resolvedEventTextBytes = 0;
    std::int64_t distinctSnapshotTextBytes = 0;
    std::int64_t filteredTextBytesOnInputSnapshots = 0;
    std::int64_t bodyTextBytesOnInputSnapshots = 0;
    std::int64_t bodyEvidenceDictionaryTextBytes = 0;
    std::optional<double> deduplicationReduction;
    std::optional<double> sensitiveFilteringReduction;
    std::optional<double> bodyReductionAfterFiltering;
    std::optional<double> totalReduction;
};

namespace LocalPreparationMetrics {

class Failure : public Platform::Error {
public:
    enum class Case { duplicateEvidenceID, missingEvidenceReference, mismatchedObservations };

    explicit Failure(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;

    friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

private:
    Case kind_;
};

// `original` unfiltered, `filtered` after the sensitive-evidence filter, `body` after page-body
// extraction; all three list the same observations in the same order.
LocalPreparationByteMetrics measure(const UnderstandingCore::SessionContext& original,
                                    const UnderstandingCore::SessionContext& filtered,
                                    const UnderstandingCore::SessionContext& body);

// The local body preview ("local-body-preview-v2"): every repeated value written once and referred
// to by its position, counted from 1.
std::string presentation(const UnderstandingCore::SessionContext& context);

} // namespace LocalPreparationMetrics

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalPreparationByteMetrics> {
    static Value encode(const UnderstandingEngine::LocalPreparationByteMetrics& value, const Encoder& encoder);
    static UnderstandingEngine::LocalPreparationByteMetrics decode(const Node& node);
};
} // namespace Platform::JSON
