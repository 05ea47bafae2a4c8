#include "UnderstandingEngine/Memory/MemoryPacket.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/JSON.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

namespace JSON = Platform::JSON;

std::map<std::string, MemoryClaimRef> MemoryPacket::aliases() const {
    std::map<std::string, MemoryClaimRef> result;
    for (const auto& claim : claims) result.emplace(claim.alias, claim.reference);
    return result;
}

JSON::Value MemoryPacket::encoded() const {
    const auto iso = [](const std::optional<Platform::Date>& date) {
        return date ? JSON::Value(date->iso8601(true)) : JSON::Value(nullptr);
    };
    JSON::Value groupObjects = JSON::Value::array();
    for (const auto& group : groups) {
        JSON::Value object = JSON::Value::object();
        object["id"] = group.id;
        object["claims"] = group.claimAliases;
        object["matchedTexts"] = group.matchedTexts;
        object["matchedTokens"] = group.matchedTokens;
        groupObjects.push_back(std::move(object));
    }
    JSON::Value claimObjects = JSON::Value::array();
    for (const auto& claim : claims) {
        JSON::Value object = JSON::Value::object();
        object["alias"] = claim.alias;
        object["group"] = claim.group;
        object["kind"] = std::string(toString(claim.kind));
        object["status"] = std::string(toString(claim.status));
        object["disposition"] = std::string(toString(claim.disposition));
        object["text"] = claim.text;
        object["uncertainty"] = claim.uncertainty ? JSON::Value(*claim.uncertainty) : JSON::Value(nullptr);
        object["capturedFrom"] = iso(claim.capturedFrom);
        object["capturedTo"] = iso(claim.capturedTo);
        object["citationTextIDs"] = claim.citationTextIDs;
        object["supersedes"] = claim.supersedes;
        object["humanAssertion"] =
            claim.humanAssertionAlias ? JSON::Value(*claim.humanAssertionAlias) : JSON::Value(nullptr);
        claimObjects.push_back(std::move(object));
    }
    JSON::Value texts = JSON::Value::object();
    for (const auto& [id, text] : citationTexts) texts[id] = text;
    // std::map orders aliases by bytes: h1, h10, h2.
    JSON::Value assertions = JSON::Value::array();
    for (const auto& [alias, assertion] : humanAssertions) {
        JSON::Value object = JSON::Value::object();
        object["alias"] = alias;
        object["provenance"] = "humanAssertion";
        object["text"] = assertion.text;
        object["createdAt"] = assertion.createdAt.iso8601(true);
        assertions.push_back(std::move(object));
    }
    JSON::Value result = JSON::Value::object();
    result["groups"] = std::move(groupObjects);
    result["claims"] = std::move(claimObjects);
    result["memoryTexts"] = std::move(texts);
    result["humanAssertions"] = std::move(assertions);
    result["omittedClaims"] = static_cast<std::int64_t>(omissions.size());
    result["deferredGroups"] = static_cast<std::int64_t>(deferredGroups.size());
    return result;
}

std::int64_t MemoryPacket::measuredSize() const {
    if (claims.empty()) return 0;
    MemoryPacket measured;
    measured.groups = groups;
    measured.claims = claims;
    measured.citationTexts = citationTexts;
    measured.humanAssertions = humanAssertions;
    try {
        return static_cast<std::int64_t>(
            JSON::write(measured.encoded(), {.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::escaped}).size());
    } catch (const JSON::EncodingError&) {
        return std::numeric_limits<std::int64_t>::max();
    }
}

