// The strict reader of a report document: structure first (size, exact key sets at every level,
// no repeated key, the members only schema 3 may carry), then the ordinary typed reading. Whether
// the report fits an hour is the validator's business.

#include "UnderstandingEngine/HourlyMemoryReport.hpp"

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

#include <initializer_list>
#include <string_view>

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;

[[noreturn]] void reject(const char* code) { throw InvalidHourlyMemoryReport(code); }


bool isSchemaThree(const Value& top) {
    const auto found = top.find("schemaVersion");
    return found != top.end() && found->is_number() && *found == 3;
}

void claims(const Value* list, const Value& top) {
    if (!list || !list->is_array()) reject("json_shape");
    const bool schemaThree = isSchemaThree(top);
    for (const auto& claim : *list) {
        if (schemaThree && claim.is_object() && claim.contains("correctionIDs")) {
            requireReplyKeys(claim, {"id", "kind", "text", "citations", "correctionIDs"});
        } else {
            requireReplyKeys(claim, {"id", "kind", "text", "citations"});
        }
        const auto& kind = claim.at("kind");
        if (kind.is_string() && kind.get_ref<const std::string&>() == "humanAssertion" && !schemaThree) {
            reject("human_assertion");
        }
        const auto& citations = claim.at("citations");
        if (!citations.is_array()) reject("json_shape");
        for (const auto& citation : citations) {
            requireReplyKeys(citation, {"eventID", "snapshotRecordID", "snapshotKey", "bodyVersion", "blockIndex", "quote"});
        }
    }
}

const Value* member(const Value& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

HourlyMemoryReport HourlyMemoryReportValidator::decode(std::string_view bytes) {
    if (bytes.size() > maximumResponseBytes) reject("response_size");
    try {
        const Value top = Platform::JSON::parse(bytes);
        if (!top.is_object() && !top.is_array()) reject("json_shape");
        requireReplyKeys(top, {"schemaVersion", "intervalStart", "intervalEnd", "inputDigest", "coverage", "chronicle",
                     "entityUpdates"});
        HourlyMemoryVersionedModelInput::rejectDuplicateKeys(bytes);
        requireReplyKeys(top.at("coverage"), {"eventCount", "revisitCount", "observedSeconds"});
        claims(member(top, "chronicle"), top);
        const auto& updates = top.at("entityUpdates");
        if (!updates.is_array()) reject("json_shape");
        for (const auto& update : updates) {
            requireReplyKeys(update, {"entity", "category", "claims"});
            claims(member(update, "claims"), top);
        }
        return HourlyMemoryReport::decode(bytes);
    } catch (const InvalidHourlyMemoryReport&) {
        throw;
    } catch (const std::exception&) {
        reject("json_shape");
    }
}

} // namespace UnderstandingEngine
