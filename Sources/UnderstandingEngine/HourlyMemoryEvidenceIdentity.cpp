#include "UnderstandingEngine/HourlyMemoryEvidenceIdentity.hpp"

#include <set>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"

namespace UnderstandingEngine {

std::string HourlyMemoryEvidenceIdentity::context(const HourlyMemorySnapshot& snapshot,
                                                  const std::unordered_map<std::int64_t, std::string>& texts) {
    std::set<std::int64_t> positions;
    std::set<std::int64_t> auxiliaryTexts;
    const auto add = [&](const HourlyMemoryEvidenceLink& link) {
        positions.insert(link.blockIndices.begin(), link.blockIndices.end());
        if (link.auxiliary) auxiliaryTexts.insert(link.auxiliary->textID);
    };
    if (snapshot.focusedTerminal) add(snapshot.focusedTerminal->descriptor);
    for (const auto& region : snapshot.terminalRegions) {
        if (region.identity) {
            add(region.identity->descriptor);
            if (!snapshot.hasAmbiguousTerminalIdentity) continue;
        }
        for (const auto& row : region.rows) add(row);
        for (const auto& extra : region.supplementary) add(extra);
    }

    const Platform::JSON::Encoder encoder;
    Platform::JSON::Value blocks = Platform::JSON::Value::array();
    for (const auto position : positions) {
        if (position < 0 || position >= static_cast<std::int64_t>(snapshot.blocks.size())) {
            throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);
        }
        const auto& block = snapshot.blocks[static_cast<std::size_t>(position)];
        const auto text = texts.find(block.textID);
        if (text == texts.end()) throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);
        blocks.push_back(Platform::JSON::encode(LocalVazozerBlock{.blockIDs = block.blockIDs,
                                                                  .text = text->second,
                                                                  .kind = block.kind,
                                                                  .role = block.role,
                                                                  .attribute = block.attribute,
                                                                  .visibility = block.visibility,
                                                                  .isFocused = block.isFocused},
                                                encoder));
    }
    std::vector<HourlyMemoryText> terminalTexts;
    for (const auto id : auxiliaryTexts) {
        const auto text = texts.find(id);
        if (text == texts.end()) throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);
        terminalTexts.push_back({id, text->second});
    }

    auto object = Platform::JSON::ObjectBuilder(encoder)
                      .set("source", snapshot.source)
                      .setIfPresent("isComplete", snapshot.isComplete)
                      .setIfPresent("focusedTerminal", snapshot.focusedTerminal)
                      .set("hasAmbiguousTerminalIdentity", snapshot.hasAmbiguousTerminalIdentity)
                      .set("terminalRegions", snapshot.terminalRegions)
                      .setValue("terminalBlocks", std::move(blocks))
                      .set("terminalTexts", terminalTexts)
                      .take();
    return Platform::JSON::write(object, {.keys = Platform::JSON::KeyOrder::sorted,
                                          .slashes = Platform::JSON::Slashes::raw});
}

} // namespace UnderstandingEngine
