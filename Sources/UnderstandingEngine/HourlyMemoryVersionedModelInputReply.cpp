#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace UnderstandingEngine {

using namespace HourlyModelText;
using Platform::JSON::Value;

// The reply records: what a model reply is read into before its claims are resolved.
struct HourlyMemoryVersionedModelInput::Claim {
    std::string id;
    HourlyMemoryClaimKind kind = HourlyMemoryClaimKind::reading;
    std::string text;
    std::vector<std::string> citations;
};

namespace {

using Claim = HourlyMemoryVersionedModelInput::Claim;

struct Entity {
    std::string entity;
    HourlyMemoryEntityCategory category = HourlyMemoryEntityCategory::topic;
    std::vector<Claim> claims;
};

struct Response {
    std::vector<Claim> chronicle;
    std::vector<Entity> entityUpdates;
};

constexpr std::size_t maximumChronicleClaims = 8;
constexpr std::size_t maximumEntityUpdates = 12;
constexpr std::size_t maximumEntityClaims = 4;
constexpr std::size_t maximumClaimIDBytes = 64;
constexpr std::size_t maximumDiagnostics = 16;
constexpr std::size_t maximumListedFields = 16;
constexpr std::string_view humanPrefix = "human/";
constexpr std::string_view limitPrefix = "limite-o";

[[noreturn]] void reject(const char* code) { throw InvalidHourlyMemoryReport(code); }


// An array of claim objects with exactly their keys, each citing an array of texts.
void claims(const Value* value) {
    if (!value || !value->is_array()) reject("json_shape");
    for (const auto& claim : *value) {
        requireReplyKeys(claim, {"id", "kind", "text", "citations"});
        const auto& citations = claim.at("citations");
        if (!citations.is_array()) reject("json_shape");
        for (const auto& citation : citations) {
            if (!citation.is_string()) reject("json_shape");
        }
    }
}

const Value* member(const Value& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Typed reading of a value whose shape was checked; any other type is "json_shape".
const std::string& string(const Value& value) {
    if (!value.is_string()) reject("json_shape");
    return value.get_ref<const std::string&>();
}

Claim readClaim(const Value& value) {
    const auto kind = parseHourlyMemoryClaimKind(string(value.at("kind")));
    if (!kind) reject("json_shape");
    Claim claim{.id = string(value.at("id")), .kind = *kind, .text = string(value.at("text")), .citations = {}};
    for (const auto& citation : value.at("citations")) claim.citations.push_back(string(citation));
    return claim;
}

Response readResponse(const Value& top) {
    Response response;
    for (const auto& claim : top.at("chronicle")) response.chronicle.push_back(readClaim(claim));
    for (const auto& update : top.at("entityUpdates")) {
        const auto category = parseHourlyMemoryEntityCategory(string(update.at("category")));
        if (!category) reject("json_shape");
        Entity entity{.entity = string(update.at("entity")), .category = *category, .claims = {}};
        for (const auto& claim : update.at("claims")) entity.claims.push_back(readClaim(claim));
        response.entityUpdates.push_back(std::move(entity));
    }
    return response;
}

// A quoted token of printable ASCII without escapes is its own decoded text.
bool plainASCII(std::string_view token) {
    return std::all_of(token.begin() + 1, token.end() - 1,
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

bool isArrayOf(const Value& value, bool (Value::*test)() const noexcept) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [&](const Value& v) { return (v.*test)(); });
}

} // namespace

std::optional<std::int64_t> HourlyMemoryVersionedModelInput::canonical(std::string_view text, bool allowZero) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (text[0] == '0') {
        if (allowZero && text.size() == 1) return 0;
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

HourlyMemoryVersionedModelInput::Reference HourlyMemoryVersionedModelInput::parse(std::string_view alias) {
    if (alias.starts_with(limitPrefix)) {
        const auto observation = canonical(alias.substr(limitPrefix.size()), false);
        if (!observation) reject("evidence");
        return Reference{.version = 0, .isLimit = true, .observation = *observation};
    }
    if (!alias.starts_with("v")) reject("evidence");
    const auto o = alias.find('o');
    if (o == std::string_view::npos) reject("evidence");
    const auto version = canonical(alias.substr(1, o - 1), false);
    const auto tail = alias.substr(o + 1);
    const auto f = tail.find('f');
    const auto observation = canonical(tail.substr(0, f), false);
    if (!version || !observation) reject("evidence");
    Reference reference{.version = *version, .observation = *observation};
    if (f != std::string_view::npos) {
        const auto field = canonical(tail.substr(f + 1), true);
        if (!field) reject("evidence");
        reference.field = field;
    }
    return reference;
}

std::int64_t HourlyMemoryVersionedModelInput::rank(std::string_view printedAlias) {
    const auto o = printedAlias.rfind('o');
    if (o == std::string_view::npos) return 0;
    return canonical(printedAlias.substr(o + 1), true).value_or(0);
}

std::vector<HourlyMemoryClaim> HourlyMemoryVersionedModelInput::humanClaims(const HourlyMemoryInput& input) {
    std::vector<HourlyMemoryClaim> result;
    if (!input.correctionContext) return result;
    for (const auto& correction : input.correctionContext->corrections) {
        result.push_back({.id = std::string(humanPrefix) + correction.assertion.id.uuidString(),
                          .kind = HourlyMemoryClaimKind::humanAssertion,
                          .text = correction.assertion.text,
                          .correctionIDs = std::vector<Platform::UUID>{correction.assertion.id}});
    }
    return result;
}

HourlyMemoryCitation HourlyMemoryVersionedModelInput::resolve(std::string_view citationAlias) const {
    const auto reference = parse(citationAlias);
    if (reference.observation > static_cast<std::int64_t>(ranked_.size())) reject("evidence");
    const auto& event = ranked_[static_cast<std::size_t>(reference.observation - 1)];
    if (!eventAliases_.contains(event.id)) reject("evidence_outside_batch");
    if (reference.isLimit ? event.snapshotID.has_value() : event.snapshotID != reference.version) {
        reject("reference_version");
    }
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

HourlyMemoryClaim HourlyMemoryVersionedModelInput::resolved(const Claim& claim,
                                                            std::unordered_set<std::string>& idsMet) const {
    if (claim.id.empty() || claim.id.size() > maximumClaimIDBytes || claim.id.starts_with(humanPrefix)) {
        reject("claim_shape");
    }
    // Ids compare as Unicode text: canonically equivalent spellings are one id.
    if (!idsMet.insert(unicodeKey(claim.id)).second) reject("claim_shape");
    if (claim.kind == HourlyMemoryClaimKind::humanAssertion) {
        if (claim.citations.size() != 1) reject("human_assertion");
        auto correction = corrections_.find(claim.citations.front());
        if (correction == corrections_.end()) reject("human_assertion");
        const auto& assertion = correction->second.assertion;
        if (!claim.text.empty() && claim.text != assertion.text) reject("human_assertion");
        return {.id = claim.id,
                .kind = HourlyMemoryClaimKind::humanAssertion,
                .text = assertion.text,
                .correctionIDs = std::vector<Platform::UUID>{assertion.id}};
    }
    HourlyMemoryClaim result{.id = claim.id, .kind = claim.kind, .text = claim.text};
    for (const auto& citation : claim.citations) result.citations.push_back(resolve(citation));
    return result;
}

HourlyMemoryReport HourlyMemoryVersionedModelInput::decodeResponse(std::string_view reply) const {
    if (reply.size() > HourlyMemoryReportValidator::maximumResponseBytes) reject("response_size");
    try {
        const Value top = Platform::JSON::parse(reply);
        if (!top.is_object() && !top.is_array()) reject("json_shape");
        requireReplyKeys(top, {"chronicle", "entityUpdates"});
        rejectDuplicateKeys(reply);
        claims(member(top, "chronicle"));
        const auto& entities = top.at("entityUpdates");
        if (!entities.is_array()) reject("json_shape");
        for (const auto& entity : entities) {
            requireReplyKeys(entity, {"entity", "category", "claims"});
            claims(member(entity, "claims"));
        }
        const auto response = readResponse(top);
        if (response.chronicle.size() > maximumChronicleClaims || response.entityUpdates.size() > maximumEntityUpdates) {
            reject("report_size");
        }
        for (const auto& update : response.entityUpdates) {
            if (update.claims.empty() || update.claims.size() > maximumEntityClaims) reject("report_size");
        }

        std::unordered_set<std::string> idsMet;
        HourlyMemoryReport report{.schemaVersion = original_.correctionContext ? 3 : 2,
                                  .intervalStart = original_.hourStart,
                                  .intervalEnd = original_.hourEnd,
                                  .inputDigest = fingerprint_,
                                  .coverage = HourlyMemoryCoverage(original_)};
        for (const auto& claim : response.chronicle) {
            auto converted = resolved(claim, idsMet);
            if (converted.kind != HourlyMemoryClaimKind::humanAssertion) report.chronicle.push_back(std::move(converted));
        }
        for (const auto& update : response.entityUpdates) {
            HourlyMemoryEntityUpdate converted{.entity = update.entity, .category = update.category, .claims = {}};
            for (const auto& claim : update.claims) converted.claims.push_back(resolved(claim, idsMet));
            report.entityUpdates.push_back(std::move(converted));
        }
        for (auto& claim : humanClaims(original_)) report.chronicle.push_back(std::move(claim));
        HourlyMemoryReportValidator::validate(report, original_, fingerprint_);
        return report;
    } catch (const InvalidHourlyMemoryReport&) {
        throw;
    } catch (const std::exception&) {
        reject("json_shape");
    }
}

void HourlyMemoryVersionedModelInput::rejectDuplicateKeys(std::string_view bytes) {
    std::vector<std::optional<std::unordered_set<std::string>>> stack; // absent: an open array
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '{') {
            stack.emplace_back(std::unordered_set<std::string>());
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
            if (next < bytes.size() && bytes[next] == ':') {
                const auto token = bytes.substr(i, end - i + 1);
                const auto key = plainASCII(token) ? std::string(token.substr(1, token.size() - 2))
                                                   : Platform::JSON::parse("[" + std::string(token) + "]")
                                                         .at(0)
                                                         .get<std::string>();
                if (stack.empty() || !stack.back() || !stack.back()->insert(unicodeKey(key)).second) {
                    reject("duplicate_json_key");
                }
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
    return LocalVazozerBlock{.blockIDs = snapshot->second.blocks[index].blockIDs,
                             .text = restore(parts->second, fragments_),
                             .kind = definition.kind,
                             .role = definition.role,
                             .attribute = definition.attribute,
                             .visibility = definition.visibility,
                             .isFocused = definition.focused};
}

std::optional<std::string> HourlyMemoryVersionedModelInput::rejectedCitationDiagnostics(std::string_view reply) const {
    if (reply.size() > HourlyMemoryReportValidator::maximumResponseBytes) return std::nullopt;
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
                parse(citation);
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
