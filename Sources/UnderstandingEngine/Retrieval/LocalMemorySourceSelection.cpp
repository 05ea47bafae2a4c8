#include "UnderstandingEngine/Retrieval/LocalMemorySourceSelection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"

namespace UnderstandingEngine {

namespace {

constexpr double minimumFreshShare = 0.02;
constexpr double minimumScore = 0.000001;

struct NoveltySegment {
    std::string text;
    std::string identity;
    std::vector<double> counts;
};

struct Entry {
    LocalMemoryCandidateRanking::Candidate candidate;
    std::unordered_set<Platform::UUID> visits;
    std::vector<NoveltySegment> segments;
};

double latestVisit(const LocalMemoryQuestionSource& source) {
    double latest = -std::numeric_limits<double>::infinity();
    for (const auto& visit : source.visits) latest = std::max(latest, visit.entry.timestamp.secondsSince1970);
    return latest;
}

std::int64_t distinctVisits(const std::vector<LocalMemoryQuestionSource>& sources) {
    std::unordered_set<Platform::UUID> ids;
    for (const auto& source : sources) {
        for (const auto& visit : source.visits) ids.insert(visit.entry.id);
    }
    return static_cast<std::int64_t>(ids.size());
}

class Selection {
public:
    Selection(const LocalMemoryCandidateRanking& ranking) : ranking_(ranking) {}

    double adjusted(const Entry& entry) const {
        const double score = std::max(entry.candidate.score, minimumScore);
        double total = 0;
        double fresh = 0;
        for (const auto& segment : entry.segments) {
            total += static_cast<double>(segment.text.size());
            if (selectedTexts.count(segment.text) == 0) fresh += static_cast<double>(segment.text.size());
        }
        const bool sharesVisit = std::any_of(entry.visits.begin(), entry.visits.end(),
                                             [&](const Platform::UUID& id) { return selectedVisitIDs.count(id) != 0; });
        const auto known = contextIdentities.find(entry.candidate.context);
        if (sharesVisit || known == contextIdentities.end()) {
            return score * (total == 0 ? 1.0 : std::max(fresh / total, minimumFreshShare));
        }
        double h = 0;
        std::vector<double> counts(ranking_.termCount(), 0);
        for (const auto& segment : entry.segments) {
            if (known->second.count(segment.identity) != 0) continue;
            h += static_cast<double>(segment.text.size());
            for (std::size_t t = 0; t < counts.size(); ++t) counts[t] += segment.counts[t];
        }
        double b = 0;
        const auto n = ranking_.sourceCount();
        for (std::size_t t = 0; t < counts.size(); ++t) {
            if (!(counts[t] > 0)) continue;
            const auto frequency = static_cast<double>(ranking_.bodyFrequencies()[t]);
            const double idf = std::log(1 + (static_cast<double>(n) - frequency + 0.5) / (frequency + 0.5));
            b += counts[t] * idf * 2.2 /
                 (counts[t] + 1.2 * (0.25 + 0.75 * entry.candidate.length / ranking_.averageLength()));
        }
        const double share = total == 0 ? 1.0 : std::max(h / total, minimumFreshShare);
        return std::max(minimumFreshShare * score, b + share * std::max(score - entry.candidate.body, 0.0));
    }

    void keep(const Entry& entry) {
        auto& identities = contextIdentities[entry.candidate.context];
        for (const auto& segment : entry.segments) {
            selectedTexts.insert(segment.text);
            identities.insert(segment.identity);
        }
        selectedVisitIDs.insert(entry.visits.begin(), entry.visits.end());
    }

private:
    const LocalMemoryCandidateRanking& ranking_;
    std::unordered_set<std::string> selectedTexts;
    std::map<std::string, std::unordered_set<std::string>> contextIdentities;
    std::unordered_set<Platform::UUID> selectedVisitIDs;
};

} // namespace

LocalMemoryQuestionPacket selectLocalMemorySources(const LocalMemoryQuestionPacket& packet,
                                                   const LocalMemoryCandidateRanking& ranking,
                                                   const LocalMemoryRetrievalLimits& limits) {
    auto candidates = ranking.candidates();
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        const double la = latestVisit(a.source);
        const double lb = latestVisit(b.source);
        if (la != lb) return la > lb;
        if (a.source.text != b.source.text) return a.source.text < b.source.text;
        return a.key < b.key;
    });

    std::vector<Entry> entries;
    std::int64_t remainingOccurrences = 0;
    for (auto& candidate : candidates) {
        Entry entry;
        for (const auto& visit : candidate.source.visits) entry.visits.insert(visit.entry.id);
        std::vector<std::string> texts;
        if (candidate.source.segments) {
            for (const auto& segment : *candidate.source.segments) texts.push_back(segment.text);
        } else {
            texts.push_back(candidate.source.text);
        }
        std::unordered_set<std::string> seen;
        for (auto& text : texts) {
            if (!seen.insert(text).second) continue;
            entry.segments.push_back({.text = text,
                                      .identity = LocalMemoryRetrieval::rankingIdentity(text),
                                      .counts = ranking.termCounts(text)});
        }
        remainingOccurrences += candidate.occurrences;
        entry.candidate = std::move(candidate);
        entries.push_back(std::move(entry));
    }

    auto coverage = packet.coverage;
    Selection selection(ranking);
    std::vector<std::size_t> remaining(entries.size());
    for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
    std::vector<LocalMemoryQuestionSource> selected;

    while (!remaining.empty()) {
        if (static_cast<std::int64_t>(selected.size()) >= limits.maximumSources) {
            for (const auto position : remaining) coverage.omittedSources += entries[position].candidate.occurrences;
            break;
        }
        auto best = remaining.begin();
        double bestValue = selection.adjusted(entries[*best]);
        for (auto it = std::next(remaining.begin()); it != remaining.end(); ++it) {
            const double value = selection.adjusted(entries[*it]);
            if (value > bestValue) {
                best = it;
                bestValue = value;
            }
        }
        const auto& entry = entries[*best];
        remaining.erase(best);
        remainingOccurrences -= entry.candidate.occurrences;

        selected.push_back(entry.candidate.source.withAlias("a" + std::to_string(selected.size() + 1)));
        auto trialCoverage = coverage;
        trialCoverage.omittedSources += remainingOccurrences;
        trialCoverage.selectedSources = static_cast<std::int64_t>(selected.size());
        trialCoverage.selectedVisits = distinctVisits(selected);
        const auto trial = packet.replacingSources(selected, trialCoverage);
        const bool fits = static_cast<std::int64_t>(trial.encoded().size()) <= limits.maximumArchiveBytes &&
                          trial.modelInputBytes() <= limits.maximumPacketBytes;
        if (fits) {
            selection.keep(entry);
        } else {
            selected.pop_back();
            coverage.omittedSources += entry.candidate.occurrences;
        }
    }
    coverage.selectedSources = static_cast<std::int64_t>(selected.size());
    coverage.selectedVisits = distinctVisits(selected);
    return packet.replacingSources(std::move(selected), coverage);
}

} // namespace UnderstandingEngine
