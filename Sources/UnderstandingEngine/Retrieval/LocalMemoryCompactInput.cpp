#include "UnderstandingEngine/Retrieval/LocalMemoryCompactInput.hpp"

#include <algorithm>
#include <unordered_map>

#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"

namespace UnderstandingEngine::LocalMemoryCompactInput {

namespace {

using Platform::JSON::Value;
using Source = LocalMemoryQuestionSource;

[[noreturn]] void invalidPacket() { throw LocalMemoryAnswerError(LocalMemoryAnswerError::Case::invalidPacket); }

// The quotes of the source's citations that differ from its text, duplicates kept.
std::vector<std::string> quotedEvidence(const Source& source) {
    std::vector<std::string> result;
    for (const auto& citation : source.citations) {
        if (citation.quote && *citation.quote != source.text) result.push_back(*citation.quote);
    }
    return result;
}

class Writer {
public:
    Writer(const LocalMemoryQuestionPacket& packet, Format format) : packet_(packet), legacy_(format == Format::legacy) {
        countTexts();
    }

    std::string document() {
        Value sources = Value::array();
        for (const auto& source : packet_.sources) sources.push_back(writeSource(source));
        const auto& encoder = LocalMemoryRetrieval::canonicalEncoder();
        Value input = Value::object();
        input["version"] = std::string(versionOf(legacy_ ? Format::legacy : Format::current));
        input["question"] = packet_.question;
        input["asOf"] = Platform::JSON::encode(packet_.asOf, encoder);
        input["timeZoneIdentifier"] = packet_.timeZoneIdentifier;
        input["intervalStart"] = Platform::JSON::encode(packet_.intervalStart, encoder);
        input["intervalEnd"] = Platform::JSON::encode(packet_.intervalEnd, encoder);
        input["coverage"] = Platform::JSON::encode(packet_.coverage, encoder);
        input["styles"] = std::move(styles_);
        input["contexts"] = std::move(contexts_);
        input["visits"] = std::move(visits_);
        input["sharedTexts"] = std::move(sharedTexts_);
        input["sources"] = std::move(sources);
        return LocalMemoryRetrieval::write(input);
    }

private:
    void countTexts() {
        for (const auto& source : packet_.sources) {
            if (source.hourlyEvidence) {
                for (const auto& segment : *source.hourlyEvidence) ++counts_[segment.text];
            }
            if (source.segments) {
                for (const auto& segment : *source.segments) ++counts_[segment.text];
            } else {
                ++counts_[source.text];
                for (const auto& quote : quotedEvidence(source)) ++counts_[quote];
            }
        }
    }

    // {"t": text} or {"r": alias}, as a pair (key, value) so segments can reuse it.
    std::pair<std::string, std::string> reference(const std::string& text) {
        const auto counted = counts_.find(text);
        if (counted == counts_.end() || counted->second <= 1) return {"t", text};
        const auto existing = sharedAliases_.find(text);
        if (existing != sharedAliases_.end()) return {"r", existing->second};
        const auto alias = "t" + std::to_string(sharedTexts_.size());
        sharedTexts_.push_back(Value::array({alias, text}));
        sharedAliases_.emplace(text, alias);
        return {"r", alias};
    }

    Value referenceObject(const std::string& text) {
        auto [key, value] = reference(text);
        Value object = Value::object();
        object[key] = value;
        return object;
    }

    Value styleID(std::size_t number) const {
        if (legacy_) return "s" + std::to_string(number);
        return number;
    }

    std::size_t style(const LocalMemoryPassageSegment& segment) {
        const auto& encoder = LocalMemoryRetrieval::canonicalEncoder();
        Value record = Value::object();
        record["id"] = 0;
        record["kind"] = Platform::JSON::encode(segment.kind, encoder);
        record["role"] = segment.role;
        record["attribute"] = segment.attribute;
        record["visibility"] = Platform::JSON::encode(segment.visibility, encoder);
        record["isFocused"] = segment.isFocused;
        auto key = LocalMemoryRetrieval::write(record);
        const auto existing = styleNumbers_.find(key);
        if (existing != styleNumbers_.end()) return existing->second;
        const auto number = styles_.size();
        record["id"] = styleID(number);
        styles_.push_back(std::move(record));
        styleNumbers_.emplace(std::move(key), number);
        return number;
    }

