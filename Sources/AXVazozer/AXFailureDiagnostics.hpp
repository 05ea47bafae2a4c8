#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AXVazozer/AXAttributes.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"

namespace AXVazozer {

// The attribute failures of one read, grouped by phase, canonical role, canonical attribute and
// outcome. Groups never carry field content, so their diagnostics can be stored with every record.
// At most 12 groups are kept (the first 12 distinct ones met); later failures of new groups are
// counted in `omitted()`. `total()` counts every failure recorded, kept in a group or omitted.
class AXFailureDiagnostics {
public:
    enum class Phase { metadata, text };

    static constexpr std::size_t maxGroups = 12;

    void record(const AXAttributes& attributes, Phase phase, const std::optional<std::string>& role);
    // A failed "AXStringForRange" read; code 0 means it answered without a text.
    void recordTextRangeFailure(Platform::AX::ErrorCode error, const std::optional<std::string>& role);
    void add(Phase phase, const std::optional<std::string>& role, const std::optional<std::string>& attribute,
             const std::string& outcome);

    // One diagnostic per group, sorted by code, then "ax.attributeFailure.detailsOmitted" if needed.
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics() const;

    std::int64_t omitted() const noexcept { return omitted_; }
    std::int64_t total() const noexcept { return total_; }
    std::size_t groupCount() const noexcept { return groups_.size(); }

    static std::string_view toString(Phase phase) noexcept;
    static const std::vector<std::string_view>& canonicalRoles();
    static const std::vector<std::string_view>& canonicalAttributes();

private:
    // The group's diagnostic code, which holds all four parts of its key.
    std::vector<std::pair<std::string, std::int64_t>> groups_;
    std::int64_t omitted_ = 0;
    std::int64_t total_ = 0;
};

} // namespace AXVazozer
