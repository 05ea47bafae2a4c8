#include <algorithm>
#include <limits>
#include <set>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

namespace UnderstandingEngine {

using namespace HourlyModelText;
using Platform::JSON::Value;

namespace {

constexpr std::size_t maximumReplyBytes = 65'536;
constexpr std::size_t maximumChronicleClaims = 8;
constexpr std::size_t maximumEntityUpdates = 12;
constexpr std::size_t maximumEntityClaims = 4;
constexpr std::size_t maximumClaimIDBytes = 64;
constexpr std::size_t maximumDiagnostics = 16;
constexpr std::size_t maximumListedFields = 16;

[[noreturn]] void reject(const char* code) { throw InvalidHourlyMemoryReport(code); }

// The object `value` with exactly `keys`, else "json_keys".
const Value& object(const Value& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object() || value.size() != keys.size()) reject("json_keys");
    for (const auto key : keys) {
        if (!value.contains(std::string(key))) reject("json_keys");
    }
    return value;
}

// An array of claim objects with exactly their keys, each citing an array of texts.
void claims(const Value& value) {
    if (!value.is_array()) reject("json_shape");
    for (const auto& claim : value) {
        object(claim, {"id", "kind", "text", "citations"});
        const auto& citations = claim.at("citations");
        if (!citations.is_array()) reject("json_shape");
        for (const auto& citation : citations) {
            if (!citation.is_string()) reject("json_shape");
        }
    }
}

struct ReplyClaim {
    HourlyMemoryClaim claim;
    std::vector<std::string> citations;
};

ReplyClaim decodeClaim(const Value& value) {
    const auto& kindText = value.at("kind").get_ref<const std::string&>();
    const auto kind = parseHourlyMemoryClaimKind(kindText);
    if (!kind) reject("json_shape");
    if (!value.at("id").is_string() || !value.at("text").is_string()) reject("json_shape");
    ReplyClaim result{.claim = {.id = value.at("id").get<std::string>(),
                                .kind = *kind,
                                .text = value.at("text").get<std::string>()}};
    for (const auto& citation : value.at("citations")) result.citations.push_back(citation.get<std::string>());
    return result;
}

bool isArrayOf(const Value& value, bool (Value::*test)() const noexcept) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [&](const Value& v) { return (v.*test)(); });
}

} // namespace

