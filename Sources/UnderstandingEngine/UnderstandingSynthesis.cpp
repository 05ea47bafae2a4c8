#include "UnderstandingEngine/UnderstandingSynthesis.hpp"

#include "Platform/JSON.hpp"

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<UnderstandingSynthesis>::encode(const UnderstandingSynthesis& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("contextID", value.contextID)
        .set("episodes", value.episodes)
        .set("limitations", value.limitations)
        .take();
}

UnderstandingSynthesis Coding<UnderstandingSynthesis>::decode(const Node& node) {
    return UnderstandingSynthesis{node.required<std::int64_t>("schemaVersion"), node.required<UUID>("contextID"),
                                  node.required<std::vector<UnderstandingEpisode>>("episodes"),
                                  node.required<std::vector<UnderstandingClaim>>("limitations")};
}

} // namespace Platform::JSON