namespace MemoryPacketBuilder {

namespace {

const Platform::Regex& tokenPattern() {
    static const Platform::Regex pattern(R"([\p{L}\p{N}][\p{L}\p{N}._@\-/:]*)");
    return pattern;
}

std::vector<UChar32> scalars(std::string_view text) {
    std::vector<UChar32> result;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        result.push_back(c < 0 ? 0xFFFD : c);
    }
    return result;
}

bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

struct ViewFacts {
    const MemoryClaimView* view = nullptr;
    std::int64_t matches = 0;
    std::int64_t tokenMatches = 0;
    bool mandatory = false;
};

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

std::set<std::string> distinctiveTokens(std::string_view text) {
    std::set<std::string> result;
    bool previousEndsSentence = true;
    for (const auto& match : tokenPattern().allMatches(text).matches) {
        if (!match.mapped) continue;
        const std::string token(text.substr(match.begin, match.end - match.begin));
        const auto characters = scalars(token);
        const auto digits = std::count_if(characters.begin(), characters.end(), isNumber);
        if (token.find('@') != std::string::npos || token.find("://") != std::string::npos || digits >= 3) {
            result.insert(Platform::Text::lowercased(token));
        } else if (!previousEndsSentence && Platform::Text::graphemeCount(token) >= 5 && u_isUUppercase(characters.front()) &&
                   std::all_of(characters.begin(), characters.end(),
                               [](UChar32 c) { return u_isalpha(c) || c == '-'; })) {
            result.insert(token);
        }
        const char last = token.back();
        previousEndsSentence = last == '.' || last == '!' || last == '?';
    }
    return result;
}

MemoryPacket build(const MemorySnapshot& snapshot, const std::vector<GroundedFact>& sessionFacts,
                   const MemoryPacketBounds& bounds, const VazozerDate& vazozerDate) {
    std::unordered_set<std::string> currentQuotes;
    std::set<std::string> currentTokens;
    for (const auto& fact : sessionFacts) {
        for (const auto& citation : fact.claim.citations) {
            if (!citation.quote) continue;
            currentQuotes.insert(*citation.quote);
            currentTokens.merge(distinctiveTokens(*citation.quote));
        }
    }

    std::unordered_map<MemoryClaimRef, std::vector<const HumanCorrection*>> correctionsByTarget;
    for (const auto& correction : snapshot.corrections) {
        if (correction.state == HumanCorrection::State::active && correction.target) {
            correctionsByTarget[*correction.target].push_back(&correction);
        }
    }

    MemoryPacket packet;
    packet.revision = snapshot.revision;
    std::vector<MemoryReportRef> reportOrder;
    std::unordered_map<MemoryReportRef, std::vector<ViewFacts>> claimsByReport;
    for (const auto& view : snapshot.claims) {
        if (view.disposition == MemoryClaimDisposition::pendingHumanReview) {
            packet.omissions.push_back({view.record.reference, "pendingHumanReview"});
            continue;
        }
        ViewFacts facts{&view};
        std::set<std::string> tokens;
        for (const auto& citation : view.record.claim.citations) {
            if (!citation.quote) continue;
            if (currentQuotes.contains(*citation.quote)) ++facts.matches;
            tokens.merge(distinctiveTokens(*citation.quote));
        }
        for (const auto& token : tokens) facts.tokenMatches += currentTokens.contains(token) ? 1 : 0;
        const auto& text = view.record.claim.text;
        facts.mandatory = correctionsByTarget.contains(view.record.reference) || startsWith(text, "Divergence:") ||
                          startsWith(text, "Divergence :");
        auto [entry, inserted] = claimsByReport.try_emplace(view.record.reference.report);
        if (inserted) reportOrder.push_back(view.record.reference.report);
        entry->second.push_back(facts);
    }

    struct Candidate {
        MemoryReportRef report;
        std::vector<ViewFacts>* views;
        std::int64_t matchedTexts = 0;
        std::int64_t matchedTokens = 0;
        std::int64_t score() const { return 10 * matchedTexts + matchedTokens; }
        std::string analysisText, contextText;
    };
    std::vector<Candidate> candidates;
    for (const auto& report : reportOrder) {
        auto& views = claimsByReport.at(report);
        Candidate candidate{report, &views};
        for (const auto& facts : views) {
            candidate.matchedTexts += facts.matches;
            candidate.matchedTokens += facts.tokenMatches;
        }
        if (candidate.score() <= 0) continue;
        candidate.analysisText = report.analysisID.uuidString();
        candidate.contextText = report.contextID.uuidString();
        candidates.push_back(std::move(candidate));
    }
    // A total order, so that equal candidates never depend on the order the snapshot was grouped in.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::forward_as_tuple(-a.score(), a.analysisText, a.contextText, a.report.version) <
               std::forward_as_tuple(-b.score(), b.analysisText, b.contextText, b.report.version);
    });

    std::unordered_map<std::string, std::string> textIDs;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const auto& candidate = candidates[index];
        auto& views = *candidate.views;
        const auto omitAll = [&](const std::string& reason) {
            for (const auto& facts : views) packet.omissions.push_back({facts.view->record.reference, reason});
        };
        if (static_cast<std::int64_t>(packet.groups.size()) >= bounds.maximumGroups) {
            omitAll("groups");
            continue;
        }
        const auto groupID = "g" + std::to_string(index + 1);
        const auto savedClaims = packet.claims.size();
        const auto savedTexts = packet.citationTexts;
        const auto savedTextIDs = textIDs;
        const auto savedAssertions = packet.humanAssertions;
        std::vector<std::string> groupAliases;
        std::vector<MemoryPacketOmission> groupOmissions;
        std::unordered_map<MemoryClaimRef, std::string> aliasesByReference;
        bool mandatoryDropped = false;

        std::vector<const ViewFacts*> ranked;
        for (const auto& facts : views) ranked.push_back(&facts);
        const auto rank = [](const ViewFacts& facts) {
            const auto s = 10 * facts.matches + facts.tokenMatches;
            const auto kind = facts.view->record.claim.kind;
            const int tier = s > 0 ? 0 : facts.mandatory ? 1 : (kind == ClaimKind::decision || kind == ClaimKind::openQuestion) ? 2 : 3;
            return std::make_tuple(tier, -s, std::cref(facts.view->record.reference.claimID));
        };
        std::stable_sort(ranked.begin(), ranked.end(), [&](const auto* a, const auto* b) { return rank(*a) < rank(*b); });

        for (const auto* facts : ranked) {
            const auto& view = *facts->view;
            const auto& claim = view.record.claim;
            if (static_cast<std::int64_t>(packet.claims.size()) >= bounds.maximumClaims) {
                groupOmissions.push_back({view.record.reference, "claims"});
                mandatoryDropped = mandatoryDropped || facts->mandatory;
                continue;
            }
            MemoryPacketClaim entry;
            entry.alias = "m" + std::to_string(packet.claims.size() + 1);
            auto texts = packet.citationTexts;
            auto ids = textIDs;
            for (const auto& citation : claim.citations) {
                if (!citation.quote) continue;
                auto found = ids.find(*citation.quote);
                if (found == ids.end()) {
                    const auto id = "mq" + std::to_string(ids.size() + 1);
                    found = ids.emplace(*citation.quote, id).first;
                    texts.emplace(id, *citation.quote);
                }
                if (std::find(entry.citationTextIDs.begin(), entry.citationTextIDs.end(), found->second) ==
                    entry.citationTextIDs.end()) {
                    entry.citationTextIDs.push_back(found->second);
                }
            }
            auto assertions = packet.humanAssertions;
            if (const auto corrections = correctionsByTarget.find(view.record.reference);
                corrections != correctionsByTarget.end() && !corrections->second.empty()) {
                const auto alias = "h" + std::to_string(assertions.size() + 1);
                assertions.emplace(alias, corrections->second.front()->assertion);
                entry.humanAssertionAlias = alias;
            }
            if (vazozerDate) {
                for (const auto& citation : claim.citations) {
                    const auto date = vazozerDate(citation);
                    if (!date) continue;
                    if (!entry.capturedFrom || *date < *entry.capturedFrom) entry.capturedFrom = date;
                    if (!entry.capturedTo || *date > *entry.capturedTo) entry.capturedTo = date;
                }
            }
            for (const auto& superseded : claim.supersedes) {
                const auto alias = aliasesByReference.find(MemoryClaimRef{view.record.reference.report, superseded});
                if (alias != aliasesByReference.end()) entry.supersedes.push_back(alias->second);
            }
            entry.reference = view.record.reference;
            entry.group = groupID;
            entry.kind = claim.kind;
            entry.status = claim.status;
            entry.disposition = view.disposition;
            entry.text = claim.text;
            entry.uncertainty = claim.uncertainty;

            MemoryPacket trial;
            trial.revision = snapshot.revision;
            trial.groups = packet.groups;
            auto trialAliases = groupAliases;
            trialAliases.push_back(entry.alias);
            trial.groups.push_back({groupID, candidate.report, trialAliases, candidate.matchedTexts, candidate.matchedTokens});
            trial.claims = packet.claims;
            trial.claims.push_back(entry);
            trial.citationTexts = texts;
            trial.humanAssertions = assertions;
            if (trial.measuredSize() > bounds.maximumBytes) {
                groupOmissions.push_back({view.record.reference, "bytes"});
                mandatoryDropped = mandatoryDropped || facts->mandatory;
                continue;
            }
            packet.citationTexts = std::move(texts);
            textIDs = std::move(ids);
            packet.humanAssertions = std::move(assertions);
            aliasesByReference.insert_or_assign(view.record.reference, entry.alias);
            groupAliases.push_back(entry.alias);
            packet.claims.push_back(std::move(entry));
        }

        if (!groupAliases.empty() && !mandatoryDropped) {
            packet.groups.push_back({groupID, candidate.report, std::move(groupAliases), candidate.matchedTexts,
                                     candidate.matchedTokens});
            packet.omissions.insert(packet.omissions.end(), groupOmissions.begin(), groupOmissions.end());
        } else {
            packet.claims.resize(savedClaims);
            packet.citationTexts = savedTexts;
            textIDs = savedTextIDs;
            packet.humanAssertions = savedAssertions;
            packet.deferredGroups.push_back(candidate.report);
            omitAll(mandatoryDropped ? "deferredMandatoryContext" : "bytes");
        }
    }
    packet.utf8Bytes = packet.measuredSize();
    return packet;
}

} // namespace MemoryPacketBuilder

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<MemoryPacketClaim>::encode(const MemoryPacketClaim& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("alias", value.alias)
        .set("reference", value.reference)
        .set("group", value.group)
        .set("kind", value.kind)
        .set("status", value.status)
        .set("disposition", value.disposition)
        .set("text", value.text)
        .setIfPresent("uncertainty", value.uncertainty)
        .setIfPresent("capturedFrom", value.capturedFrom)
        .setIfPresent("capturedTo", value.capturedTo)
        .set("citationTextIDs", value.citationTextIDs)
        .set("supersedes", value.supersedes)
        .setIfPresent("humanAssertionAlias", value.humanAssertionAlias)
        .take();
}
MemoryPacketClaim Coding<MemoryPacketClaim>::decode(const Node& node) {
    return MemoryPacketClaim{node.required<std::string>("alias"),
                             node.required<MemoryClaimRef>("reference"),
                             node.required<std::string>("group"),
                             node.required<ClaimKind>("kind"),
                             node.required<ClaimStatus>("status"),
                             node.required<MemoryClaimDisposition>("disposition"),
                             node.required<std::string>("text"),
                             node.optional<std::string>("uncertainty"),
                             node.optional<Date>("capturedFrom"),
                             node.optional<Date>("capturedTo"),
                             node.required<std::vector<std::string>>("citationTextIDs"),
                             node.required<std::vector<std::string>>("supersedes"),
                             node.optional<std::string>("humanAssertionAlias")};
}

