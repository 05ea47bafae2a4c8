#include "UnderstandingEngine/Retrieval/LocalMemoryAnswer.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerInstructions.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCompactInput.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/MemoryAnswer.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

using AnswerError = LocalMemoryAnswerError;
using Value = Platform::JSON::Value;

constexpr std::size_t maximumQuestionBytes = 4'096;
constexpr std::size_t maximumSources = 64;
constexpr std::size_t maximumAliasBytes = 32;
constexpr std::size_t maximumStatements = 8;
constexpr std::size_t maximumStatementBytes = 600;
constexpr std::size_t maximumAliasesPerStatement = 8;
constexpr std::size_t maximumMissingBytes = 1'200;
constexpr std::int64_t maximumOutputTokens = 2'000;
constexpr std::string_view inputFormat = "local-memory-prompt-input-v6";
constexpr std::string_view unanswerable = "The selected sources do not allow answering this question.";

[[noreturn]] void fail(AnswerError::Case kind) { throw AnswerError(kind); }

enum class Mode { plain, followUp, userConversation };

Mode firstChecks(const LocalMemoryQuestionPacket& packet, const LocalMemoryConversationContext& context,
                 const std::optional<std::string>& question, bool allowUserConversation, bool decideMode) {
    context.validate();
    if (question && (Platform::Text::isBlank(*question) || question->size() > maximumQuestionBytes)) {
        fail(AnswerError::Case::invalidConversationContext);
    }
    if (!decideMode) return Mode::plain;
    const bool userConversation = allowUserConversation && packet.sources.empty();
    if (userConversation && !question) fail(AnswerError::Case::invalidConversationContext);
    if (userConversation) return Mode::userConversation;
    const bool hasDraft = context.provisionalDraft && !context.provisionalDraft->empty();
    return question || !context.turns.empty() || hasDraft ? Mode::followUp : Mode::plain;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto position = text.find(from); position != std::string::npos; position = text.find(from, position + to.size())) {
        text.replace(position, from.size(), to);
    }
}

std::string instructions(Mode mode, const std::optional<LocalMemoryConversationLanguage>& language) {
    if (mode == Mode::plain) return LocalMemoryAnswerInstructions::answerContract();
    std::string text;
    if (mode == Mode::userConversation) {
        text = LocalMemoryAnswerInstructions::userConversation();
    } else {
        text = LocalMemoryAnswerInstructions::answerContract();
        replaceAll(text, "Answer question briefly in English",
                   "Reply naturally and briefly in the language of the user's current question");
        text += '\n';
        text += LocalMemoryAnswerInstructions::followUp();
    }
    if (!language) return text;
    replaceAll(text, "Reply naturally and briefly in the language of the CURRENT question.", "Reply naturally and briefly.");
    replaceAll(text, "Reply naturally and briefly in the language of the user's current question", "Reply naturally and briefly");
    replaceAll(text, "Respond conversationally to question in its language", "Respond conversationally to question");
    text += "\nWrite the conversational response, including clarification and missing, in ";
    text += *language == LocalMemoryConversationLanguage::en ? "English" : "French";
    text += ". The selected interface language takes precedence over the language of the current message, earlier "
            "turns, and sources, including when the message is ambiguous. Preserve quotations and source text in their "
            "original language. This does not change the language of any post or provisional draft.";
    return text;
}

std::string schema(const std::vector<std::string>& aliases, bool userConversation) {
    Value root = Platform::JSON::parse(MemoryAnswerService::schema(aliases));
    if (!root.is_object() || !root.contains("properties") || !root["properties"].is_object()) {
        fail(AnswerError::Case::invalidPacket);
    }
    root["required"] = Value::array({"answered", "statements", "missing", "sufficiency"});
    root["properties"]["sufficiency"] = {{"type", "string"}, {"enum", Value::array({"complete", "needs_more_evidence"})}};
    if (userConversation) {
        root["properties"]["statements"]["items"] = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", Value::array({"text", "claimAliases"})},
            {"properties",
             {{"text", {{"type", "string"}, {"pattern", "\\S"}}},
              {"claimAliases", {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 0}, {"maxItems", 0}}}}}};
    }
    return LocalMemoryRetrieval::write(root);
}

struct Response {
    bool answered = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> statements;
    std::optional<std::string> missing;
    std::optional<LocalMemoryAnswer::Sufficiency> sufficiency;
};

