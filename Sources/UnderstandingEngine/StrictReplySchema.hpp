#pragma once

// Pieces of the strict JSON schemas that model replies must follow.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSON.hpp"

namespace UnderstandingEngine::StrictReplySchema {

// {"type": "object", "properties": P, "required": sorted names of P, "additionalProperties": false}
inline Platform::JSON::Value objectSchema(Platform::JSON::Value properties) {
    using Platform::JSON::Value;
    std::vector<std::string> names;
    for (const auto& [name, schema] : properties.items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    Value required = Value::array();
    for (const auto& name : names) required.push_back(name);
    Value schema = Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

// {"type": T}
inline Platform::JSON::Value typed(std::string_view type) {
    return Platform::JSON::Value{{"type", std::string(type)}};
}

} // namespace UnderstandingEngine::StrictReplySchema
