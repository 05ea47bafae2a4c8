#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

// One citable turn of a recorded meeting, as a question packet carries it. The meeting history
// fills it; the engine only copies and renders it.
struct VelnorMeetingSource {
    Platform::UUID sessionID;
    std::string revisionDigest;
    std::string title;
    Platform::Date startedAt;
    Platform::Date endedAt;
    std::string turnID;
    std::string track;
    std::string speaker;
    std::optional<std::string> speakerID;
    double startSeconds = 0;
    double endSeconds = 0;
    std::vector<std::string> warnings;

    bool operator==(const VelnorMeetingSource&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::VelnorMeetingSource> {
    static Value encode(const UnderstandingEngine::VelnorMeetingSource& value, const Encoder& encoder);
    static UnderstandingEngine::VelnorMeetingSource decode(const Node& node);
};
} // namespace Platform::JSON