std::optional<std::int64_t> HourlyModelText::canonical(std::string_view text, bool allowZero) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (text[0] == '0' && (text.size() > 1 || !allowZero)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Reference HourlyModelText::parseAlias(std::string_view alias) {
    constexpr std::string_view limit = "limite-o";
    if (alias.starts_with(limit)) {
        const auto rank = canonical(alias.substr(limit.size()), false);
        if (!rank) reject("evidence");
        return Reference{.rank = *rank};
    }
    if (!alias.starts_with("v")) reject("evidence");
    const auto o = alias.find('o');
    if (o == std::string_view::npos) reject("evidence");
    const auto version = canonical(alias.substr(1, o - 1), false);
    const auto rest = alias.substr(o + 1);
    const auto f = rest.find('f');
    const auto rank = canonical(rest.substr(0, f), false);
    if (!version || !rank) reject("evidence");
    Reference reference{.version = version, .rank = *rank};
    if (f != std::string_view::npos) {
        const auto field = canonical(rest.substr(f + 1), true);
        if (!field) reject("evidence");
        reference.field = field;
    }
    return reference;
}

std::int64_t HourlyModelText::rankOfPrintedAlias(std::string_view alias) {
    const auto o = alias.rfind('o');
    if (o == std::string_view::npos) return 0;
    return canonical(alias.substr(o + 1), false).value_or(0);
}

std::vector<HourlyMemoryClaim> HourlyMemoryVersionedModelInput::humanClaims() const {
    std::vector<HourlyMemoryClaim> result;
    if (!original_.correctionContext) return result;
    for (const auto& correction : original_.correctionContext->corrections) {
        result.push_back({.id = "human/" + correction.assertion.id.uuidString(),
                          .kind = HourlyMemoryClaimKind::humanAssertion,
                          .text = correction.assertion.text,
                          .correctionIDs = std::vector<Platform::UUID>{correction.assertion.id}});
    }
    return result;
}

HourlyMemoryCitation HourlyMemoryVersionedModelInput::resolve(std::string_view citationAlias) const {
    const auto reference = parseAlias(citationAlias);
    if (reference.rank < 1 || reference.rank > static_cast<std::int64_t>(ranked_.size())) reject("evidence");
    const auto& event = ranked_[static_cast<std::size_t>(reference.rank - 1)];
    if (!eventAliases_.contains(event.id)) reject("evidence_outside_batch");
    if (event.snapshotID != reference.version) reject("reference_version");
    const HourlyMemorySnapshot* snapshot = nullptr;
    if (event.snapshotID) {
        if (auto found = snapshots_.find(*event.snapshotID); found != snapshots_.end()) snapshot = &found->second;
    }
    if (reference.field) {
        if (!snapshot || *reference.field >= static_cast<std::int64_t>(snapshot->blocks.size()) ||
            snapshot->blocks[static_cast<std::size_t>(*reference.field)].kind != VazozerCore::TextKind::editing) {
            reject("field");
        }
    }
    HourlyMemoryCitation citation{.eventID = event.id, .snapshotRecordID = event.snapshotRecordID,
                                  .blockIndex = reference.field};
    if (snapshot) {
        citation.snapshotKey = snapshot->key;
        citation.bodyVersion = snapshot->bodyVersion;
    }
    return citation;
}

HourlyMemoryClaim HourlyMemoryVersionedModelInput::convert(const HourlyMemoryClaim& claim,
                                                           const std::vector<std::string>& citations,
                                                           std::unordered_set<std::string>& idsMet) const {
    if (claim.id.empty() || claim.id.size() > maximumClaimIDBytes || claim.id.starts_with("human/") ||
        !idsMet.insert(claim.id).second) {
        reject("claim_shape");
    }
    if (claim.kind == HourlyMemoryClaimKind::humanAssertion) {
        if (citations.size() != 1) reject("human_assertion");
        auto correction = corrections_.find(citations.front());
        if (correction == corrections_.end()) reject("human_assertion");
        const auto& assertion = correction->second.assertion;
        if (!claim.text.empty() && !Platform::Text::canonicallyEquivalent(claim.text, assertion.text)) reject("human_assertion");
        return {.id = claim.id,
                .kind = HourlyMemoryClaimKind::humanAssertion,
                .text = assertion.text,
                .correctionIDs = std::vector<Platform::UUID>{assertion.id}};
    }
    HourlyMemoryClaim result{.id = claim.id, .kind = claim.kind, .text = claim.text};
    for (const auto& citation : citations) result.citations.push_back(resolve(citation));
    return result;
}

HourlyMemoryReport HourlyMemoryVersionedModelInput::decodeResponse(std::string_view reply) const {
    if (reply.size() > maximumReplyBytes) reject("response_size");
    try {
        const Value top = Platform::JSON::parse(reply);
        if (!top.is_object() && !top.is_array()) reject("json_shape");
        object(top, {"chronicle", "entityUpdates"});
        rejectDuplicateKeys(reply);
        claims(top.at("chronicle"));
        const auto& entities = top.at("entityUpdates");
        if (!entities.is_array()) reject("json_shape");
        for (const auto& entity : entities) {
            object(entity, {"entity", "category", "claims"});
            claims(entity.at("claims"));
        }

        std::vector<ReplyClaim> chronicle;
        for (const auto& claim : top.at("chronicle")) chronicle.push_back(decodeClaim(claim));
        struct ReplyEntity {
            std::string entity;
            HourlyMemoryEntityCategory category;
            std::vector<ReplyClaim> claims;
        };
        std::vector<ReplyEntity> updates;
        for (const auto& entity : entities) {
            if (!entity.at("entity").is_string() || !entity.at("category").is_string()) reject("json_shape");
            const auto category = parseHourlyMemoryEntityCategory(entity.at("category").get<std::string>());
            if (!category) reject("json_shape");
            ReplyEntity update{.entity = entity.at("entity").get<std::string>(), .category = *category, .claims = {}};
            for (const auto& claim : entity.at("claims")) update.claims.push_back(decodeClaim(claim));
            updates.push_back(std::move(update));
        }

        if (chronicle.size() > maximumChronicleClaims || updates.size() > maximumEntityUpdates) reject("report_size");
        for (const auto& update : updates) {
            if (update.claims.empty() || update.claims.size() > maximumEntityClaims) reject("report_size");
        }

        std::unordered_set<std::string> idsMet;
        HourlyMemoryReport report{.schemaVersion = original_.correctionContext ? 3 : 2,
                                  .intervalStart = original_.hourStart,
                                  .intervalEnd = original_.hourEnd,
                                  .inputDigest = fingerprint_,
                                  .coverage = HourlyMemoryCoverage(original_)};
        for (const auto& claim : chronicle) {
            auto converted = convert(claim.claim, claim.citations, idsMet);
            if (converted.kind != HourlyMemoryClaimKind::humanAssertion) report.chronicle.push_back(std::move(converted));
        }
        for (const auto& update : updates) {
            HourlyMemoryEntityUpdate converted{.entity = update.entity, .category = update.category, .claims = {}};
            for (const auto& claim : update.claims) {
                converted.claims.push_back(convert(claim.claim, claim.citations, idsMet));
            }
            report.entityUpdates.push_back(std::move(converted));
        }
        for (auto& claim : humanClaims()) report.chronicle.push_back(std::move(claim));
        HourlyMemoryReportValidator::validate(report, original_, fingerprint_);
        return report;
    } catch (const InvalidHourlyMemoryReport&) {
        throw;
    } catch (const std::exception&) {
        reject("json_shape");
    }
}

void HourlyMemoryVersionedModelInput::rejectDuplicateKeys(std::string_view bytes) {
    std::vector<std::optional<std::set<std::string>>> stack; // absent: an array
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '{') {
            stack.emplace_back(std::set<std::string>());
        } else if (c == '[') {
            stack.emplace_back(std::nullopt);
        } else if (c == '}' || c == ']') {
            if (!stack.empty()) stack.pop_back();
        } else if (c == '"') {
            std::size_t end = i + 1;
            while (end < bytes.size() && bytes[end] != '"') end += bytes[end] == '\\' ? 2 : 1;
            if (end >= bytes.size()) return;
            std::size_t next = end + 1;
            while (next < bytes.size() && isSpace(bytes[next])) ++next;
            if (next < bytes.size() && bytes[next] == ':' && !stack.empty() && stack.back()) {
                const auto token = bytes.substr(i, end - i + 1);
                std::string key(token);
                try {
                    key = Platform::JSON::parse("[" + std::string(token) + "]").at(0).get<std::string>();
                } catch (const std::exception&) {
                }
                if (!stack.back()->insert(key).second) reject("duplicate_json_key");
            }
            i = end;
        }
    }
}

