#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRequestBudget.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswer.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/VelnorMeetingSource.hpp"

namespace TarvoVuvoApp {

// The same target without its block: equal keys are passages of one observation.
LocalQuestionSourceTarget observationKey(const LocalQuestionSourceTarget& target);

// One source shown under an answer.
struct LocalQuestionSourceLink {
    // One observation among a link's targets: its first target and how many distinct targets fall in it.
    struct Location {
        LocalQuestionSourceTarget firstTarget;
        std::int64_t passageCount = 1;

        bool operator==(const Location&) const = default;
    };

    std::string alias;
    UnderstandingEngine::LocalMemoryQuestionSource::Kind kind = UnderstandingEngine::LocalMemoryQuestionSource::Kind::sourceBlock;
    std::string nature;
    std::string title;
    std::vector<LocalQuestionSourceTarget> targets;
    std::optional<UnderstandingEngine::VelnorMeetingSource> meeting;

    std::vector<Location> locations() const;
    bool operator==(const LocalQuestionSourceLink&) const = default;
};

struct LocalQuestionLevelSummary {
    std::int64_t level = 1;
    std::int64_t sourceCount = 0;
    bool requested = false;
    bool sent = false;
    UnderstandingEngine::LocalMemorySelectionCoverage coverage;

    bool operator==(const LocalQuestionLevelSummary&) const = default;
};

// One asked question and everything learned while answering it.
struct LocalQuestionRecord {
    struct Statement {
        std::string text;
        std::vector<std::string> aliases;
    };

    Platform::UUID id;
    Platform::Date askedAt;
    std::string question;
    std::optional<std::string> conversationID;
    std::optional<std::string> retrievalQuestion;
    std::optional<std::string> timeZoneIdentifier;
    std::optional<bool> answered;
    std::vector<Statement> statements;
    std::vector<LocalQuestionSourceLink> sources;
    std::optional<std::string> missing;
    std::optional<UnderstandingEngine::LocalMemorySelectionCoverage> coverage;
    std::optional<std::string> errorCode;
    std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit> attempts;
    std::optional<std::string> stopReason;
    std::optional<UnderstandingEngine::LocalMemoryAnswer::Sufficiency> sufficiency;
    std::optional<std::vector<LocalQuestionLevelSummary>> levels;
    std::optional<std::int64_t> shownLevel;
    std::optional<std::vector<LocalQuestionAdmission>> admissions;
    std::optional<bool> gateConsulted;

    // With the spend gate consulted, the confirmed admissions at their settled amounts (else
    // reserved); otherwise the attempts' estimates (else reservations).
    double accountedCostUSD() const;
    bool hasUnknownUsage() const;
    // Reservations the spend gate never confirmed.
    double unconfirmedProvisionUSD() const;
    std::int64_t sentCallCount() const;

private:
    bool consulted() const { return gateConsulted.value_or(false); }
    std::vector<LocalQuestionAdmission> durableAdmissions() const;
};

// The citations a question is restricted to.
struct LocalQuestionEvidenceScope {
    // What the scope reads of one citable writing fact.
    struct Fact {
        std::optional<UnderstandingEngine::LocalMemoryCorrection> humanNote;
        UnderstandingEngine::HourlyMemoryClaim claim;
    };

    std::vector<UnderstandingEngine::HourlyMemoryCitation> citations;

    // The citations of the facts (a human note's targets, else the claim's citations), repeats
    // dropped; absent when there is none.
    static std::optional<LocalQuestionEvidenceScope> make(const std::vector<Fact>& facts);
    // Whether every citation of every source of the packet lies inside the scope.
    bool accepts(const UnderstandingEngine::LocalMemoryQuestionPacket& packet) const;
};

// The body of "history.json".
struct LocalQuestionHistoryArchive {
    static constexpr std::int64_t currentVersion = 3;
    static constexpr std::size_t maximumRecords = 20;
    static constexpr std::size_t maximumBytes = 262'144;

    std::int64_t version = currentVersion;
    std::vector<LocalQuestionRecord> questions;
    std::int64_t omittedHistoryCount = 0;

    // Sorted keys, no white space, dates in milliseconds since 1970.
    std::string encoded() const;
    // Throws DecodingError, also for a version other than 1 to 3 or more than 20 records.
    static LocalQuestionHistoryArchive decode(std::string_view bytes);
};

} // namespace TarvoVuvoApp

namespace Platform::JSON {
template <>
struct Coding<TarvoVuvoApp::LocalQuestionSourceTarget> {
    static Value encode(const TarvoVuvoApp::LocalQuestionSourceTarget& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionSourceTarget decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::LocalQuestionSourceLink> {
    static Value encode(const TarvoVuvoApp::LocalQuestionSourceLink& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionSourceLink decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::LocalQuestionLevelSummary> {
    static Value encode(const TarvoVuvoApp::LocalQuestionLevelSummary& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionLevelSummary decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::LocalQuestionRecord::Statement> {
    static Value encode(const TarvoVuvoApp::LocalQuestionRecord::Statement& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionRecord::Statement decode(const Node& node);
};
template <>
struct Coding<TarvoVuvoApp::LocalQuestionRecord> {
    static Value encode(const TarvoVuvoApp::LocalQuestionRecord& value, const Encoder& encoder);
    static TarvoVuvoApp::LocalQuestionRecord decode(const Node& node);
};
} // namespace Platform::JSON
