#include "UnderstandingEngine/HourlyMemoryInput.hpp"

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace {

// Where a snapshot was taken, regardless of window and document titles.
std::string placeOf(const VazozerCore::VazozerSource& source) {
    auto place = source;
    place.windowTitle.reset();
    place.documentTitle.reset();
    return Platform::JSON::encodeBytes(place, Platform::JSON::Encoder{},
                                       Platform::JSON::WriteOptions{.keys = Platform::JSON::KeyOrder::sorted,
                                                                    .slashes = Platform::JSON::Slashes::raw});
}

} // namespace

std::int64_t HourlyMemoryInput::Builder::textID(const std::string& text) {
    if (const auto found = textIDs_.find(text); found != textIDs_.end()) return found->second;
    const auto id = static_cast<std::int64_t>(texts_.size()) + 1;
    texts_.push_back(HourlyMemoryText{.id = id, .text = text});
    textIDs_.emplace(text, id);
    return id;
}

HourlyMemoryEvidenceLink HourlyMemoryInput::Builder::link(const LocalVazozerEvidenceLink& link) {
    HourlyMemoryEvidenceLink result{.blockIndices = link.blockIndices};
    if (link.auxiliary) {
        result.auxiliary = HourlyMemoryEvidenceLink::Auxiliary{.textID = textID(link.auxiliary->text),
                                                               .kind = link.auxiliary->kind,
                                                               .role = link.auxiliary->role,
                                                               .attribute = link.auxiliary->attribute};
    }
    return result;
}

HourlyMemoryTerminalIdentity HourlyMemoryInput::Builder::identity(const LocalVazozerTerminalIdentity& identity) {
    return HourlyMemoryTerminalIdentity{.number = identity.number, .descriptor = link(identity.descriptor)};
}

HourlyMemoryEvent HourlyMemoryInput::Builder::append(const HourlyMemoryIndexedEvent& event) {
    const auto& entry = event.entry;
    std::optional<std::int64_t> snapshotID;
    if (entry.snapshotKey) {
        const auto& key = *entry.snapshotKey;
        if (const auto found = snapshotIDs_.find(key); found != snapshotIDs_.end()) {
            snapshotID = found->second;
        } else if (event.content) {
            const auto& content = *event.content;
            HourlyMemorySnapshot snapshot{.id = static_cast<std::int64_t>(snapshots_.size()) + 1,
                                          .key = key,
                                          .bodyVersion = entry.bodyVersion,
                                          .source = content.source,
                                          .isComplete = content.isComplete,
                                          .hasAmbiguousTerminalIdentity = content.hasAmbiguousTerminalIdentity};
            for (const auto& block : content.blocks) {
                snapshot.blocks.push_back(HourlyMemoryBlock{.blockIDs = block.blockIDs,
                                                            .textID = textID(block.text),
                                                            .kind = block.kind,
                                                            .role = block.role,
                                                            .attribute = block.attribute,
                                                            .visibility = block.visibility,
                                                            .isFocused = block.isFocused});
            }
            if (content.focusedTerminal) snapshot.focusedTerminal = identity(*content.focusedTerminal);
            for (const auto& region : content.terminalRegions) {
                HourlyMemoryTerminalRegion converted{.id = region.id,
                                                     .supplementaryRepeatsRows = region.supplementaryRepeatsRows};
                if (region.identity) converted.identity = identity(*region.identity);
                for (const auto& row : region.rows) converted.rows.push_back(link(row));
                for (const auto& extra : region.supplementary) converted.supplementary.push_back(link(extra));
                snapshot.terminalRegions.push_back(std::move(converted));
            }
            snapshotID = snapshot.id;
            snapshotIDs_.emplace(key, snapshot.id);
            snapshots_.push_back(std::move(snapshot));
        }
    }

    HourlyMemoryEvent::Change change;
    const bool contentStatus = entry.status == VazozerCore::VazozerStatus::captured ||
                               entry.status == VazozerCore::VazozerStatus::unchanged;
    if (!snapshotID) {
        change = contentStatus ? HourlyMemoryEvent::Change::unresolved : HourlyMemoryEvent::Change::boundary;
    } else {
        const auto& key = *entry.snapshotKey;
        const auto place = placeOf(snapshots_[static_cast<std::size_t>(*snapshotID - 1)].source);
        const auto last = lastKeyAtPlace_.find(place);
        if (entry.status == VazozerCore::VazozerStatus::unchanged || keysMet_.contains(key) ||
            (event.firstSeen && *event.firstSeen < entry.timestamp.secondsSince1970)) {
            change = HourlyMemoryEvent::Change::revisitedSnapshot;
        } else if (last != lastKeyAtPlace_.end() && last->second != key) {
            change = HourlyMemoryEvent::Change::modifiedSnapshot;
        } else {
            change = HourlyMemoryEvent::Change::newSnapshot;
        }
        keysMet_.insert(key);
        lastKeyAtPlace_[place] = key;
    }
    return HourlyMemoryEvent{.id = entry.id,
                             .timestamp = entry.timestamp,
                             .status = entry.status,
                             .snapshotID = snapshotID,
                             .snapshotRecordID = entry.snapshotRecordID,
                             .snapshotTimestamp = entry.snapshotTimestamp,
                             .change = change,
                             .observedSeconds = event.observedSeconds,
                             .vuvoEventID = event.vuvoEventID};
}

} // namespace UnderstandingEngine
