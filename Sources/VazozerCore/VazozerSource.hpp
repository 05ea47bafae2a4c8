#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/JSONValue.hpp"

namespace VazozerCore {

// The observed window and its application.
struct VazozerSource {
    std::int32_t processID = 0;
    std::optional<std::string> bundleID;
    std::string appName;
    std::string windowID; // the reader's identity of the window; text, not a number
    std::optional<std::string> windowTitle;
    std::optional<std::string> documentURL;
    std::optional<std::string> documentTitle;

    // Texts compare by canonical equivalence.
    bool operator==(const VazozerSource& other) const;
};

} // namespace VazozerCore

namespace Platform::JSON {
template <>
struct Coding<VazozerCore::VazozerSource> {
    static Value encode(const VazozerCore::VazozerSource& value, const Encoder& encoder);
    static VazozerCore::VazozerSource decode(const Node& node);
};
} // namespace Platform::JSON
