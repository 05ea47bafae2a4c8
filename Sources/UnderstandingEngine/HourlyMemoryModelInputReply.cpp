#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryModelInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

namespace UnderstandingEngine {

using namespace HourlyModelText;
using Platform::JSON::Value;

namespace {

constexpr std::size_t maximumReplyBytes = 65'536;
constexpr std::size_t maximumQuoteBytes = 2'048;

[[noreturn]] void reject(const char* code) { throw InvalidHourlyMemoryReport(code); }


void checkClaims(const Value& value) {
    if (!value.is_array()) reject("json_shape");
    for (const auto& claim : value) {
        requireReplyKeys(claim, {"id", "kind", "text", "citations"});
        const auto& citations = claim.at("citations");
        if (!citations.is_array()) reject("json_shape");
        for (const auto& citation : citations) {
            if (!citation.is_string()) reject("json_shape");
        }
    }
}

const std::string& stringAt(const Value& object, const char* key) {
    const auto& value = object.at(key);
    if (!value.is_string()) reject("json_shape");
    return value.get_ref<const std::string&>();
}

} // namespace

std::optional<std::int64_t> HourlyMemoryModelInput::definitionAt(std::string_view eventAlias,
                                                                 std::int64_t blockIndex) const {
    const auto event = events_.find(std::string(eventAlias));
    if (event == events_.end() || !event->second.snapshotID) return std::nullopt;
    const auto references = blockReferences_.find(*event->second.snapshotID);
    if (references == blockReferences_.end() || blockIndex < 0 ||
        blockIndex >= static_cast<std::int64_t>(references->second.size())) {
        return std::nullopt;
    }
    return references->second[static_cast<std::size_t>(blockIndex)];
}

std::optional<std::string> HourlyMemoryModelInput::eventAlias(const Platform::UUID& eventID) const {
    if (auto found = eventAliases_.find(eventID); found != eventAliases_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> HourlyMemoryModelInput::observationAlias(const Platform::UUID& eventID) const {
    if (auto alias = eventAlias(eventID)) return "o" + alias->substr(1);
    return std::nullopt;
}

std::vector<std::string> HourlyMemoryModelInput::proofAliases(std::string_view eventAlias,
                                                              std::int64_t blockIndex) const {
    std::vector<std::string> aliases;
    if (const auto d = definitionAt(eventAlias, blockIndex)) {
        for (const auto k : definitionProofs_[static_cast<std::size_t>(*d)]) aliases.push_back("p" + std::to_string(k + 1));
    }
    return aliases;
}

std::optional<std::string> HourlyMemoryModelInput::blockAlias(std::string_view eventAlias,
                                                              std::int64_t blockIndex) const {
    if (const auto d = definitionAt(eventAlias, blockIndex)) return "b" + std::to_string(*d + 1);
    return std::nullopt;
}

LocalVazozerBlock HourlyMemoryModelInput::reconstructedBlock(std::string_view eventAlias,
                                                             std::int64_t blockIndex) const {
    const auto d = definitionAt(eventAlias, blockIndex);
    if (!d) reject("block");
    const auto& event = events_.at(std::string(eventAlias));
    const auto snapshot = snapshots_.find(*event.snapshotID);
    if (snapshot == snapshots_.end() || blockIndex >= static_cast<std::int64_t>(snapshot->second.blocks.size())) {
        reject("block");
    }
    const auto& definition = definitions_[static_cast<std::size_t>(*d)];
    const auto parts = textParts_.find(definition.textID);
    if (parts == textParts_.end()) reject("block");
    std::string text;
    for (const auto& part : parts->second) {
        text += part.kind == Part::Kind::fragment ? fragments_[static_cast<std::size_t>(part.fragment)] : part.literal;
    }
    return LocalVazozerBlock{.blockIDs = snapshot->second.blocks[static_cast<std::size_t>(blockIndex)].blockIDs,
                             .text = std::move(text),
                             .kind = definition.kind,
                             .role = definition.role,
                             .attribute = definition.attribute,
                             .visibility = definition.visibility,
                             .isFocused = definition.focused};
}

HourlyMemoryCitation HourlyMemoryModelInput::resolveAtBlockIndex(std::string_view eventAlias,
                                                                 std::optional<std::int64_t> blockIndex,
                                                                 const std::optional<std::string>& quote) const {
    const auto event = events_.find(std::string(eventAlias));
    if (event == events_.end()) reject("event");
    HourlyMemoryCitation citation{.eventID = event->second.id, .snapshotRecordID = event->second.snapshotRecordID};
    if (event->second.snapshotID) {
        if (auto snapshot = snapshots_.find(*event->second.snapshotID); snapshot != snapshots_.end()) {
            citation.snapshotKey = snapshot->second.key;
            citation.bodyVersion = snapshot->second.bodyVersion;
        }
    }
    if (!blockIndex) {
        if (quote) reject("text_required");
        return citation;
    }
    const auto block = reconstructedBlock(eventAlias, *blockIndex);
    if (!quote || quote->size() > maximumQuoteBytes) reject("block");
    if (!quote->empty()) {
        if (block.text.find(*quote) == std::string::npos) reject("quote_bytes");
    } else if (!block.text.empty() || block.kind != VazozerCore::TextKind::editing) {
        reject("empty_quote");
    }
    citation.blockIndex = blockIndex;
    citation.quote = quote;
    return citation;
}

HourlyMemoryCitation HourlyMemoryModelInput::resolveAtBlockAlias(std::string_view eventAlias,
                                                                 const std::optional<std::string>& blockAlias,
                                                                 const std::optional<std::string>& quote) const {
    const auto event = events_.find(std::string(eventAlias));
    if (event == events_.end()) reject("event");
    if (!blockAlias) return resolveAtBlockIndex(eventAlias, std::nullopt, quote);
    const std::string_view alias = *blockAlias;
    const auto n = alias.starts_with("b") ? HourlyMemoryVersionedModelInput::canonical(alias.substr(1), false) : std::nullopt;
    if (!n || !event->second.snapshotID) reject("block");
    const auto references = blockReferences_.find(*event->second.snapshotID);
    if (references == blockReferences_.end()) reject("block");
    for (std::size_t i = 0; i < references->second.size(); ++i) {
        if (references->second[i] + 1 == *n) return resolveAtBlockIndex(eventAlias, static_cast<std::int64_t>(i), quote);
    }
    reject("block");
}

HourlyMemoryCitation HourlyMemoryModelInput::resolve(std::string_view evidenceAlias) const {
    if (evidenceAlias.empty()) reject("evidence");
    const auto n = HourlyMemoryVersionedModelInput::canonical(evidenceAlias.substr(1), false);
    if (!n) reject("evidence");
    if (evidenceAlias[0] == 'p' && *n <= static_cast<std::int64_t>(proofs_.size())) {
        return proofs_[static_cast<std::size_t>(*n - 1)];
    }
    if (evidenceAlias[0] == 'o') {
        const std::string alias = "e" + std::to_string(*n);
        if (events_.contains(alias)) return resolveAtBlockIndex(alias, std::nullopt, std::nullopt);
    }
    reject("evidence");
}

HourlyMemoryReport HourlyMemoryModelInput::decodeResponse(std::string_view reply) const {
    if (reply.size() > maximumReplyBytes) reject("response_size");
    try {
        const Value top = Platform::JSON::parse(reply);
        if (!top.is_object() && !top.is_array()) reject("json_shape");
        requireReplyKeys(top, {"chronicle", "entityUpdates"});
        HourlyMemoryVersionedModelInput::rejectDuplicateKeys(reply);
        checkClaims(top.at("chronicle"));
        const auto& entities = top.at("entityUpdates");
        if (!entities.is_array()) reject("json_shape");
        for (const auto& entity : entities) {
            requireReplyKeys(entity, {"entity", "category", "claims"});
            checkClaims(entity.at("claims"));
        }

        const auto claim = [&](const Value& value) {
            const auto kind = parseHourlyMemoryClaimKind(stringAt(value, "kind"));
            if (!kind) reject("json_shape");
            HourlyMemoryClaim result{.id = stringAt(value, "id"), .kind = *kind, .text = stringAt(value, "text")};
            for (const auto& citation : value.at("citations")) {
                result.citations.push_back(resolve(citation.get_ref<const std::string&>()));
            }
            return result;
        };
        // Citations of this format quote their blocks: citation rules of schema 1.
        HourlyMemoryReport report{.schemaVersion = 1,
                                  .intervalStart = original_.hourStart,
                                  .intervalEnd = original_.hourEnd,
                                  .inputDigest = fingerprint_,
                                  .coverage = HourlyMemoryCoverage(original_)};
        // Every value is decoded before any alias is resolved, so a shape error wins.
        std::vector<const Value*> chronicle;
        for (const auto& value : top.at("chronicle")) {
            stringAt(value, "id");
            stringAt(value, "text");
            if (!parseHourlyMemoryClaimKind(stringAt(value, "kind"))) reject("json_shape");
            chronicle.push_back(&value);
        }
        for (const auto& entity : entities) {
            stringAt(entity, "entity");
            if (!parseHourlyMemoryEntityCategory(stringAt(entity, "category"))) reject("json_shape");
            for (const auto& value : entity.at("claims")) {
                stringAt(value, "id");
                stringAt(value, "text");
                if (!parseHourlyMemoryClaimKind(stringAt(value, "kind"))) reject("json_shape");
            }
        }
        for (const auto* value : chronicle) report.chronicle.push_back(claim(*value));
        for (const auto& entity : entities) {
            HourlyMemoryEntityUpdate update{.entity = stringAt(entity, "entity"),
                                            .category = *parseHourlyMemoryEntityCategory(stringAt(entity, "category")),
                                            .claims = {}};
            for (const auto& value : entity.at("claims")) update.claims.push_back(claim(value));
            report.entityUpdates.push_back(std::move(update));
        }
        HourlyMemoryReportValidator::validate(report, original_, fingerprint_);
        return report;
    } catch (const InvalidHourlyMemoryReport&) {
        throw;
    } catch (const std::exception&) {
        reject("json_shape");
    }
}

} // namespace UnderstandingEngine
