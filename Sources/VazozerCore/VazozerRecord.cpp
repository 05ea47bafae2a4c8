#include "VazozerCore/VazozerRecord.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

Value Coding<VazozerCore::VazozerRecord>::encode(const VazozerCore::VazozerRecord& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("timestamp", value.timestamp)
        .set("status", value.status)
        .setIfPresent("snapshot", value.snapshot)
        .set("diagnostics", value.diagnostics)
        .setIfPresent("referenceID", value.referenceID)
        .take();
}

VazozerCore::VazozerRecord Coding<VazozerCore::VazozerRecord>::decode(const Node& node) {
    return VazozerCore::VazozerRecord{
        .id = node.required<UUID>("id"),
        .timestamp = node.required<Date>("timestamp"),
        .status = node.required<VazozerCore::VazozerStatus>("status"),
        .snapshot = node.optional<VazozerCore::VazozerSnapshot>("snapshot"),
        .diagnostics = node.required<std::vector<VazozerCore::VazozerDiagnostic>>("diagnostics"),
        .referenceID = node.optional<UUID>("referenceID"),
    };
}

} // namespace Platform::JSON
