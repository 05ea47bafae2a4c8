#include "UnderstandingEngine/LocalVazozerContent.hpp"

#include "Platform/JSON.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace UnderstandingEngine {

namespace {

bool equalTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!VazozerCore::CanonicalText::equal(a[i], b[i])) return false;
    }
    return true;
}

} // namespace

bool LocalVazozerBlock::operator==(const LocalVazozerBlock& other) const {
    using VazozerCore::CanonicalText::equal;
    return equalTexts(blockIDs, other.blockIDs) && equal(text, other.text) && kind == other.kind &&
           equal(role, other.role) && equal(attribute, other.attribute) && visibility == other.visibility &&
           isFocused == other.isFocused;
}

bool LocalVazozerAuxiliaryEvidence::operator==(const LocalVazozerAuxiliaryEvidence& other) const {
    using VazozerCore::CanonicalText::equal;
    return equal(text, other.text) && kind == other.kind && equal(role, other.role) &&
           equal(attribute, other.attribute);
}

bool LocalVazozerTerminalIdentity::operator==(const LocalVazozerTerminalIdentity& other) const {
    return VazozerCore::CanonicalText::equal(number, other.number) && descriptor == other.descriptor;
}

bool LocalVazozerTerminalRegion::operator==(const LocalVazozerTerminalRegion& other) const {
    return VazozerCore::CanonicalText::equal(id, other.id) && identity == other.identity && rows == other.rows &&
           supplementary == other.supplementary && supplementaryRepeatsRows == other.supplementaryRepeatsRows;
}

std::string encodeLocalVazozerPayload(const LocalVazozerContent& content) {
    using namespace Platform::JSON;
    return encodeBytes(content, Encoder{},
                       WriteOptions{.keys = KeyOrder::sorted, .slashes = Slashes::raw, .layout = Layout::compact});
}

LocalVazozerContent decodeLocalVazozerPayload(std::string_view bytes) {
    return Platform::JSON::decodeBytes<LocalVazozerContent>(bytes);
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<LocalVazozerBlock>::encode(const LocalVazozerBlock& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("blockIDs", value.blockIDs)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .take();
}

LocalVazozerBlock Coding<LocalVazozerBlock>::decode(const Node& node) {
    return LocalVazozerBlock{
        .blockIDs = node.required<std::vector<std::string>>("blockIDs"),
        .text = node.required<std::string>("text"),
        .kind = node.required<VazozerCore::TextKind>("kind"),
        .role = node.required<std::string>("role"),
        .attribute = node.required<std::string>("attribute"),
        .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
        .isFocused = node.required<bool>("isFocused"),
    };
}

Value Coding<LocalVazozerAuxiliaryEvidence>::encode(const LocalVazozerAuxiliaryEvidence& value,
                                                    const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .take();
}

LocalVazozerAuxiliaryEvidence Coding<LocalVazozerAuxiliaryEvidence>::decode(const Node& node) {
    return LocalVazozerAuxiliaryEvidence{
        .text = node.required<std::string>("text"),
        .kind = node.required<VazozerCore::TextKind>("kind"),
        .role = node.required<std::string>("role"),
        .attribute = node.required<std::string>("attribute"),
    };
}

Value Coding<LocalVazozerEvidenceLink>::encode(const LocalVazozerEvidenceLink& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("blockIndices", value.blockIndices)
        .setIfPresent("auxiliary", value.auxiliary)
        .take();
}

LocalVazozerEvidenceLink Coding<LocalVazozerEvidenceLink>::decode(const Node& node) {
    return LocalVazozerEvidenceLink{
        .blockIndices = node.required<std::vector<std::int64_t>>("blockIndices"),
        .auxiliary = node.optional<LocalVazozerAuxiliaryEvidence>("auxiliary"),
    };
}

Value Coding<LocalVazozerTerminalIdentity>::encode(const LocalVazozerTerminalIdentity& value,
                                                   const Encoder& encoder) {
    return ObjectBuilder(encoder).set("number", value.number).set("descriptor", value.descriptor).take();
}

LocalVazozerTerminalIdentity Coding<LocalVazozerTerminalIdentity>::decode(const Node& node) {
    return LocalVazozerTerminalIdentity{
        .number = node.required<std::string>("number"),
        .descriptor = node.required<LocalVazozerEvidenceLink>("descriptor"),
    };
}

Value Coding<LocalVazozerTerminalRegion>::encode(const LocalVazozerTerminalRegion& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .setIfPresent("identity", value.identity)
        .set("rows", value.rows)
        .set("supplementary", value.supplementary)
        .set("supplementaryRepeatsRows", value.supplementaryRepeatsRows)
        .take();
}

LocalVazozerTerminalRegion Coding<LocalVazozerTerminalRegion>::decode(const Node& node) {
    return LocalVazozerTerminalRegion{
        .id = node.required<std::string>("id"),
        .identity = node.optional<LocalVazozerTerminalIdentity>("identity"),
        .rows = node.required<std::vector<LocalVazozerEvidenceLink>>("rows"),
        .supplementary = node.required<std::vector<LocalVazozerEvidenceLink>>("supplementary"),
        .supplementaryRepeatsRows = node.required<bool>("supplementaryRepeatsRows"),
    };
}

Value Coding<LocalVazozerContent>::encode(const LocalVazozerContent& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("source", value.source)
        .setIfPresent("isComplete", value.isComplete)
        .set("blocks", value.blocks)
        .setIfPresent("focusedTerminal", value.focusedTerminal)
        .set("hasAmbiguousTerminalIdentity", value.hasAmbiguousTerminalIdentity)
        .set("terminalRegions", value.terminalRegions)
        .take();
}

LocalVazozerContent Coding<LocalVazozerContent>::decode(const Node& node) {
    return LocalVazozerContent{
        .source = node.required<VazozerCore::VazozerSource>("source"),
        .isComplete = node.optional<bool>("isComplete"),
        .blocks = node.required<std::vector<LocalVazozerBlock>>("blocks"),
        .focusedTerminal = node.optional<LocalVazozerTerminalIdentity>("focusedTerminal"),
        .hasAmbiguousTerminalIdentity = node.required<bool>("hasAmbiguousTerminalIdentity"),
        .terminalRegions = node.required<std::vector<LocalVazozerTerminalRegion>>("terminalRegions"),
    };
}

} // namespace Platform::JSON
