#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"
#include "VazozerCore/VazozerSource.hpp"

namespace UnderstandingEngine {

// What one observation showed, flattened so that it reads without its context. Its compact,
// key-sorted JSON (solidus raw) is the snapshot payload of the capture index, and the SHA-256 of
// those bytes is the snapshot key. Texts compare under canonical equivalence.

struct LocalVazozerBlock {
    std::vector<std::string> blockIDs;
    std::string text;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;

    bool operator==(const LocalVazozerBlock& other) const;
};

struct LocalVazozerAuxiliaryEvidence {
    std::string text;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;

    bool operator==(const LocalVazozerAuxiliaryEvidence& other) const;
};

// Exactly one of the two is filled in every link the index writes: the positions of the blocks
// that carry the evidence (ascending), or the evidence itself when no block carries it.
struct LocalVazozerEvidenceLink {
    std::vector<std::int64_t> blockIndices;
    std::optional<LocalVazozerAuxiliaryEvidence> auxiliary;

    bool operator==(const LocalVazozerEvidenceLink& other) const = default;
};

struct LocalVazozerTerminalIdentity {
    std::string number;
    LocalVazozerEvidenceLink descriptor;

    bool operator==(const LocalVazozerTerminalIdentity& other) const;
};

struct LocalVazozerTerminalRegion {
    std::string id;
    std::optional<LocalVazozerTerminalIdentity> identity;
    std::vector<LocalVazozerEvidenceLink> rows;
    std::vector<LocalVazozerEvidenceLink> supplementary;
    bool supplementaryRepeatsRows = false;

    bool operator==(const LocalVazozerTerminalRegion& other) const;
};

struct LocalVazozerContent {
    VazozerCore::VazozerSource source;
    std::optional<bool> isComplete;
    std::vector<LocalVazozerBlock> blocks;
    std::optional<LocalVazozerTerminalIdentity> focusedTerminal;
    bool hasAmbiguousTerminalIdentity = false;
    std::vector<LocalVazozerTerminalRegion> terminalRegions;

    bool operator==(const LocalVazozerContent& other) const = default;
};

// The payload bytes of a content: compact, keys sorted at every level, "/" unescaped, absent
// optionals left out.
std::string encodeLocalVazozerPayload(const LocalVazozerContent& content);
// Throws Platform::JSON::DecodingError when the bytes are not such a content.
LocalVazozerContent decodeLocalVazozerPayload(std::string_view bytes);

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalVazozerBlock> {
    static Value encode(const UnderstandingEngine::LocalVazozerBlock& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerBlock decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerAuxiliaryEvidence> {
    static Value encode(const UnderstandingEngine::LocalVazozerAuxiliaryEvidence& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerAuxiliaryEvidence decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerEvidenceLink> {
    static Value encode(const UnderstandingEngine::LocalVazozerEvidenceLink& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerEvidenceLink decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerTerminalIdentity> {
    static Value encode(const UnderstandingEngine::LocalVazozerTerminalIdentity& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerTerminalIdentity decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerTerminalRegion> {
    static Value encode(const UnderstandingEngine::LocalVazozerTerminalRegion& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerTerminalRegion decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerContent> {
    static Value encode(const UnderstandingEngine::LocalVazozerContent& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerContent decode(const Node& node);
};
} // namespace Platform::JSON
