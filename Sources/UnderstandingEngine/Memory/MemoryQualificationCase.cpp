#include "UnderstandingEngine/Memory/MemoryQualificationCase.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

using UnderstandingEngine::MemoryCase;
using UnderstandingCore::SessionContext;

namespace {

Value encodeRules(const std::vector<MemoryCase::LinkRule>& rules, const Encoder& encoder) {
    Value array = Value::array();
    for (const auto& rule : rules) {
        array.push_back(ObjectBuilder(encoder).set("kind", rule.kind).set("statuses", rule.statuses).take());
    }
    return array;
}

std::vector<MemoryCase::LinkRule> decodeRules(const Node& node) {
    std::vector<MemoryCase::LinkRule> rules;
    for (const auto& element : node.elements()) {
        rules.push_back({element.required<std::string>("kind"), element.required<std::vector<std::string>>("statuses")});
    }
    return rules;
}

} // namespace

Value Coding<MemoryCase>::encode(const MemoryCase& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("id", value.id).set("protocolCase", value.protocolCase).set("name", value.name);
    builder.setValue("origin", ObjectBuilder(encoder)
                                   .set("context", value.origin.context)
                                   .set("report", value.origin.report)
                                   .set("analysisID", value.origin.analysisID)
                                   .take());
    builder.set("session", value.session);
    if (value.humanAssertion) {
        builder.setValue("humanAssertion", ObjectBuilder(encoder)
                                               .set("claimID", value.humanAssertion->claimID)
                                               .set("text", value.humanAssertion->text)
                                               .take());
    }
    builder.setValue("expected", ObjectBuilder(encoder)
                                     .setValue("allowed", encodeRules(value.expected.allowed, encoder))
                                     .setValue("forbidden", encodeRules(value.expected.forbidden, encoder))
                                     .set("abstentionAllowed", value.expected.abstentionAllowed)
                                     .set("mustCiteOriginClaimIDs", value.expected.mustCiteOriginClaimIDs)
                                     .set("notes", value.expected.notes)
                                     .take());
    return builder.take();
}

MemoryCase Coding<MemoryCase>::decode(const Node& node) {
    MemoryCase result;
    result.id = node.required<std::string>("id");
    result.protocolCase = node.required<std::string>("protocolCase");
    result.name = node.required<std::string>("name");
    const auto origin = node.member("origin");
    result.origin = MemoryCase::Origin{origin.required<SessionContext>("context"),
                                       origin.required<UnderstandingEngine::UnderstandingReport>("report"),
                                       origin.required<UUID>("analysisID")};
    result.session = node.required<SessionContext>("session");
    if (node.has("humanAssertion")) {
        const auto human = node.member("humanAssertion");
        result.humanAssertion = MemoryCase::Human{human.required<std::string>("claimID"), human.required<std::string>("text")};
    }
    const auto expected = node.member("expected");
    result.expected = MemoryCase::Expected{decodeRules(expected.member("allowed")), decodeRules(expected.member("forbidden")),
                                           expected.required<bool>("abstentionAllowed"),
                                           expected.required<std::vector<std::string>>("mustCiteOriginClaimIDs"),
                                           expected.required<std::string>("notes")};
    return result;
}

} // namespace Platform::JSON
