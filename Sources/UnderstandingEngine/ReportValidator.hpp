#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

// One problem found in a report: its code and, for a problem about one claim, that claim's id as
// the report spells it.
struct ReportValidationIssue {
    std::string code;
    std::optional<std::string> claimID;

    ReportValidationIssue(std::string code, std::optional<std::string> claimID = std::nullopt);
    bool operator==(const ReportValidationIssue&) const = default;
};

// Rejects a report as a whole, with every issue in detection order. The message lists the count and
// the first four codes.
class InvalidUnderstandingReport : public Platform::Error {
public:
    explicit InvalidUnderstandingReport(std::vector<ReportValidationIssue> issues);
    const std::vector<ReportValidationIssue>& issues() const noexcept { return issues_; }
    const std::string& errorDescription() const noexcept { return message(); }
    std::string typeName() const override;

private:
    std::vector<ReportValidationIssue> issues_;
};

// Decides whether a report may be accepted as the understanding of a context: structure (version,
// ids, episodes, kinds, statuses, supersession) and provenance (every citation backed by what the
// context holds). Runs every check, never repairs. Pure; callable from any thread.
class ReportValidator {
public:
    ReportValidator() = default;
    // Throws InvalidUnderstandingReport with every issue when the report does not pass.
    void validate(const UnderstandingReport& report, const UnderstandingCore::SessionContext& context) const;
};

} // namespace UnderstandingEngine