std::set<std::string> keysOf(const Value& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

Response decode(const std::string& data) {
    if (data.size() > LocalMemoryAnswerService::maximumResponseBytes) fail(AnswerError::Case::responseLimit);
    const auto invalid = [] { fail(AnswerError::Case::invalidResponse); };
    Value root;
    try {
        root = Platform::JSON::parse(data);
    } catch (const Platform::JSON::DecodingError&) {
        invalid();
    }
    if (!root.is_object()) invalid();
    const auto keys = keysOf(root);
    const std::set<std::string> base{"answered", "statements", "missing"};
    const std::set<std::string> full{"answered", "statements", "missing", "sufficiency"};
    if (keys != base && keys != full) invalid();
    Response response;
    if (!root["answered"].is_boolean() || !root["statements"].is_array()) invalid();
    response.answered = root["answered"].get<bool>();
    for (const auto& statement : root["statements"]) {
        if (!statement.is_object() || keysOf(statement) != std::set<std::string>{"text", "claimAliases"}) invalid();
        if (!statement["text"].is_string() || !statement["claimAliases"].is_array()) invalid();
        std::vector<std::string> aliases;
        for (const auto& alias : statement["claimAliases"]) {
            if (!alias.is_string()) invalid();
            aliases.push_back(alias.get<std::string>());
        }
        response.statements.emplace_back(statement["text"].get<std::string>(), std::move(aliases));
    }
    const auto& missing = root["missing"];
    if (!missing.is_null() && !missing.is_string()) invalid();
    if (missing.is_string()) response.missing = missing.get<std::string>();
    if (root.contains("sufficiency")) {
        const auto& sufficiency = root["sufficiency"];
        if (!sufficiency.is_string()) invalid();
        response.sufficiency = parseLocalMemoryAnswerSufficiency(sufficiency.get<std::string>());
        if (!response.sufficiency) invalid();
    }
    return response;
}

std::vector<LocalMemoryAnswerStatement> resolve(const Response& response, const LocalMemoryQuestionPacket& packet,
                                                bool userConversation) {
    std::unordered_map<std::string, const LocalMemoryQuestionSource*> byAlias;
    for (const auto& source : packet.sources) byAlias.emplace(source.alias, &source);
    std::vector<LocalMemoryAnswerStatement> statements;
    for (const auto& [text, aliases] : response.statements) {
        constexpr auto unsupported = AnswerError::Case::unsupportedStatement;
        if (Platform::Text::isBlank(text) || text.size() > maximumStatementBytes) fail(unsupported);
        if (userConversation ? !aliases.empty() : (aliases.empty() || aliases.size() > maximumAliasesPerStatement)) {
            fail(unsupported);
        }
        const std::unordered_set<std::string> distinct(aliases.begin(), aliases.end());
        if (distinct.size() != aliases.size()) fail(unsupported);
        LocalMemoryAnswerStatement statement{.text = text, .sources = {}};
        for (const auto& alias : aliases) {
            const auto found = byAlias.find(alias);
            if (found == byAlias.end()) fail(AnswerError::Case::unknownAlias);
            statement.sources.push_back(*found->second);
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

void checkConsistency(const Response& response) {
    constexpr auto inconsistent = AnswerError::Case::inconsistentAnswer;
    const auto missing = response.missing ? Platform::Text::trimmed(*response.missing) : std::string();
    if (response.statements.size() > maximumStatements || missing.size() > maximumMissingBytes) fail(inconsistent);
    using Sufficiency = LocalMemoryAnswer::Sufficiency;
    if (response.answered) {
        if (response.statements.empty()) fail(inconsistent);
        if (response.sufficiency == Sufficiency::needsMoreEvidence && missing.empty()) fail(inconsistent);
        return;
    }
    if (!response.statements.empty() || missing.empty() || response.sufficiency == Sufficiency::complete) fail(inconsistent);
}

} // namespace

std::string_view toString(LocalMemoryAnswer::Sufficiency sufficiency) noexcept {
    return sufficiency == LocalMemoryAnswer::Sufficiency::complete ? "complete" : "needs_more_evidence";
}

std::optional<LocalMemoryAnswer::Sufficiency> parseLocalMemoryAnswerSufficiency(std::string_view text) noexcept {
    if (text == "complete") return LocalMemoryAnswer::Sufficiency::complete;
    if (text == "needs_more_evidence") return LocalMemoryAnswer::Sufficiency::needsMoreEvidence;
    return std::nullopt;
}

bool LocalMemoryAnswer::isSufficient() const noexcept {
    if (!answered || statements.empty()) return false;
    if (sufficiency) return *sufficiency == Sufficiency::complete;
    return !missing;
}

double LocalMemoryAnswer::reservedCostUSD() const noexcept {
    double total = 0;
    for (const auto& attempt : attempts) total += attempt.reservedCostUSD;
    return total;
}

std::optional<double> LocalMemoryAnswer::estimatedCostUSD() const noexcept {
    double total = 0;
    for (const auto& attempt : attempts) {
        if (!attempt.estimatedCostUSD) return std::nullopt;
        total += *attempt.estimatedCostUSD;
    }
    return total;
}

double LocalMemoryAnswer::accountedCostUSD() const noexcept {
    double total = 0;
    for (const auto& attempt : attempts) total += attempt.estimatedCostUSD.value_or(attempt.reservedCostUSD);
    return total;
}

namespace LocalMemoryAnswerService {

PreparedUnderstandingPrompt prompt(const LocalMemoryQuestionPacket& packet,
                                   const LocalMemoryConversationContext& conversationContext,
                                   const std::optional<std::string>& question, bool allowUserConversation,
                                   const std::optional<LocalMemoryConversationLanguage>& conversationLanguage) {
    const auto mode = firstChecks(packet, conversationContext, question, allowUserConversation, true);
    const auto packetBytes = packet.encoded().size();
    std::vector<std::string> aliases;
    for (const auto& source : packet.sources) aliases.push_back(source.alias);
    auto input = LocalMemoryCompactInput::encode(packet, LocalMemoryCompactInput::Format::current);
    if (mode != Mode::plain) {
        Value object = Platform::JSON::parse(input);
        if (!object.is_object()) fail(AnswerError::Case::invalidPacket);
        if (mode == Mode::userConversation) object["answerBasis"] = "user_conversation";
        const bool hasDraft = conversationContext.provisionalDraft && !conversationContext.provisionalDraft->empty();
        if (!conversationContext.turns.empty() || hasDraft) {
            object["conversationContext"] = Platform::JSON::encode(conversationContext, {});
        }
        if (question) {
            object["retrievalQuestion"] = packet.question;
            object["question"] = *question;
        }
        input = LocalMemoryRetrieval::write(object);
    }

    const std::unordered_set<std::string> distinct(aliases.begin(), aliases.end());
    const bool aliasesSized = std::all_of(aliases.begin(), aliases.end(), [](const std::string& alias) {
        return !alias.empty() && alias.size() <= maximumAliasBytes;
    });
    if (packetBytes > maximumArchiveBytes || input.size() > maximumInputBytes || packet.sources.size() > maximumSources ||
        distinct.size() != aliases.size() || !aliasesSized) {
        fail(AnswerError::Case::invalidPacket);
    }

    PreparedUnderstandingPrompt result;
    result.instructions = instructions(mode, conversationLanguage);
    result.input = std::move(input);
    result.schema = schema(aliases, mode == Mode::userConversation);
    switch (mode) {
    case Mode::plain: result.promptVersion = version; break;
    case Mode::followUp: result.promptVersion = conversationVersion; break;
    case Mode::userConversation: result.promptVersion = userConversationVersion; break;
    }
    if (mode != Mode::plain && conversationLanguage) result.promptVersion += "-interface-language-v1";
    result.inputFormat = inputFormat;
    return result;
}

LocalMemoryAnswer answer(const LocalMemoryQuestionPacket& packet, UnderstandingModelClient& client,
                         const LocalMemoryConversationContext& conversationContext,
                         const std::optional<std::string>& question, bool allowUserConversation,
                         const std::optional<LocalMemoryConversationLanguage>& conversationLanguage,
                         double maximumCostUSD, const std::function<void()>& revalidate,
                         const HourlyMemoryAuditCallback& onAuditChange, std::stop_token stop) {
    const auto report = [&](const std::vector<HourlyMemoryAttemptAudit>& attempts) {
        if (onAuditChange) onAuditChange(attempts);
    };
    firstChecks(packet, conversationContext, question, allowUserConversation, false);
    Platform::throwIfCancelled(stop);
    revalidate();
    Platform::throwIfCancelled(stop);
    const auto mode = firstChecks(packet, conversationContext, question, allowUserConversation, true);

    if (mode != Mode::userConversation && packet.sources.empty()) {
        report({});
        return {.answered = false, .statements = {}, .missing = std::string(unanswerable), .attempts = {},
                .response = std::nullopt, .sufficiency = LocalMemoryAnswer::Sufficiency::needsMoreEvidence};
    }

    const auto modelID = client.model();
    const auto model = parseUnderstandingModel(modelID);
    if (!model) throw UnderstandingBudgetError::unsupportedModel();
    const auto outputTokens = client.maximumOutputTokens();
    if (outputTokens < 1 || outputTokens > maximumOutputTokens || !std::isfinite(maximumCostUSD) || !(maximumCostUSD > 0)) {
        throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration);
    }
    const auto request = prompt(packet, conversationContext, question, allowUserConversation, conversationLanguage);
    const double bound = costEstimate(*model, request, outputTokens);
    if (maximumCostUSD < bound) throw UnderstandingBudgetError::exceeded(bound, maximumCostUSD);

    HourlyMemoryAttemptAudit audit;
    audit.number = 1;
    audit.model = modelID;
    audit.inputBytes = static_cast<std::int64_t>(request.input.size());
    audit.reservedCostUSD = bound;
    audit.state = HourlyMemoryAttemptAudit::State::started;
    report({audit});

    UnderstandingModelResponse response;
    try {
        response = client.generate(request, stop);
    } catch (const std::exception& error) {
        const bool cancelled = dynamic_cast<const Platform::CancellationError*>(&error) || stop.stop_requested();
        audit.state = cancelled ? HourlyMemoryAttemptAudit::State::cancelled : HourlyMemoryAttemptAudit::State::failed;
        report({audit});
        throw;
    }
    audit.state = HourlyMemoryAttemptAudit::State::received;
    audit.inputTokens = response.inputTokens;
    audit.outputTokens = response.outputTokens;
    if (response.inputTokens && response.outputTokens && *response.inputTokens >= 0 && *response.outputTokens >= 0 &&
        (*response.inputTokens > 0 || *response.outputTokens > 0)) {
        audit.estimatedCostUSD = costEstimate(*model, *response.inputTokens, *response.outputTokens);
    }
    report({audit});

    LocalMemoryAnswer result;
    try {
        Platform::throwIfCancelled(stop);
        if (audit.estimatedCostUSD && *audit.estimatedCostUSD > maximumCostUSD) {
            throw UnderstandingBudgetError::exceeded(*audit.estimatedCostUSD, maximumCostUSD);
        }
        const auto reply = decode(response.data);
        result.statements = resolve(reply, packet, mode == Mode::userConversation);
        checkConsistency(reply);
        revalidate();
        Platform::throwIfCancelled(stop);
        result.answered = reply.answered;
        if (reply.missing && !Platform::Text::isBlank(*reply.missing)) result.missing = Platform::Text::trimmed(*reply.missing);
        result.sufficiency = reply.sufficiency;
    } catch (const std::exception& error) {
        const bool cancelled = dynamic_cast<const Platform::CancellationError*>(&error) || stop.stop_requested();
        audit.state = cancelled ? HourlyMemoryAttemptAudit::State::cancelled : HourlyMemoryAttemptAudit::State::rejected;
        audit.rejectionCode =
            dynamic_cast<const LocalMemoryAnswerError*>(&error) ? "invalid_answer" : "source_or_budget_validation";
        report({audit});
        throw;
    }
    audit.state = HourlyMemoryAttemptAudit::State::accepted;
    report({audit});
    result.attempts = {audit};
    result.response = response.data;
    return result;
}

} // namespace LocalMemoryAnswerService

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::LocalMemoryAnswer;
using UnderstandingEngine::LocalMemoryAnswerStatement;

Value Coding<LocalMemoryAnswerStatement>::encode(const LocalMemoryAnswerStatement& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("text", value.text).set("sources", value.sources).take();
}
LocalMemoryAnswerStatement Coding<LocalMemoryAnswerStatement>::decode(const Node& node) {
    return {.text = node.required<std::string>("text"),
            .sources = node.required<std::vector<UnderstandingEngine::LocalMemoryQuestionSource>>("sources")};
}

Value Coding<LocalMemoryAnswer>::encode(const LocalMemoryAnswer& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("answered", value.answered)
        .set("statements", value.statements)
        .setIfPresent("missing", value.missing)
        .set("attempts", value.attempts);
    if (value.response) builder.setValue("response", Value(base64Encode(*value.response)));
    if (value.sufficiency) builder.setValue("sufficiency", Value(std::string(toString(*value.sufficiency))));
    return builder.take();
}
LocalMemoryAnswer Coding<LocalMemoryAnswer>::decode(const Node& node) {
    LocalMemoryAnswer result;
    result.answered = node.required<bool>("answered");
    result.statements = node.required<std::vector<LocalMemoryAnswerStatement>>("statements");
    result.missing = node.optional<std::string>("missing");
    result.attempts = node.required<std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit>>("attempts");
    if (const auto response = node.optional<std::string>("response")) {
        result.response = base64Decode(*response);
        if (!result.response) node.member("response").fail(DecodingError::Case::dataCorrupted, "not Base64");
    }
    if (const auto sufficiency = node.optional<std::string>("sufficiency")) {
        result.sufficiency = UnderstandingEngine::parseLocalMemoryAnswerSufficiency(*sufficiency);
        if (!result.sufficiency) node.member("sufficiency").fail(DecodingError::Case::dataCorrupted, "unknown value");
    }
    return result;
}

} // namespace Platform::JSON