std::vector<std::string> HourlyMemoryVersionedModelInput::printedEditingAliases() const {
    std::vector<std::string> result;
    for (const auto& event : ranked_) {
        auto alias = eventAliases_.find(event.id);
        if (alias == eventAliases_.end() || !event.snapshotID) continue;
        auto snapshot = snapshots_.find(*event.snapshotID);
        if (snapshot == snapshots_.end()) continue;
        for (std::size_t m = 0; m < snapshot->second.blocks.size(); ++m) {
            if (snapshot->second.blocks[m].kind == VazozerCore::TextKind::editing) {
                result.push_back(alias->second + "f" + std::to_string(m));
            }
        }
    }
    return result;
}

LocalVazozerBlock HourlyMemoryVersionedModelInput::reconstructedBlock(std::string_view observationAlias,
                                                                      std::int64_t blockIndex) const {
    auto event = events_.find(std::string(observationAlias));
    if (event == events_.end() || !event->second.snapshotID) reject("block");
    auto snapshot = snapshots_.find(*event->second.snapshotID);
    auto references = blockReferences_.find(*event->second.snapshotID);
    if (snapshot == snapshots_.end() || references == blockReferences_.end() || blockIndex < 0 ||
        blockIndex >= static_cast<std::int64_t>(snapshot->second.blocks.size()) ||
        blockIndex >= static_cast<std::int64_t>(references->second.size())) {
        reject("block");
    }
    const auto index = static_cast<std::size_t>(blockIndex);
    const auto& definition = definitions_[static_cast<std::size_t>(references->second[index])];
    auto parts = textParts_.find(definition.textID);
    if (parts == textParts_.end()) reject("block");
    std::string text;
    for (const auto& part : parts->second) {
        text += part.kind == Part::Kind::fragment ? fragments_[static_cast<std::size_t>(part.fragment)] : part.literal;
    }
    return LocalVazozerBlock{.blockIDs = snapshot->second.blocks[index].blockIDs,
                             .text = std::move(text),
                             .kind = definition.kind,
                             .role = definition.role,
                             .attribute = definition.attribute,
                             .visibility = definition.visibility,
                             .isFocused = definition.focused};
}