    std::string visitAlias(const LocalMemoryVisit& visit) {
        const auto& entry = visit.entry;
        if (const auto known = visitAliases_.find(entry.id); known != visitAliases_.end()) return known->second;
        const auto& encoder = LocalMemoryRetrieval::canonicalEncoder();

        const auto windowKey =
            visit.source ? LocalMemoryRetrieval::write(Platform::JSON::encode(*visit.source, encoder)) : std::string();
        auto context = contextAliases_.find(windowKey);
        if (context == contextAliases_.end()) {
            const auto alias = "c" + std::to_string(contexts_.size());
            Value row = Value::object();
            row["id"] = alias;
            if (visit.source) row["source"] = Platform::JSON::encode(*visit.source, encoder);
            contexts_.push_back(std::move(row));
            context = contextAliases_.emplace(windowKey, alias).first;
        }

        const auto alias = "v" + std::to_string(visits_.size());
        Value row = Value::object();
        row["id"] = alias;
        row["timestamp"] = Platform::JSON::encode(entry.timestamp, encoder);
        if (entry.snapshotTimestamp) row["snapshotTimestamp"] = Platform::JSON::encode(*entry.snapshotTimestamp, encoder);
        row["status"] = Platform::JSON::encode(entry.status, encoder);
        row["context"] = context->second;
        if (entry.snapshotRecordID) {
            auto origin = originAliases_.find(*entry.snapshotRecordID);
            if (origin == originAliases_.end()) {
                origin = originAliases_
                             .emplace(*entry.snapshotRecordID, "o" + std::to_string(originAliases_.size()))
                             .first;
            }
            row["origin"] = origin->second;
        }
        if (entry.snapshotKey) {
            auto version = versionAliases_.find(*entry.snapshotKey);
            if (version == versionAliases_.end()) {
                version = versionAliases_.emplace(*entry.snapshotKey, "ver" + std::to_string(versionAliases_.size())).first;
            }
            row["version"] = version->second;
        }
        visits_.push_back(std::move(row));
        visitAliases_.emplace(entry.id, alias);
        return alias;
    }

    // The alias of a cited event, which must be one of the source's own visits.
    std::string ownVisitAlias(const Platform::UUID& eventID, const std::vector<std::string>& own) const {
        const auto known = visitAliases_.find(eventID);
        if (known == visitAliases_.end() || std::find(own.begin(), own.end(), known->second) == own.end()) {
            invalidPacket();
        }
        return known->second;
    }

    Value segment(const LocalMemoryPassageSegment& segment, const std::optional<std::vector<std::string>>& visits) {
        const auto number = style(segment);
        auto [key, value] = reference(segment.text);
        if (!legacy_ && !visits) return Value::array({number, key, value});
        Value object = Value::object();
        object["s"] = styleID(number);
        object[key] = value;
        if (visits) object["visits"] = *visits;
        return object;
    }

    Value writeSource(const Source& source) {
        Value object = Value::object();
        object["alias"] = source.alias;
        object["kind"] = std::string(toString(source.kind));
        object["nature"] = source.nature;

        std::vector<std::string> own;
        for (const auto& visit : source.visits) own.push_back(visitAlias(visit));
        object["visits"] = own;

        if (source.segments) {
            Value segments = Value::array();
            for (const auto& passageSegment : *source.segments) segments.push_back(segment(passageSegment, std::nullopt));
            object["segments"] = std::move(segments);
        }
        if (source.hourlyEvidence) {
            Value evidence = Value::array();
            for (const auto& evidenceSegment : *source.hourlyEvidence) {
                if (evidenceSegment.citationIndices.empty()) invalidPacket();
                std::vector<std::string> cited;
                for (const auto index : evidenceSegment.citationIndices) {
                    if (index < 0 || static_cast<std::size_t>(index) >= source.citations.size()) invalidPacket();
                    auto alias = ownVisitAlias(source.citations[static_cast<std::size_t>(index)].eventID, own);
                    if (std::find(cited.begin(), cited.end(), alias) == cited.end()) cited.push_back(std::move(alias));
                }
                evidence.push_back(segment(evidenceSegment, cited));
            }
            object["quotedEvidenceSegments"] = std::move(evidence);
        }
        if (!source.segments) {
            object["text"] = referenceObject(source.text);
            Value quotes = Value::array();
            for (const auto& quote : quotedEvidence(source)) quotes.push_back(referenceObject(quote));
            if (!quotes.empty() && source.kind != Source::Kind::humanCorrection) object["quotedEvidence"] = std::move(quotes);
        }
        if (source.correction) {
            Value targets = Value::array();
            for (const auto& target : source.correction->targets) {
                Value row = Value::object();
                row["visit"] = ownVisitAlias(target.eventID, own);
                if (target.quote) row["quote"] = referenceObject(*target.quote);
                targets.push_back(std::move(row));
            }
            Value intervention = Value::object();
            intervention["createdAt"] =
                Platform::JSON::encode(source.correction->assertion.createdAt, LocalMemoryRetrieval::canonicalEncoder());
            intervention["targets"] = std::move(targets);
            object["humanIntervention"] = std::move(intervention);
        }
        if (source.meeting) {
            object["meeting"] = Platform::JSON::encode(*source.meeting, LocalMemoryRetrieval::canonicalEncoder());
        }
        return object;
    }

    const LocalMemoryQuestionPacket& packet_;
    bool legacy_;
    std::unordered_map<std::string, std::size_t> counts_;
    std::unordered_map<std::string, std::string> sharedAliases_;
    std::unordered_map<std::string, std::size_t> styleNumbers_;
    std::unordered_map<std::string, std::string> contextAliases_;
    std::unordered_map<Platform::UUID, std::string> visitAliases_;
    std::unordered_map<Platform::UUID, std::string> originAliases_;
    std::unordered_map<std::string, std::string> versionAliases_;
    Value styles_ = Value::array();
    Value contexts_ = Value::array();
    Value visits_ = Value::array();
    Value sharedTexts_ = Value::array();
};

} // namespace

std::string_view versionOf(Format format) {
    return format == Format::legacy ? "local-memory-prompt-input-v5" : "local-memory-prompt-input-v6";
}

std::string encode(const LocalMemoryQuestionPacket& packet, Format format) { return Writer(packet, format).document(); }

} // namespace UnderstandingEngine::LocalMemoryCompactInput
