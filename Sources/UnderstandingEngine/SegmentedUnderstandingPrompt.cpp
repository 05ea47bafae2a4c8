#include "UnderstandingEngine/SegmentedUnderstandingPrompt.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine::SegmentedUnderstandingPrompt {

namespace {

using Platform::JSON::Value;

constexpr Platform::JSON::WriteOptions compactSorted{.keys = Platform::JSON::KeyOrder::sorted,
                                                     .slashes = Platform::JSON::Slashes::raw};

using Properties = std::vector<std::pair<std::string, Value>>;

Value object(const Properties& properties) {
    Value props = Value::object();
    std::vector<std::string> names;
    for (const auto& [name, schema] : properties) {
        props[name] = schema;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    Value required = Value::array();
    for (const auto& name : names) required.push_back(name);
    Value result = Value::object();
    result["type"] = "object";
    result["properties"] = std::move(props);
    result["required"] = std::move(required);
    result["additionalProperties"] = false;
    return result;
}

Value array(Value items, std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt) {
    Value result = Value::object();
    result["type"] = "array";
    result["items"] = std::move(items);
    result["minItems"] = minimum;
    if (maximum) result["maxItems"] = *maximum;
    return result;
}

Value string() { return Value{{"type", "string"}}; }
Value nonBlankString() { return Value{{"type", "string"}, {"pattern", "\\S"}}; }
Value stringOrNull() {
    Value result = Value::object();
    result["type"] = Value::array({"string", "null"});
    return result;
}
Value enumeration(const std::vector<std::string>& values) {
    Value list = Value::array();
    for (const auto& value : values) list.push_back(value);
    Value result = Value::object();
    result["type"] = "string";
    result["enum"] = std::move(list);
    return result;
}
Value reference(const std::string& key) { return Value{{"$ref", "#/$defs/" + key}}; }

std::vector<std::string> names(const std::vector<ClaimKind>& kinds) {
    std::vector<std::string> result;
    for (const auto kind : kinds) result.emplace_back(toString(kind));
    return result;
}

// The property lists of the claim branches: proposals, then the other kinds with a certain status,
// then the other kinds with an uncertain status (which must say what is uncertain).
std::vector<Properties> claimBranches(const std::vector<ClaimKind>& kinds, const Properties& extra) {
    const auto branch = [&extra](const std::vector<std::string>& kindNames, const std::vector<std::string>& statuses,
                                 bool requireUncertainty) {
        Properties properties{{"id", string()},
                              {"kind", enumeration(kindNames)},
                              {"status", enumeration(statuses)},
                              {"text", string()},
                              {"uncertainty", requireUncertainty ? nonBlankString() : stringOrNull()},
                              {"supersedes", array(string(), 0)}};
        properties.insert(properties.end(), extra.begin(), extra.end());
        return properties;
    };
    std::vector<Properties> result;
    std::vector<ClaimKind> others;
    bool proposal = false;
    for (const auto kind : kinds) {
        if (kind == ClaimKind::proposal) proposal = true;
        else others.push_back(kind);
    }
    if (proposal) result.push_back(branch({"proposal"}, {"proposed", "superseded"}, false));
    if (!others.empty()) {
        result.push_back(branch(names(others), {"observed", "proposed", "reported", "superseded"}, false));
        result.push_back(branch(names(others), {"inferred", "unknown"}, true));
    }
    return result;
}

Value claimSchema(const std::vector<ClaimKind>& kinds, const Properties& extra) {
    Value anyOf = Value::array();
    for (const auto& properties : claimBranches(kinds, extra)) anyOf.push_back(object(properties));
    return Value{{"anyOf", std::move(anyOf)}};
}

std::size_t enumerationValues(const Value& schema) {
    std::size_t count = 0;
    if (schema.is_object()) {
        if (const auto found = schema.find("enum"); found != schema.end()) count += found->size();
        for (const auto& [key, value] : schema.items()) {
            if (key != "enum") count += enumerationValues(value);
        }
    } else if (schema.is_array()) {
        for (const auto& value : schema) count += enumerationValues(value);
    }
    return count;
}

[[noreturn]] void invalidPlan() { throw SegmentedUnderstandingError(SegmentedUnderstandingError::Case::invalidPlan); }

} // namespace

std::string extractionSchema(const std::map<std::string, std::string>& sourceSegmentIDs,
                             const std::vector<std::string>& segmentIDs) {
    std::vector<std::string> segments = segmentIDs;
    std::sort(segments.begin(), segments.end());
    if (segments.empty() || std::adjacent_find(segments.begin(), segments.end()) != segments.end()) invalidPlan();
    std::set<std::string> owners;
    for (const auto& [source, segment] : sourceSegmentIDs) owners.insert(segment);
    if (owners != std::set<std::string>(segments.begin(), segments.end())) invalidPlan();

    const auto branches = claimBranches(allClaimKinds(), {});
    std::size_t branchValues = 0;
    for (const auto& properties : branches) {
        for (const auto& [name, schema] : properties) branchValues += enumerationValues(schema);
    }
    if (segments.size() * branches.size() * 8 + 5 > 5000) invalidPlan();
    if (sourceSegmentIDs.size() + 2 * segments.size() + branchValues > 1000) invalidPlan();

    Value definitions = Value::object();
    definitions["segmentID"] = enumeration(segments);
    for (std::size_t b = 0; b < branches.size(); ++b) {
        for (const auto& [name, schema] : branches[b]) definitions["fact" + std::to_string(b) + "_" + name] = schema;
    }
    Value perSegment = Value::array();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        std::vector<std::string> sources;
        for (const auto& [source, segment] : sourceSegmentIDs) {
            if (segment == segments[k]) sources.push_back(source); // map order: plain text order
        }
        const std::string segmentKey = "segment" + std::to_string(k);
        const std::string sourcesKey = "sources" + std::to_string(k);
        definitions[segmentKey] = enumeration({segments[k]});
        definitions[sourcesKey] = enumeration(sources);
        Value factObjects = Value::array();
        for (std::size_t b = 0; b < branches.size(); ++b) {
            Properties properties;
            for (const auto& [name, schema] : branches[b]) {
                properties.emplace_back(name, reference("fact" + std::to_string(b) + "_" + name));
            }
            properties.emplace_back("segmentID", reference(segmentKey));
            properties.emplace_back("sourceIDs", array(reference(sourcesKey), 1));
            factObjects.push_back(object(properties));
        }
        perSegment.push_back(Value{{"anyOf", std::move(factObjects)}});
    }
    const auto n = static_cast<std::int64_t>(segments.size());
    Value schema = object({{"facts", array(Value{{"anyOf", std::move(perSegment)}}, 0)},
                           {"segments", array(object({{"segmentID", reference("segmentID")},
                                                      {"hasRelevantContent", Value{{"type", "boolean"}}},
                                                      {"summary", string()}}),
                                              n, n)}});
    schema["$defs"] = std::move(definitions);
    return Platform::JSON::write(schema, compactSorted);
}

