#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

// Tools for drivers outside the application that build a capture index from a known journal, then
// compare or damage it. The application never calls them.
namespace UnderstandingEngine {

class LocalVazozerIndex;

namespace SyntheticJournalFixture {

struct OfficialBuild {
    SensitiveEvidenceFilteringStatistics filtering;
    PageBodyStatistics body;
    std::int64_t observations = 0;
};

// Replaces the whole content of `index` with the page body of the journal folder `journal`, as
// the application prepares it. Errors of the reader, the context builder, the preparation and the
// index pass through; the index is untouched unless the replacement succeeds.
OfficialBuild buildOfficialIndex(const std::filesystem::path& journal, LocalVazozerIndex& index);

} // namespace SyntheticJournalFixture

// What an index answers through its public queries, as one comparable value.
struct IndexProjection {
    struct Hour {
        Platform::Date hourStart;
        std::string fingerprint;
        std::int64_t events = 0;
        std::int64_t snapshots = 0;
        std::int64_t distinctTexts = 0;
        double observedSeconds = 0;
        bool operator==(const Hour&) const = default;
    };
    struct Detail {
        Platform::UUID id;
        LocalVazozerEntry entry;
        std::optional<LocalVazozerContent> content;
        bool operator==(const Detail&) const = default;
    };

    // Searched in this order; the third is "café" with a precomposed é.
    static const std::array<std::string, 6> queries;

    LocalVazozerIndexSummary summary;
    std::vector<LocalTimeEntry> timeLedger;
    std::vector<Hour> hours;
    std::vector<Detail> details;
    std::map<std::string, std::vector<Platform::UUID>> searches;
    bool operator==(const IndexProjection&) const = default;

    // Reads only. Errors of the index and of hour preparation pass through; an hour naming an
    // event without a detail fails with LocalVazozerIndexError::corruptIndex.
    static IndexProjection vazozer(LocalVazozerIndex& index);

    // Lower-case hexadecimal SHA-256 of the canonical JSON; empty when it cannot be encoded.
    std::string digest() const;
    std::int64_t eventCount() const noexcept { return static_cast<std::int64_t>(details.size()); }
    std::int64_t visitCount() const noexcept;
};

// Six ways of damaging an index file, and whether the index reacted to each as it must.
class IndexCorruption {
public:
    enum class Case { truncated, headerOverwritten, pageZeroed, schemaV1, schemaV2, missingFile };
    static constexpr std::array<Case, 6> allCases = {Case::truncated, Case::headerOverwritten, Case::pageZeroed,
                                                     Case::schemaV1,  Case::schemaV2,          Case::missingFile};

    constexpr IndexCorruption(Case kind) noexcept : kind_(kind) {}
    static std::optional<IndexCorruption> fromRawValue(std::string_view text) noexcept;
    std::string_view rawValue() const noexcept;
    Case kind() const noexcept { return kind_; }
    bool operator==(const IndexCorruption&) const = default;

    // File-system errors pass through; the schema cases fail with corruptIndex when the file is
    // no database with a schema version table.
    void apply(const std::filesystem::path& file) const;
    // Damage reported as an index error with the file left as it was, an old schema asking for a
    // rebuild, a missing file opening as a new empty index.
    bool detectionMatchesContract(const std::exception* openError, const std::exception* projectionError,
                                  bool fileUnchanged, bool openedEmpty) const;

private:
    Case kind_;
};

} // namespace UnderstandingEngine

template <>
struct std::hash<UnderstandingEngine::IndexCorruption> {
    std::size_t operator()(const UnderstandingEngine::IndexCorruption& value) const noexcept {
        return std::hash<int>()(static_cast<int>(value.kind()));
    }
};

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::IndexProjection::Hour> {
    static Value encode(const UnderstandingEngine::IndexProjection::Hour& value, const Encoder& encoder);
    static UnderstandingEngine::IndexProjection::Hour decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::IndexProjection::Detail> {
    static Value encode(const UnderstandingEngine::IndexProjection::Detail& value, const Encoder& encoder);
    static UnderstandingEngine::IndexProjection::Detail decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::IndexProjection> {
    static Value encode(const UnderstandingEngine::IndexProjection& value, const Encoder& encoder);
    static UnderstandingEngine::IndexProjection decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::IndexCorruption> {
    static Value encode(const UnderstandingEngine::IndexCorruption& value, const Encoder& encoder);
    static UnderstandingEngine::IndexCorruption decode(const Node& node);
};
} // namespace Platform::JSON
