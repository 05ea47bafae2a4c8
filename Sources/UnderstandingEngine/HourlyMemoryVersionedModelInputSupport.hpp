#pragma once

// Helpers shared by the rendering and the reply decoding of the hour's model text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

namespace UnderstandingEngine::HourlyModelText {

// A JSON string as the text shows values ("null" when absent; "/" raw).
std::string jsonQuoted(const std::optional<std::string>& text);
// Each text cut into chunks of at most 2,048 bytes, preferring to end after a line feed and never
// inside a UTF-8 sequence; byte-equal chunks share one fragment, numbered by first appearance.
void factor(const std::vector<const HourlyMemoryText*>& texts,
            std::unordered_map<std::int64_t, std::vector<HourlyMemoryVersionedModelInput::Part>>& parts,
            std::vector<std::string>& fragments);
// "blocs=[b…]" for the blocks a link cites (numbered through `references`), then its auxiliary
// value written by `textOf`; absent when a block index is out of range.
template <typename TextOf>
std::optional<std::string> evidenceLinkText(const HourlyMemoryEvidenceLink& link,
                                            const std::vector<std::int64_t>& references, TextOf&& textOf) {
    std::string text = "blocs=[";
    for (std::size_t i = 0; i < link.blockIndices.size(); ++i) {
        const auto index = link.blockIndices[i];
        if (index < 0 || index >= static_cast<std::int64_t>(references.size())) return std::nullopt;
        if (i > 0) text += ',';
        text += 'b' + std::to_string(references[static_cast<std::size_t>(index)] + 1);
    }
    text += ']';
    if (link.auxiliary) {
        const auto& auxiliary = *link.auxiliary;
        text += " complément " + std::string(VazozerCore::toString(auxiliary.kind)) + " rôle=" +
                jsonQuoted(auxiliary.role) + " attribut=" + jsonQuoted(auxiliary.attribute) + " " +
                textOf(auxiliary.textID);
    }
    return text;
}
// Shortest round-trip digits in plain notation, always with a fractional part ("10.0").
std::string decimal(double value);
// The accessibility node a block comes from, from its block ids; absent when they disagree.
std::optional<std::string> nodeIdentity(const HourlyMemoryBlock& block);

// The changes that turn the block list `before` into `after`, from a shortest edit script, as
// runs "[start,end[ par [b…]" joined by " ; " (empty for equal lists). Throws
// HourlyMemoryInputError::invalidInput when the runs do not reproduce `after`.
std::string sparseSubstitutions(const std::vector<std::int64_t>& before, const std::vector<std::int64_t>& after);
// The form under which texts compared as Unicode text are kept: NFC (ASCII is its own form).
std::string unicodeKey(std::string_view text);
// A factored text joined back: literals as written, fragments from `fragments`.
std::string restore(const std::vector<HourlyMemoryVersionedModelInput::Part>& parts,
                    const std::vector<std::string>& fragments);

} // namespace UnderstandingEngine::HourlyModelText