std::string synthesisSchema(const std::vector<std::string>& memoryAliases, const std::vector<std::string>& factIDs) {
    const Value factID = factIDs.empty() ? string() : enumeration(factIDs);
    const Value factList = array(factID, 1);
    const Properties extra{{"factIDs", factList}};

    Value noContradictions = Value::object();
    noContradictions["type"] = "array";
    noContradictions["items"] = reference("contradiction");
    noContradictions["maxItems"] = 0;
    const Value assessment{
        {"anyOf",
         Value::array({object({{"status", enumeration({"noContradictionIdentified"})},
                               {"contradictions", noContradictions}}),
                       object({{"status", enumeration({"contradictionsIdentified"})},
                               {"contradictions", array(reference("contradiction"), 1)}})})}};
    Value emptyFacts = Value::object();
    emptyFacts["type"] = "array";
    emptyFacts["items"] = string();
    emptyFacts["maxItems"] = 0;
    const Value explanation{
        {"anyOf", Value::array({object({{"status", enumeration({"notEstablished"})},
                                         {"text", Value{{"type", "null"}}},
                                         {"factIDs", emptyFacts}}),
                                 object({{"status", enumeration({"reported", "inferred", "established"})},
                                         {"text", nonBlankString()},
                                         {"factIDs", factList}})})}};
    const Value episode = object({{"id", string()},
                                  {"subject", claimSchema({ClaimKind::subject}, extra)},
                                  {"claims", array(claimSchema(allClaimKinds(), extra), 0)},
                                  {"contradictionAssessment", assessment}});
    Value schemaVersion = Value::object();
    schemaVersion["type"] = "integer";
    schemaVersion["enum"] = Value::array({1});
    Properties top{{"schemaVersion", schemaVersion},
                   {"contextID", string()},
                   {"episodes", array(episode, 0)},
                   {"limitations", array(claimSchema({ClaimKind::limitation}, extra), 0)}};
    if (!memoryAliases.empty()) {
        const Value link = object({{"id", string()},
                                   {"kind", enumeration({"identity", "continuation", "supersedes", "contradiction"})},
                                   {"status", enumeration({"observed", "reported", "inferred", "unknown"})},
                                   {"text", nonBlankString()},
                                   {"uncertainty", stringOrNull()},
                                   {"factIDs", factList},
                                   {"memoryAliases", array(enumeration(memoryAliases), 1)}});
        top.emplace_back("links", array(link, 0));
    }
    Value schema = object(top);
    schema["$defs"] = Value{{"contradiction", object({{"leftFactIDs", factList},
                                                      {"rightFactIDs", factList},
                                                      {"description", nonBlankString()},
                                                      {"explanation", explanation}})}};
    return Platform::JSON::write(schema, compactSorted);
}

} // namespace UnderstandingEngine::SegmentedUnderstandingPrompt
