#include "VazozerCore/VazozerDiagnostic.hpp"

#include "Platform/JSON.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace VazozerCore {

bool VazozerDiagnostic::operator==(const VazozerDiagnostic& other) const {
    return CanonicalText::equal(code, other.code) && CanonicalText::equal(message, other.message) &&
           count == other.count;
}

} // namespace VazozerCore

namespace Platform::JSON {

Value Coding<VazozerCore::VazozerDiagnostic>::encode(const VazozerCore::VazozerDiagnostic& value,
                                                     const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("code", value.code)
        .set("message", value.message)
        .setIfPresent("count", value.count)
        .take();
}

VazozerCore::VazozerDiagnostic Coding<VazozerCore::VazozerDiagnostic>::decode(const Node& node) {
    return VazozerCore::VazozerDiagnostic{
        .code = node.required<std::string>("code"),
        .message = node.required<std::string>("message"),
        .count = node.optional<std::int64_t>("count"),
    };
}

} // namespace Platform::JSON