std::optional<std::string> HourlyMemoryVersionedModelInput::rejectedCitationDiagnostics(std::string_view reply) const {
    if (reply.size() > maximumReplyBytes) return std::nullopt;
    Value top;
    try {
        rejectDuplicateKeys(reply);
        top = Platform::JSON::parse(reply);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!top.is_object()) return std::nullopt;

    std::vector<const Value*> claimValues;
    const auto addClaims = [&](const Value& list) {
        if (!isArrayOf(list, &Value::is_object)) return;
        for (const auto& claim : list) claimValues.push_back(&claim);
    };
    if (auto chronicle = top.find("chronicle"); chronicle != top.end()) addClaims(*chronicle);
    if (auto entities = top.find("entityUpdates"); entities != top.end() && isArrayOf(*entities, &Value::is_object)) {
        for (const auto& entity : *entities) {
            if (auto list = entity.find("claims"); list != entity.end()) addClaims(*list);
        }
    }

    Value entries = Value::array();
    std::set<std::string> examined;
    for (const auto* claim : claimValues) {
        auto citations = claim->find("citations");
        if (citations == claim->end() || !isArrayOf(*citations, &Value::is_string)) continue;
        for (const auto& value : *citations) {
            if (entries.size() >= maximumDiagnostics) break;
            const auto& citation = value.get_ref<const std::string&>();
            if (!examined.insert(citation).second || citation.size() > maximumClaimIDBytes) continue;
            try {
                parseAlias(citation);
            } catch (const InvalidHourlyMemoryReport&) {
                continue;
            }
            try {
                resolve(citation);
                continue;
            } catch (const InvalidHourlyMemoryReport& error) {
                Value entry = Value::object();
                entry["citation"] = citation;
                entry["error"] = error.code();
                const auto f = citation.rfind('f');
                if (error.code() == "field" && f != std::string::npos) {
                    const auto observation = citation.substr(0, f);
                    auto event = events_.find(observation);
                    if (event != events_.end() && event->second.snapshotID &&
                        snapshots_.contains(*event->second.snapshotID)) {
                        const auto& blocks = snapshots_.at(*event->second.snapshotID).blocks;
                        Value fields = Value::array();
                        std::size_t count = 0;
                        for (std::size_t m = 0; m < blocks.size(); ++m) {
                            if (blocks[m].kind != VazozerCore::TextKind::editing) continue;
                            if (count++ < maximumListedFields) fields.push_back(observation + "f" + std::to_string(m));
                        }
                        entry["editingFieldsInSameObservation"] = std::move(fields);
                        entry["fieldListComplete"] = count <= maximumListedFields;
                    }
                }
                entries.push_back(std::move(entry));
            }
        }
        if (entries.size() >= maximumDiagnostics) break;
    }
    if (entries.empty()) return std::nullopt;
    return Platform::JSON::write(entries, {.keys = Platform::JSON::KeyOrder::sorted});
}

} // namespace UnderstandingEngine
