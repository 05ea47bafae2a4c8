#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"

namespace UnderstandingEngine {

// The earlier, compact French text of one hour: every block text printed once in shared
// fragments, with proof aliases "p<k>" that fix an exact cited extract. Immutable.
class HourlyMemoryModelInput {
public:
    static constexpr std::string_view version = "hourly-memory-model-input-v3";
    static constexpr std::int64_t maximumArchiveBytes = 268'435'456;

    using Metrics = HourlyMemoryVersionedModelInput::Metrics;
    using Part = HourlyMemoryVersionedModelInput::Part;

    // One distinct block as the model sees it, within one evidence identity; byte-exact.
    struct Definition {
        std::int64_t contextID = 0;
        std::vector<std::string> blockIDs;
        std::int64_t textID = 0;
        VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
        std::string role;
        std::string attribute;
        VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
        bool focused = false;
        bool operator==(const Definition&) const = default;
    };

    // Prepares `input` under `maximumArchiveBytes` and renders it within `maximumBytes`.
    // Throws HourlyMemoryInputError.
    HourlyMemoryModelInput(const HourlyMemoryInput& input, std::int64_t maximumBytes);

    const std::string& input() const noexcept { return input_; }
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    const Metrics& metrics() const noexcept { return metrics_; }

    std::optional<std::string> eventAlias(const Platform::UUID& eventID) const;
    std::optional<std::string> observationAlias(const Platform::UUID& eventID) const;
    std::vector<std::string> proofAliases(std::string_view eventAlias, std::int64_t blockIndex) const;
    std::optional<std::string> blockAlias(std::string_view eventAlias, std::int64_t blockIndex) const;

    // Alias to exact citation; every failure is an InvalidHourlyMemoryReport.
    HourlyMemoryCitation resolve(std::string_view evidenceAlias) const;
    // An event, optionally one of its blocks by position with an exact extract of it.
    HourlyMemoryCitation resolveAtBlockIndex(std::string_view eventAlias, std::optional<std::int64_t> blockIndex,
                                             const std::optional<std::string>& quote) const;
    // The same with the block named "b<d>"; a repeated block resolves to its first position.
    HourlyMemoryCitation resolveAtBlockAlias(std::string_view eventAlias, const std::optional<std::string>& blockAlias,
                                             const std::optional<std::string>& quote) const;
    LocalVazozerBlock reconstructedBlock(std::string_view eventAlias, std::int64_t blockIndex) const;
    // The model's reply to a validated report; every failure is an InvalidHourlyMemoryReport.
    HourlyMemoryReport decodeResponse(std::string_view reply) const;

private:
    friend class HourlyMemoryModelInputRenderer;

    // The definition index of block `blockIndex` of the event's snapshot.
    std::optional<std::int64_t> definitionAt(std::string_view eventAlias, std::int64_t blockIndex) const;

    std::string input_;
    std::string fingerprint_;
    Metrics metrics_;
    HourlyMemoryInput original_;
    std::unordered_map<std::string, HourlyMemoryEvent> events_;
    std::unordered_map<Platform::UUID, std::string> eventAliases_;
    std::unordered_map<std::int64_t, HourlyMemorySnapshot> snapshots_;
    std::unordered_map<std::int64_t, std::string> texts_;
    std::unordered_map<std::int64_t, std::vector<Part>> textParts_;
    std::vector<std::string> fragments_;
    std::vector<Definition> definitions_;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> blockReferences_;
    std::vector<HourlyMemoryCitation> proofs_;
    std::vector<std::vector<std::int64_t>> definitionProofs_;
};

} // namespace UnderstandingEngine
