#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/Retrieval/MemoryRetrieval.hpp"

namespace UnderstandingEngine {

class UnderstandingModelClient;

struct MemoryAnswerStatement {
    std::string text;
    std::vector<std::string> claimAliases;

    bool operator==(const MemoryAnswerStatement&) const = default;
};

struct MemoryAnswerResponse {
    bool answered = false;
    std::vector<MemoryAnswerStatement> statements;
    std::optional<std::string> missing;
};

struct MemoryAnswerCitation {
    std::string alias;
    MemoryClaimRef reference;
    UnderstandingClaim claim;

    bool operator==(const MemoryAnswerCitation&) const = default;
};

struct MemoryAnswer {
    struct Statement {
        std::string text;
        std::vector<MemoryAnswerCitation> citations;
    };

    std::string question;
    bool answered = false;
    std::vector<Statement> statements;
    std::optional<std::string> missing;
    std::vector<MemoryRetrievalCandidate> candidates;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    double estimatedCostUSD = 0;
    std::string promptVersion;
    std::string response;
};

// Refusals of a memory answer; no message of their own beyond a generic one.
class MemoryAnswerError : public Platform::Error {
public:
    enum class Case { unknownAlias, unsupportedStatement, emptyAnswer, missingExplanation, noCandidates };

    static MemoryAnswerError unknownAlias(std::string alias);
    static MemoryAnswerError unsupportedStatement(std::int64_t position);
    static MemoryAnswerError emptyAnswer();
    static MemoryAnswerError missingExplanation();
    static MemoryAnswerError noCandidates();

    Case kind() const noexcept { return kind_; }
    const std::string& alias() const noexcept { return alias_; }
    std::int64_t position() const noexcept { return position_; }
    std::string typeName() const override;
    bool operator==(const MemoryAnswerError& other) const;

private:
    explicit MemoryAnswerError(Case kind);
    Case kind_;
    std::string alias_;
    std::int64_t position_ = 0;
};

// Answers one question from the claim memory with one model call: retrieval picks the candidates,
// they are presented under the aliases a1…aN, the reply must cite only those, and its statements
// come back with the cited claims. No retry, no repair, nothing stored.
namespace MemoryAnswerService {

inline constexpr std::string_view version = "memory-answer-v3";
inline constexpr std::string_view inputFormat = "memory-answer-v1";

// `timeZoneID` empty: the computer's current zone, for the dates of the question and of the sources.
MemoryAnswer answer(const std::string& question, const MemorySnapshot& snapshot, UnderstandingModelClient& client,
                    double maximumCostUSD, const std::unordered_map<Platform::UUID, Platform::Date>& dates,
                    const std::unordered_map<MemoryClaimRef, std::string>& subjects, std::int64_t limit,
                    Platform::Date now, std::stop_token stop = {}, std::string_view timeZoneID = {});

struct Request {
    PreparedUnderstandingPrompt prompt;
    std::map<std::string, MemoryRetrievalCandidate> aliases;
};
Request prompt(const std::string& question, const std::vector<MemoryRetrievalCandidate>& candidates,
               const std::unordered_map<Platform::UUID, Platform::Date>& dates, Platform::Date now,
               std::string_view timeZoneID = {});
std::string schema(const std::vector<std::string>& aliases);
const std::string& instructions();

} // namespace MemoryAnswerService

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <> struct Coding<UnderstandingEngine::MemoryAnswerStatement> {
    static Value encode(const UnderstandingEngine::MemoryAnswerStatement& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryAnswerStatement decode(const Node& node);
};
template <> struct Coding<UnderstandingEngine::MemoryAnswerResponse> {
    static Value encode(const UnderstandingEngine::MemoryAnswerResponse& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryAnswerResponse decode(const Node& node);
};
} // namespace Platform::JSON
