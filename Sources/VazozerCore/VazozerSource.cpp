#include "VazozerCore/VazozerSource.hpp"

#include "Platform/JSON.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace VazozerCore {

bool VazozerSource::operator==(const VazozerSource& other) const {
    return processID == other.processID && CanonicalText::equal(bundleID, other.bundleID) &&
           CanonicalText::equal(appName, other.appName) && CanonicalText::equal(windowID, other.windowID) &&
           CanonicalText::equal(windowTitle, other.windowTitle) &&
           CanonicalText::equal(documentURL, other.documentURL) &&
           CanonicalText::equal(documentTitle, other.documentTitle);
}

} // namespace VazozerCore

namespace Platform::JSON {

Value Coding<VazozerCore::VazozerSource>::encode(const VazozerCore::VazozerSource& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("processID", value.processID)
        .setIfPresent("bundleID", value.bundleID)
        .set("appName", value.appName)
        .set("windowID", value.windowID)
        .setIfPresent("windowTitle", value.windowTitle)
        .setIfPresent("documentURL", value.documentURL)
        .setIfPresent("documentTitle", value.documentTitle)
        .take();
}

VazozerCore::VazozerSource Coding<VazozerCore::VazozerSource>::decode(const Node& node) {
    return VazozerCore::VazozerSource{
        .processID = node.required<std::int32_t>("processID"),
        .bundleID = node.optional<std::string>("bundleID"),
        .appName = node.required<std::string>("appName"),
        .windowID = node.required<std::string>("windowID"),
        .windowTitle = node.optional<std::string>("windowTitle"),
        .documentURL = node.optional<std::string>("documentURL"),
        .documentTitle = node.optional<std::string>("documentTitle"),
    };
}

} // namespace Platform::JSON
