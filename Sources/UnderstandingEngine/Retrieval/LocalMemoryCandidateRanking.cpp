#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateRanking.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"

namespace UnderstandingEngine {

namespace {

constexpr double humanCorrectionBonus = 1'000;
constexpr double metadataWeight = 0.1;
constexpr std::int64_t candidateOverheadBytes = 128;
constexpr std::int64_t maximumMemoryBudget = 33'554'432;

double idf(std::int64_t count, std::int64_t frequency) {
    return std::log(1 + (static_cast<double>(count - frequency) + 0.5) / (static_cast<double>(frequency) + 0.5));
}

double termScore(double tf, double idfValue, double length, double average) {
    return tf * idfValue * 2.2 / (tf + 1.2 * (0.25 + 0.75 * length / average));
}

std::int64_t size(const std::string& bytes) { return static_cast<std::int64_t>(bytes.size()); }

std::string contextIdentity(const std::optional<LocalMemoryVisit>& visit) {
    const auto& encoder = LocalMemoryRetrieval::canonicalEncoder();
    Platform::JSON::ObjectBuilder builder(encoder);
    if (visit) {
        builder.setIfPresent("source", visit->source)
            .setIfPresent("title", visit->entry.title)
            .setIfPresent("app", visit->entry.app)
            .setIfPresent("domain", visit->entry.domain);
    }
    return LocalMemoryRetrieval::write(builder.take());
}

std::string candidateKey(const LocalMemoryQuestionSource& source, const std::string& context) {
    const auto& encoder = LocalMemoryRetrieval::canonicalEncoder();
    Platform::JSON::ObjectBuilder builder(encoder);
    builder.set("kind", source.kind)
        .set("nature", source.nature)
        .set("text", source.text)
        .set("context", Platform::base64Encode(context))
        .setIfPresent("version", source.hourlyVersionID);
    if (source.correction) builder.set("correction", source.correction->assertion.id);
    if (source.segments) {
        auto segments = *source.segments;
        for (auto& segment : segments) segment.citationIndices.clear();
        builder.set("segments", segments);
    }
    if (source.hourlyEvidence) {
        builder.set("hourlyEvidence", *source.hourlyEvidence).set("hourlyCitations", source.citations);
    }
    return LocalMemoryRetrieval::write(builder.take());
}

} // namespace

LocalMemoryCandidateRanking::LocalMemoryCandidateRanking(std::vector<std::string> queryTerms,
                                                         const LocalMemoryRetrievalLimits& limits, bool scoped)
    : terms_(std::move(queryTerms)), limits_(limits), scoped_(scoped),
      memoryBudget_(std::min(limits.maximumDecodedBytes, maximumMemoryBudget)),
      bodyFrequencies_(terms_.size(), 0), metadataFrequencies_(terms_.size(), 0) {
    for (std::size_t i = 0; i < terms_.size(); ++i) termIndex_.emplace(terms_[i], i);
}

bool LocalMemoryCandidateRanking::worse(const Rank& a, const Rank& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.key > b.key;
}

std::pair<double, std::vector<double>> LocalMemoryCandidateRanking::wordCounts(const std::string& text) const {
    std::vector<double> counts(terms_.size(), 0);
    const auto words = LocalMemoryRetrieval::words(text);
    for (const auto& word : words) {
        if (const auto found = termIndex_.find(word); found != termIndex_.end()) counts[found->second] += 1;
    }
    return {static_cast<double>(words.size()), std::move(counts)};
}

std::vector<double> LocalMemoryCandidateRanking::termCounts(const std::string& text) const {
    return wordCounts(text).second;
}

LocalMemoryCandidateRanking::Statistics LocalMemoryCandidateRanking::statistics(const LocalMemoryQuestionSource& source) {
    Statistics result;
    std::tie(result.length, result.counts) = wordCounts(source.text);
    const std::optional<LocalMemoryVisit> first =
        source.visits.empty() ? std::nullopt : std::optional<LocalMemoryVisit>(source.visits.front());
    if (first) {
        if (const auto cached = statisticsCache_.find(first->entry.id); cached != statisticsCache_.end()) {
            result.metadataLength = cached->second.length;
            result.metadataCounts = cached->second.counts;
            result.context = cached->second.context;
            return result;
        }
    }
    std::string metadata;
    if (first) {
        for (const auto& part : {first->entry.title, first->entry.app, first->entry.domain}) {
            if (!part) continue;
            if (!metadata.empty()) metadata += ' ';
            metadata += *part;
        }
    }
    std::tie(result.metadataLength, result.metadataCounts) = wordCounts(metadata);
    result.context = contextIdentity(first);
    if (first) statisticsCache_[first->entry.id] = {result.metadataLength, result.metadataCounts, result.context};
    return result;
}

void LocalMemoryCandidateRanking::observe(const LocalMemoryQuestionSource& source) {
    const auto stats = statistics(source);
    sourceCount_ += 1;
    lengthSum_ += stats.length;
    metadataLengthSum_ += stats.metadataLength;
    for (std::size_t t = 0; t < terms_.size(); ++t) {
        if (stats.counts[t] > 0) bodyFrequencies_[t] += 1;
        if (stats.metadataCounts[t] > 0) metadataFrequencies_[t] += 1;
    }
}

void LocalMemoryCandidateRanking::finishObservation(LocalMemorySelectionCoverage& coverage) {
    coverage.consideredSources = sourceCount_;
    const double count = static_cast<double>(std::max<std::int64_t>(sourceCount_, 1));
    averageLength_ = std::max(1.0, lengthSum_ / count);
    averageMetadataLength_ = std::max(1.0, metadataLengthSum_ / count);
}

void LocalMemoryCandidateRanking::offer(const LocalMemoryQuestionSource& source, LocalMemorySelectionCoverage& coverage) {
    const auto stats = statistics(source);
    double body = 0;
    double metadata = 0;
    for (std::size_t t = 0; t < terms_.size(); ++t) {
        if (stats.counts[t] > 0) {
            body += termScore(stats.counts[t], idf(sourceCount_, bodyFrequencies_[t]), stats.length, averageLength_);
        }
        if (stats.metadataCounts[t] > 0) {
            metadata += metadataWeight * termScore(stats.metadataCounts[t], idf(sourceCount_, metadataFrequencies_[t]),
                                                   stats.metadataLength, averageMetadataLength_);
        }
    }
    const double bonus = source.kind == LocalMemoryQuestionSource::Kind::humanCorrection ? humanCorrectionBonus : 0;
    const double score = bonus + body + metadata;
    if (!terms_.empty() && !scoped_ && !(score > 0)) {
        coverage.omittedSources += 1;
        return;
    }

    auto key = candidateKey(source, stats.context);
    if (const auto existing = candidates_.find(key); existing != candidates_.end()) {
        merge(existing->second, source, coverage);
        trim(coverage);
        return;
    }

    const Rank rank{key, score};
    const auto full = static_cast<std::int64_t>(ranks_.size()) >= limits_.maximumCandidateSources;
    const auto encoded = LocalMemoryRetrieval::encode(source);
    const auto memoryBytes = size(encoded) + size(key) + candidateOverheadBytes;
    if ((cutoff_ && !worse(*cutoff_, rank)) || (full && !worse(ranks_.front(), rank)) ||
        size(encoded) > limits_.maximumArchiveBytes || memoryBytes > memoryBudget_) {
        coverage.omittedSources += 1;
        return;
    }
    if (full) removeWorst(coverage);
    Candidate candidate{.key = key,
                        .context = stats.context,
                        .source = source,
                        .score = score,
                        .body = body,
                        .length = stats.length,
                        .mergeLimit = std::max(size(encoded), limits_.maximumArchiveBytes / limits_.maximumSources),
                        .occurrences = 1,
                        .encodedBytes = size(encoded),
                        .memoryBytes = memoryBytes};
    memoryUsed_ += memoryBytes;
    candidates_.emplace(key, std::move(candidate));
    insert(rank);
    trim(coverage);
}

void LocalMemoryCandidateRanking::merge(Candidate& candidate, const LocalMemoryQuestionSource& source,
                                        LocalMemorySelectionCoverage& coverage) {
    auto& kept = candidate.source;
    std::unordered_set<Platform::UUID> visitIDs;
    for (const auto& visit : kept.visits) visitIDs.insert(visit.entry.id);
    std::vector<std::string> citationBytes;
    for (const auto& citation : kept.citations) citationBytes.push_back(LocalMemoryRetrieval::encode(citation));

    std::int64_t growth = 0;
    std::vector<LocalMemoryVisit> newVisits;
    for (const auto& visit : source.visits) {
        if (visitIDs.count(visit.entry.id) != 0) continue;
        newVisits.push_back(visit);
        growth += size(LocalMemoryRetrieval::encode(visit)) + 1;
    }
    std::vector<HourlyMemoryCitation> newCitations;
    std::vector<std::string> sourceCitationBytes;
    auto mergedBytes = citationBytes;
    for (const auto& citation : source.citations) {
        auto bytes = LocalMemoryRetrieval::encode(citation);
        sourceCitationBytes.push_back(bytes);
        if (std::find(mergedBytes.begin(), mergedBytes.end(), bytes) != mergedBytes.end()) continue;
        growth += size(bytes) + 1;
        newCitations.push_back(citation);
        mergedBytes.push_back(std::move(bytes));
    }
    if (candidate.encodedBytes + growth > candidate.mergeLimit) {
        coverage.omittedSources += 1;
        return;
    }

    memoryUsed_ -= candidate.memoryBytes;
    kept.visits.insert(kept.visits.end(), newVisits.begin(), newVisits.end());
    kept.citations.insert(kept.citations.end(), newCitations.begin(), newCitations.end());
    if (kept.segments && source.segments) {
        auto& segments = *kept.segments;
        for (std::size_t k = 0; k < segments.size() && k < source.segments->size(); ++k) {
            auto& indices = segments[k].citationIndices;
            for (const auto index : (*source.segments)[k].citationIndices) {
                if (index < 0 || static_cast<std::size_t>(index) >= sourceCitationBytes.size()) continue;
                const auto position = std::find(mergedBytes.begin(), mergedBytes.end(),
                                                 sourceCitationBytes[static_cast<std::size_t>(index)]) -
                                      mergedBytes.begin();
                indices.push_back(position);
            }
            std::vector<std::int64_t> unique;
            for (const auto index : indices) {
                if (std::find(unique.begin(), unique.end(), index) == unique.end()) unique.push_back(index);
            }
            indices = std::move(unique);
        }
    }
    kept.alias.clear();
    kept.meeting.reset();
    candidate.encodedBytes = size(LocalMemoryRetrieval::encode(kept));
    candidate.memoryBytes = candidate.encodedBytes + size(candidate.key) + candidateOverheadBytes;
    memoryUsed_ += candidate.memoryBytes;
    candidate.occurrences += 1;
}

void LocalMemoryCandidateRanking::insert(Rank rank) {
    ranks_.push_back(std::move(rank));
    auto index = ranks_.size() - 1;
    while (index > 0) {
        const auto parent = (index - 1) / 2;
        if (!worse(ranks_[index], ranks_[parent])) break;
        std::swap(ranks_[index], ranks_[parent]);
        index = parent;
    }
}

void LocalMemoryCandidateRanking::removeWorst(LocalMemorySelectionCoverage& coverage) {
    if (ranks_.empty()) return;
    auto evicted = std::move(ranks_.front());
    ranks_.front() = std::move(ranks_.back());
    ranks_.pop_back();
    std::size_t index = 0;
    while (true) {
        const auto left = 2 * index + 1;
        if (left >= ranks_.size()) break;
        auto child = left;
        if (left + 1 < ranks_.size() && worse(ranks_[left + 1], ranks_[left])) child = left + 1;
        if (!worse(ranks_[child], ranks_[index])) break;
        std::swap(ranks_[child], ranks_[index]);
        index = child;
    }
    if (const auto found = candidates_.find(evicted.key); found != candidates_.end()) {
        memoryUsed_ -= found->second.memoryBytes;
        coverage.omittedSources += found->second.occurrences;
        candidates_.erase(found);
    }
    if (!cutoff_ || worse(*cutoff_, evicted)) cutoff_ = std::move(evicted);
}

void LocalMemoryCandidateRanking::trim(LocalMemorySelectionCoverage& coverage) {
    while (memoryUsed_ > memoryBudget_ && !ranks_.empty()) removeWorst(coverage);
}

std::vector<LocalMemoryCandidateRanking::Candidate> LocalMemoryCandidateRanking::candidates() const {
    std::vector<Candidate> result;
    result.reserve(candidates_.size());
    for (const auto& [key, candidate] : candidates_) result.push_back(candidate);
    return result;
}

} // namespace UnderstandingEngine
