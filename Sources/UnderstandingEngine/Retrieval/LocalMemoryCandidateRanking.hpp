#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace UnderstandingEngine {

// Scores the enumerated sources of one packet preparation with BM25 (k1 1.2, b 0.75) over the
// words of their text, plus a tenth of the same over their first visit's title, application and
// domain, plus 1000 for a human correction. Sources with the same key are one candidate; at most
// `maximumCandidateSources` candidates are kept within min(maximumDecodedBytes, 32 MiB), the worst
// evicted first, and nothing ranking at or below an evicted candidate gets in afterwards.
// The sources stream past twice: `observe` gathers term statistics, `offer` scores and keeps.
class LocalMemoryCandidateRanking {
public:
    struct Candidate {
        std::string key;     // canonical bytes of the candidate key
        std::string context; // canonical bytes of the first visit's window, title, app and domain
        LocalMemoryQuestionSource source;
        double score = 0;
        double body = 0; // the part of the score from the text's words
        double length = 0;
        std::int64_t mergeLimit = 0;
        std::int64_t occurrences = 1;
        std::int64_t encodedBytes = 0;
        std::int64_t memoryBytes = 0;
    };

    LocalMemoryCandidateRanking(std::vector<std::string> queryTerms, const LocalMemoryRetrievalLimits& limits,
                                bool scoped);

    void observe(const LocalMemoryQuestionSource& source);
    // Ends the first pass: `consideredSources` = the number of sources observed.
    void finishObservation(LocalMemorySelectionCoverage& coverage);
    void offer(const LocalMemoryQuestionSource& source, LocalMemorySelectionCoverage& coverage);

    std::vector<Candidate> candidates() const;
    std::int64_t sourceCount() const noexcept { return sourceCount_; }
    const std::vector<std::int64_t>& bodyFrequencies() const noexcept { return bodyFrequencies_; }
    double averageLength() const noexcept { return averageLength_; }
    // How many words of `text` equal each query term.
    std::vector<double> termCounts(const std::string& text) const;
    std::size_t termCount() const noexcept { return terms_.size(); }

private:
    struct Rank {
        std::string key;
        double score = 0;
    };
    struct Statistics {
        double length = 0;
        std::vector<double> counts;
        double metadataLength = 0;
        std::vector<double> metadataCounts;
        std::string context;
    };
    struct Metadata {
        double length = 0;
        std::vector<double> counts;
        std::string context;
    };

    static bool worse(const Rank& a, const Rank& b);
    Statistics statistics(const LocalMemoryQuestionSource& source);
    std::pair<double, std::vector<double>> wordCounts(const std::string& text) const;
    void merge(Candidate& candidate, const LocalMemoryQuestionSource& source, LocalMemorySelectionCoverage& coverage);
    void insert(Rank rank);
    void removeWorst(LocalMemorySelectionCoverage& coverage);
    void trim(LocalMemorySelectionCoverage& coverage);

    std::vector<std::string> terms_;
    std::unordered_map<std::string, std::size_t> termIndex_;
    LocalMemoryRetrievalLimits limits_;
    bool scoped_;
    std::int64_t memoryBudget_;

    std::unordered_map<Platform::UUID, Metadata> statisticsCache_;
    std::int64_t sourceCount_ = 0;
    double lengthSum_ = 0;
    double metadataLengthSum_ = 0;
    std::vector<std::int64_t> bodyFrequencies_;
    std::vector<std::int64_t> metadataFrequencies_;
    double averageLength_ = 1;
    double averageMetadataLength_ = 1;

    std::unordered_map<std::string, Candidate> candidates_;
    std::vector<Rank> ranks_;
    std::optional<Rank> cutoff_;
    std::int64_t memoryUsed_ = 0;
};

} // namespace UnderstandingEngine
