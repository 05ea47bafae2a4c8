#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace UnderstandingEngine {

// The French text in which one hour, or one batch of its events, is shown to the model, with
// the tables that turn every alias the model cites back into exact evidence. Immutable.
class HourlyMemoryVersionedModelInput {
public:
    static constexpr std::string_view version = "hourly-memory-versioned-model-input-v6";
    static constexpr std::int64_t maximumArchiveBytes = 268'435'456;

    struct Archive {
        HourlyMemoryInput input;
        std::string fingerprint;
    };

    struct Metrics {
        std::int64_t events = 0;
        std::int64_t contexts = 0;
        std::int64_t snapshots = 0;
        std::int64_t blockOccurrences = 0;
        std::int64_t distinctBlockPresentations = 0;
        std::int64_t distinctTexts = 0;
        std::int64_t distinctFragments = 0;
        std::int64_t factoredTexts = 0;
        std::int64_t inputBytes = 0;
        bool operator==(const Metrics&) const = default;
    };

    // A piece of a text: written out, or a shared fragment.
    struct Part {
        enum class Kind { literal, fragment };
        Kind kind = Kind::fragment;
        std::string literal;
        std::int64_t fragment = 0;
        bool operator==(const Part&) const = default;
    };

    // One distinct block as the model sees it; role and attribute compare byte for byte.
    struct Definition {
        std::int64_t textID = 0;
        VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
        std::string role;
        std::string attribute;
        VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
        bool focused = false;
        bool operator==(const Definition&) const = default;
    };

    using EventSet = std::unordered_set<Platform::UUID>;

    // One claim of a model reply as read, before its citations are resolved.
    struct Claim;

    // One parsed citation alias: "v<version>o<observation>", with "f<field>" for an editing
    // field, or "limite-o<observation>" (version 0) for an observation without snapshot.
    struct Reference {
        std::int64_t version = 0;
        bool isLimit = false;
        std::int64_t observation = 0;
        std::optional<std::int64_t> field;
        bool operator==(const Reference&) const = default;
    };

    // Renders `archive` within `maximumBytes`; `eventIDs` selects a batch of the hour's events.
    // Throws HourlyMemoryInputError, or the validator's InvalidHourlyMemoryReport for a
    // correction context whose human claims do not validate.
    HourlyMemoryVersionedModelInput(const Archive& archive, std::int64_t maximumBytes,
                                    const std::optional<EventSet>& eventIDs = std::nullopt);
    // Prepares `input` under `maximumArchiveBytes` first.
    static HourlyMemoryVersionedModelInput fromInput(const HourlyMemoryInput& input, std::int64_t maximumBytes,
                                                     const std::optional<EventSet>& eventIDs = std::nullopt);

    const std::string& input() const noexcept { return input_; }
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    const Metrics& metrics() const noexcept { return metrics_; }

    std::optional<std::string> observationAlias(const Platform::UUID& eventID) const;
    std::optional<std::string> fieldAlias(std::string_view observationAlias, std::int64_t blockIndex) const;

    // One printed alias to its exact citation; throws InvalidHourlyMemoryReport.
    HourlyMemoryCitation resolve(std::string_view citationAlias) const;
    // The model's reply to a validated report; every failure is an InvalidHourlyMemoryReport.
    HourlyMemoryReport decodeResponse(std::string_view reply) const;
    // For a repair prompt: the citations of a rejected reply that do not resolve, as a compact
    // JSON array, or nothing.
    std::optional<std::string> rejectedCitationDiagnostics(std::string_view reply) const;
    // Every field alias the chronology prints, in chronology order.
    std::vector<std::string> printedEditingAliases() const;
    // The block the printed tables describe; throws InvalidHourlyMemoryReport("block").
    LocalVazozerBlock reconstructedBlock(std::string_view observationAlias, std::int64_t blockIndex) const;

    // Refuses JSON in which one object repeats a key (compared after unescaping, as Unicode
    // text); a key that does not decode passes its error on.
    static void rejectDuplicateKeys(std::string_view bytes);
    // The claims that restate the input's corrections, in their order, ids "human/<UUID>".
    static std::vector<HourlyMemoryClaim> humanClaims(const HourlyMemoryInput& input);
    // The three alias forms, numbers plain decimal without leading zeros; else "evidence".
    static Reference parse(std::string_view alias);
    // A non-empty run of ASCII digits without a leading zero ("0" only when allowed) that fits 64 bits.
    static std::optional<std::int64_t> canonical(std::string_view text, bool allowZero);
    // The number after the last "o" of a printed alias, 0 when there is none (or a field follows).
    static std::int64_t rank(std::string_view printedAlias);

private:
    friend class HourlyMemoryVersionedModelInputRenderer;

    std::string fieldAliasesText(const HourlyMemoryEvent& event, const std::string& alias,
                                 std::vector<std::string>& into) const;
    // One reply claim as a report claim; `idsMet` holds the ids taken so far in this reply.
    HourlyMemoryClaim resolved(const Claim& claim, std::unordered_set<std::string>& idsMet) const;

    std::string input_;
    std::string fingerprint_;
    Metrics metrics_;
    HourlyMemoryInput original_;
    std::unordered_map<std::string, HourlyMemoryEvent> events_;
    std::vector<HourlyMemoryEvent> ranked_;
    std::unordered_map<Platform::UUID, std::string> eventAliases_;
    std::map<std::string, LocalMemoryCorrection> corrections_;
    std::unordered_map<std::int64_t, HourlyMemorySnapshot> snapshots_;
    std::unordered_map<std::int64_t, std::string> texts_;
    std::unordered_map<std::int64_t, std::vector<Part>> textParts_;
    std::vector<std::string> fragments_;
    std::vector<Definition> definitions_;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> blockReferences_;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::HourlyMemoryVersionedModelInput::Metrics> {
    static Value encode(const UnderstandingEngine::HourlyMemoryVersionedModelInput::Metrics& value,
                        const Encoder& encoder);
    static UnderstandingEngine::HourlyMemoryVersionedModelInput::Metrics decode(const Node& node);
};
} // namespace Platform::JSON
