#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

struct SegmentedUnderstandingPlan;

// Stable digests of the segments and cards of a plan, by which the extractions of an accepted
// analysis are recognised in a later plan. Maps are keyed by the normalised segment's own id.
struct ExtractionReuseSignatures {
    std::string contractVersion;
    std::map<std::string, std::string> segmentKeys;
    std::map<std::string, std::vector<std::string>> cardDigests;
    std::map<std::string, std::vector<std::int64_t>> cardBytes;
    std::map<std::string, std::int64_t> presentedBytes;
    std::map<std::string, std::vector<std::string>> textDigests;

    // Throws the sensitive-evidence filter's errors. Pure.
    static ExtractionReuseSignatures compute(const SegmentedUnderstandingPlan& plan,
                                             const UnderstandingCore::SessionContext& context,
                                             std::string_view contractVersion);
    // SHA-256 as 64 lower-case hexadecimal characters.
    static std::string digest(std::string_view bytes);
    // The empty text for the empty text, otherwise `digest` of its UTF-8 bytes.
    static std::string textDigest(std::string_view text);
};

} // namespace UnderstandingEngine
