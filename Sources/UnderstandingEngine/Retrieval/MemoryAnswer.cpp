#include "UnderstandingEngine/Retrieval/MemoryAnswer.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {

namespace JSON = Platform::JSON;

MemoryAnswerError::MemoryAnswerError(Case kind)
    : Platform::Error("The memory answer was refused (" + std::to_string(static_cast<int>(kind)) + ")."), kind_(kind) {}

MemoryAnswerError MemoryAnswerError::unknownAlias(std::string alias) {
    MemoryAnswerError error(Case::unknownAlias);
    error.alias_ = std::move(alias);
    return error;
}
MemoryAnswerError MemoryAnswerError::unsupportedStatement(std::int64_t position) {
    MemoryAnswerError error(Case::unsupportedStatement);
    error.position_ = position;
    return error;
}
MemoryAnswerError MemoryAnswerError::emptyAnswer() { return MemoryAnswerError(Case::emptyAnswer); }
MemoryAnswerError MemoryAnswerError::missingExplanation() { return MemoryAnswerError(Case::missingExplanation); }
MemoryAnswerError MemoryAnswerError::noCandidates() { return MemoryAnswerError(Case::noCandidates); }
std::string MemoryAnswerError::typeName() const { return "MemoryAnswerError"; }
bool MemoryAnswerError::operator==(const MemoryAnswerError& other) const {
    return kind_ == other.kind_ && alias_ == other.alias_ && position_ == other.position_;
}

namespace MemoryAnswerService {

namespace {

class DateRenderer {
public:
    explicit DateRenderer(std::string_view timeZoneID) {
        UErrorCode status = U_ZERO_ERROR;
        format_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEEE, MMMM d, yyyy HH:mm"),
                                                          icu::Locale("en_US"), status);
        if (U_FAILURE(status)) {
            format_.reset();
            return;
        }
        format_->adoptTimeZone(timeZoneID.empty()
                                   ? icu::TimeZone::detectHostTimeZone()
                                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                         icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
    }
    std::string render(Platform::Date date) const {
        if (!format_) return date.iso8601();
        icu::UnicodeString text;
        format_->format(date.millisecondsSince1970(), text);
        std::string result;
        text.toUTF8String(result);
        return result;
    }

private:
    std::unique_ptr<icu::SimpleDateFormat> format_;
};

const JSON::WriteOptions wireOptions{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::escaped};

std::int64_t aliasNumber(const std::string& alias) {
    try {
        return std::stoll(alias.substr(1));
    } catch (...) {
        return 0;
    }
}

} // namespace

const std::string& instructions() {
    static const std::string text =
        "You answer a question about a person's work memory, only from the presented memorized claims (sources). "
        "Each source has an alias, a status, a date and exact excerpts. Answer in English, briefly.\n"
        "The input gives today's date (today): \"yesterday\", \"the day before yesterday\", \"Monday\" are read "
        "relative to it, and the sources' dates are in local time.\n"
        "Rules: each sentence of the answer cites at least one alias that really supports it; assert nothing that is "
        "not in the cited sources; keep the status of the source (a content reported by a message or a page remains "
        "reported, it is not confirmed); distinguish a proposal or a draft from an accomplished action; if several "
        "sources contradict each other, say so. If the sources do not answer the question, set answered=false, "
        "statements=[] and write in missing which information is precisely missing, without assuming an answer. If "
        "they answer partially, answer on what is supported and signal in missing what is missing. A source that "
        "speaks of a nearby subject but does not answer the question is not an answer.";
    return text;
}

std::string schema(const std::vector<std::string>& aliases) {
    JSON::Value statement = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSON::Value::array({"text", "claimAliases"})},
        {"properties",
         {{"text", {{"type", "string"}, {"pattern", "\\S"}}},
          {"claimAliases", {{"type", "array"}, {"minItems", 1}, {"items", {{"type", "string"}, {"enum", aliases}}}}}}}};
    JSON::Value root = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSON::Value::array({"answered", "statements", "missing"})},
        {"properties",
         {{"answered", {{"type", "boolean"}}},
          {"statements", {{"type", "array"}, {"items", std::move(statement)}}},
          {"missing", {{"type", JSON::Value::array({"string", "null"})}}}}}};
    return JSON::write(root, wireOptions);
}

