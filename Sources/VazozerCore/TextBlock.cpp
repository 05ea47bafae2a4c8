#include "VazozerCore/TextBlock.hpp"

#include "Platform/JSON.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace VazozerCore {

bool TextBlock::operator==(const TextBlock& other) const {
    return CanonicalText::equal(id, other.id) && CanonicalText::equal(text, other.text) && kind == other.kind &&
           CanonicalText::equal(role, other.role) && CanonicalText::equal(attribute, other.attribute) &&
           CanonicalText::equal(parentPath, other.parentPath) && visibility == other.visibility &&
           isFocused == other.isFocused;
}

} // namespace VazozerCore

namespace Platform::JSON {

Value Coding<VazozerCore::TextBlock>::encode(const VazozerCore::TextBlock& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .setIfPresent("parentPath", value.parentPath)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .take();
}

VazozerCore::TextBlock Coding<VazozerCore::TextBlock>::decode(const Node& node) {
    return VazozerCore::TextBlock{
        .id = node.required<std::string>("id"),
        .text = node.required<std::string>("text"),
        .kind = node.required<VazozerCore::TextKind>("kind"),
        .role = node.required<std::string>("role"),
        .attribute = node.required<std::string>("attribute"),
        .parentPath = node.optional<std::string>("parentPath"),
        .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
        .isFocused = node.required<bool>("isFocused"),
    };
}

} // namespace Platform::JSON