Value Coding<MemoryPacketGroup>::encode(const MemoryPacketGroup& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("report", value.report)
        .set("claimAliases", value.claimAliases)
        .set("matchedTexts", value.matchedTexts)
        .set("matchedTokens", value.matchedTokens)
        .take();
}
MemoryPacketGroup Coding<MemoryPacketGroup>::decode(const Node& node) {
    return MemoryPacketGroup{node.required<std::string>("id"), node.required<MemoryReportRef>("report"),
                             node.required<std::vector<std::string>>("claimAliases"),
                             node.required<std::int64_t>("matchedTexts"), node.required<std::int64_t>("matchedTokens")};
}

Value Coding<MemoryPacketOmission>::encode(const MemoryPacketOmission& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("reference", value.reference).set("reason", value.reason).take();
}
MemoryPacketOmission Coding<MemoryPacketOmission>::decode(const Node& node) {
    return MemoryPacketOmission{node.required<MemoryClaimRef>("reference"), node.required<std::string>("reason")};
}

Value Coding<MemoryPacket>::encode(const MemoryPacket& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("revision", value.revision)
        .set("groups", value.groups)
        .set("claims", value.claims)
        .set("citationTexts", value.citationTexts)
        .set("humanAssertions", value.humanAssertions)
        .set("omissions", value.omissions)
        .set("deferredGroups", value.deferredGroups)
        .set("utf8Bytes", value.utf8Bytes)
        .take();
}
MemoryPacket Coding<MemoryPacket>::decode(const Node& node) {
    return MemoryPacket{node.required<MemoryRevision>("revision"),
                        node.required<std::vector<MemoryPacketGroup>>("groups"),
                        node.required<std::vector<MemoryPacketClaim>>("claims"),
                        node.required<std::map<std::string, std::string>>("citationTexts"),
                        node.required<std::map<std::string, HumanAssertion>>("humanAssertions"),
                        node.required<std::vector<MemoryPacketOmission>>("omissions"),
                        node.required<std::vector<MemoryReportRef>>("deferredGroups"),
                        node.required<std::int64_t>("utf8Bytes")};
}

} // namespace Platform::JSON
