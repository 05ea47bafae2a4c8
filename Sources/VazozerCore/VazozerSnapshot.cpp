#include "VazozerCore/VazozerSnapshot.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

Value Coding<VazozerCore::VazozerSnapshot>::encode(const VazozerCore::VazozerSnapshot& value,
                                                   const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("startedAt", value.startedAt)
        .set("finishedAt", value.finishedAt)
        .set("source", value.source)
        .set("blocks", value.blocks)
        .set("diagnostics", value.diagnostics)
        .set("nodesVisited", value.nodesVisited)
        .set("isComplete", value.isComplete)
        .take();
}

VazozerCore::VazozerSnapshot Coding<VazozerCore::VazozerSnapshot>::decode(const Node& node) {
    return VazozerCore::VazozerSnapshot{
        .startedAt = node.required<Date>("startedAt"),
        .finishedAt = node.required<Date>("finishedAt"),
        .source = node.required<VazozerCore::VazozerSource>("source"),
        .blocks = node.required<std::vector<VazozerCore::TextBlock>>("blocks"),
        .diagnostics = node.required<std::vector<VazozerCore::VazozerDiagnostic>>("diagnostics"),
        .nodesVisited = node.required<std::int64_t>("nodesVisited"),
        .isComplete = node.required<bool>("isComplete"),
    };
}

} // namespace Platform::JSON