Request prompt(const std::string& question, const std::vector<MemoryRetrievalCandidate>& candidates,
               const std::unordered_map<Platform::UUID, Platform::Date>& dates, Platform::Date now,
               std::string_view timeZoneID) {
    const DateRenderer renderer(timeZoneID);
    Request request;
    JSON::Value sources = JSON::Value::array();
    for (std::size_t position = 0; position < candidates.size(); ++position) {
        const auto& candidate = candidates[position];
        const auto alias = "a" + std::to_string(position + 1);
        request.aliases.emplace(alias, candidate);
        const auto& claim = candidate.view.record.claim;
        std::optional<Platform::Date> earliest;
        for (const auto& citation : claim.citations) {
            const auto found = dates.find(citation.observationID);
            if (found != dates.end() && (!earliest || found->second < *earliest)) earliest = found->second;
        }
        JSON::Value excerpts = JSON::Value::array();
        std::vector<std::string> kept;
        for (const auto& citation : claim.citations) {
            if (kept.size() >= 3) break;
            if (!citation.quote || citation.quote->empty()) continue;
            auto cut = Platform::Text::graphemePrefix(*citation.quote, 240);
            if (std::find(kept.begin(), kept.end(), cut) != kept.end()) continue;
            kept.push_back(std::move(cut));
        }
        for (const auto& excerpt : kept) excerpts.push_back(excerpt);
        JSON::Value source = JSON::Value::object();
        source["alias"] = alias;
        source["kind"] = std::string(toString(claim.kind));
        source["status"] = std::string(toString(claim.status));
        source["disposition"] = std::string(toString(candidate.view.disposition));
        source["date"] = earliest ? renderer.render(*earliest) : std::string("unknown");
        source["text"] = claim.text;
        source["uncertainty"] = claim.uncertainty.value_or("");
        source["excerpts"] = std::move(excerpts);
        sources.push_back(std::move(source));
    }
    JSON::Value input = JSON::Value::object();
    input["question"] = question;
    input["sources"] = std::move(sources);
    input["today"] = renderer.render(now);

    std::vector<std::string> aliasList;
    for (const auto& [alias, candidate] : request.aliases) aliasList.push_back(alias);
    std::sort(aliasList.begin(), aliasList.end(),
              [](const auto& a, const auto& b) { return aliasNumber(a) < aliasNumber(b); });
    request.prompt = PreparedUnderstandingPrompt{instructions(), JSON::write(input, wireOptions), schema(aliasList),
                                                 std::string(version), std::string(inputFormat)};
    return request;
}

MemoryAnswer answer(const std::string& question, const MemorySnapshot& snapshot, UnderstandingModelClient& client,
                    double maximumCostUSD, const std::unordered_map<Platform::UUID, Platform::Date>& dates,
                    const std::unordered_map<MemoryClaimRef, std::string>& subjects, std::int64_t limit,
                    Platform::Date now, std::stop_token stop, std::string_view timeZoneID) {
    const auto model = parseUnderstandingModel(client.model());
    if (!model) throw UnderstandingBudgetError::unsupportedModel();
    auto retrieved = MemoryRetrieval::search(question, snapshot, limit, true, subjects, dates, now, timeZoneID);
    if (retrieved.candidates.empty()) throw MemoryAnswerError::noCandidates();
    const auto request = prompt(question, retrieved.candidates, dates, now, timeZoneID);
    const double estimate = costEstimate(*model, request.prompt, client.maximumOutputTokens());
    if (!(estimate <= maximumCostUSD)) throw UnderstandingBudgetError::exceeded(estimate, maximumCostUSD);

    auto response = client.generate(request.prompt, stop);
    const auto reply = JSON::decodeBytes<MemoryAnswerResponse>(response.data);

    MemoryAnswer result;
    for (std::size_t position = 0; position < reply.statements.size(); ++position) {
        const auto& statement = reply.statements[position];
        if (Platform::Text::isBlank(statement.text) || statement.claimAliases.empty()) {
            throw MemoryAnswerError::unsupportedStatement(static_cast<std::int64_t>(position));
        }
        MemoryAnswer::Statement kept{statement.text, {}};
        for (const auto& alias : statement.claimAliases) {
            const auto found = request.aliases.find(alias);
            if (found == request.aliases.end()) throw MemoryAnswerError::unknownAlias(alias);
            const auto& record = found->second.view.record;
            kept.citations.push_back({alias, record.reference, record.claim});
        }
        result.statements.push_back(std::move(kept));
    }
    if (reply.answered && reply.statements.empty()) throw MemoryAnswerError::emptyAnswer();
    if (!reply.answered && Platform::Text::isBlank(reply.missing.value_or(""))) throw MemoryAnswerError::missingExplanation();

    result.question = question;
    result.answered = reply.answered;
    result.missing = reply.missing;
    result.candidates = std::move(retrieved.candidates);
    result.inputTokens = response.inputTokens.value_or(0);
    result.outputTokens = response.outputTokens.value_or(0);
    result.estimatedCostUSD = costEstimate(*model, result.inputTokens, result.outputTokens);
    result.promptVersion = request.prompt.promptVersion;
    result.response = std::move(response.data);
    return result;
}

} // namespace MemoryAnswerService

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<MemoryAnswerStatement>::encode(const MemoryAnswerStatement& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("text", value.text).set("claimAliases", value.claimAliases).take();
}
MemoryAnswerStatement Coding<MemoryAnswerStatement>::decode(const Node& node) {
    return MemoryAnswerStatement{node.required<std::string>("text"), node.required<std::vector<std::string>>("claimAliases")};
}

Value Coding<MemoryAnswerResponse>::encode(const MemoryAnswerResponse& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("answered", value.answered)
        .set("statements", value.statements)
        .setIfPresent("missing", value.missing)
        .take();
}
MemoryAnswerResponse Coding<MemoryAnswerResponse>::decode(const Node& node) {
    return MemoryAnswerResponse{node.required<bool>("answered"),
                                node.required<std::vector<MemoryAnswerStatement>>("statements"),
                                node.optional<std::string>("missing")};
}

} // namespace Platform::JSON
