#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace UnderstandingCore {

class SessionContextPresentationCache;

// A span of time: `start` included, `end` excluded.
struct DateInterval {
    Platform::Date start;
    Platform::Date end;

    double duration() const { return end.secondsSince1970 - start.secondsSince1970; }
};

// The only producer of session contexts. Stateless: every build makes and drops its own record
// index, resolution memo, assembly cache and evidence pool, so pool ids always start at "e1", and
// builds may run on several threads at once. Deterministic but for the context's own id.
//
// Content never fails a build: a record that cannot be resolved still becomes an observation,
// without texts, and diagnostics say why. Only a bad interval and duplicate record ids throw.
class SessionContextBuilder {
public:
    // Carries no message of its own; callers word it.
    class BuildError : public Platform::Error {
    public:
        enum class Case { duplicateRecordID, invalidInterval };

        static BuildError duplicateRecordID(const Platform::UUID& id);
        static BuildError invalidInterval();

        Case kind() const noexcept { return kind_; }
        // The id met twice; set only for duplicateRecordID.
        const std::optional<Platform::UUID>& recordID() const noexcept { return recordID_; }
        std::string typeName() const override;

        friend bool operator==(const BuildError& a, const BuildError& b) {
            return a.kind_ == b.kind_ && a.recordID_ == b.recordID_;
        }

    private:
        BuildError(Case kind, std::optional<Platform::UUID> recordID);

        Case kind_;
        std::optional<Platform::UUID> recordID_;
    };

    SessionContextBuilder() = default;

    // `records` in journal order; all of them can be targets of references, admitted or not.
    // Admits the records with start <= timestamp < end whose id is in `selecting` (every record in
    // the interval when absent), ordered by timestamp, ties in input order. The cache, when given,
    // is asked once per original snapshot and must not be shared with a concurrent build.
    SessionContext build(const std::vector<VazozerCore::VazozerRecord>& records, const DateInterval& interval,
                         const std::optional<std::unordered_set<Platform::UUID>>& selecting = std::nullopt,
                         SessionContextPresentationCache* presentationCache = nullptr) const;
};

} // namespace UnderstandingCore
