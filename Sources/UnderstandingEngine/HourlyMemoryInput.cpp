#include "UnderstandingEngine/HourlyMemoryInput.hpp"

#include <cmath>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

namespace UnderstandingEngine {

std::string_view toString(HourlyMemoryEvent::Change value) noexcept {
    using Change = HourlyMemoryEvent::Change;
    switch (value) {
    case Change::newSnapshot: return "newSnapshot";
    case Change::modifiedSnapshot: return "modifiedSnapshot";
    case Change::revisitedSnapshot: return "revisitedSnapshot";
    case Change::boundary: return "boundary";
    case Change::unresolved: return "unresolved";
    }
    return "";
}

std::optional<HourlyMemoryEvent::Change> parseHourlyMemoryEventChange(std::string_view text) noexcept {
    using Change = HourlyMemoryEvent::Change;
    for (auto value : {Change::newSnapshot, Change::modifiedSnapshot, Change::revisitedSnapshot, Change::boundary,
                       Change::unresolved}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

std::string_view toString(HourlyMemoryDiagnostic::Code value) noexcept {
    using Code = HourlyMemoryDiagnostic::Code;
    switch (value) {
    case Code::noEvents: return "noEvents";
    case Code::longGap: return "longGap";
    case Code::noFollowingObservation: return "noFollowingObservation";
    case Code::unresolvedSource: return "unresolvedSource";
    case Code::incompleteSnapshot: return "incompleteSnapshot";
    case Code::unknownSnapshotTime: return "unknownSnapshotTime";
    }
    return "";
}

std::optional<HourlyMemoryDiagnostic::Code> parseHourlyMemoryDiagnosticCode(std::string_view text) noexcept {
    using Code = HourlyMemoryDiagnostic::Code;
    for (auto value : {Code::noEvents, Code::longGap, Code::noFollowingObservation, Code::unresolvedSource,
                       Code::incompleteSnapshot, Code::unknownSnapshotTime}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

namespace {

using Error = HourlyMemoryInputError;

[[noreturn]] void invalidInput() { throw Error(Error::Case::invalidInput); }

const Platform::JSON::WriteOptions preparedWriteOptions{.keys = Platform::JSON::KeyOrder::sorted,
                                                        .slashes = Platform::JSON::Slashes::raw,
                                                        .layout = Platform::JSON::Layout::compact};

bool hasSnapshotStatus(VazozerCore::VazozerStatus status) {
    return status == VazozerCore::VazozerStatus::captured || status == VazozerCore::VazozerStatus::unchanged;
}

LocalVazozerEvidenceLink contentLink(const HourlyMemoryEvidenceLink& link, std::size_t blockCount,
                                     const std::unordered_map<std::int64_t, std::string>& values) {
    LocalVazozerEvidenceLink result;
    for (const auto index : link.blockIndices) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= blockCount) invalidInput();
        result.blockIndices.push_back(index);
    }
    if (link.auxiliary) {
        const auto text = values.find(link.auxiliary->textID);
        if (text == values.end()) invalidInput();
        result.auxiliary = LocalVazozerAuxiliaryEvidence{
            .text = text->second, .kind = link.auxiliary->kind, .role = link.auxiliary->role,
            .attribute = link.auxiliary->attribute};
    }
    return result;
}

LocalVazozerTerminalIdentity contentIdentity(const HourlyMemoryTerminalIdentity& identity, std::size_t blockCount,
                                             const std::unordered_map<std::int64_t, std::string>& values) {
    return LocalVazozerTerminalIdentity{.number = identity.number,
                                        .descriptor = contentLink(identity.descriptor, blockCount, values)};
}

} // namespace

std::unordered_map<std::int64_t, std::string> HourlyMemoryInput::textValues() const {
    std::unordered_map<std::int64_t, std::string> values;
    for (const auto& text : texts) {
        if (!values.emplace(text.id, text.text).second) invalidInput();
    }
    return values;
}

LocalVazozerContent HourlyMemoryInput::content(const HourlyMemorySnapshot& snapshot,
                                               const std::unordered_map<std::int64_t, std::string>& values) {
    LocalVazozerContent result;
    result.source = snapshot.source;
    result.isComplete = snapshot.isComplete;
    result.hasAmbiguousTerminalIdentity = snapshot.hasAmbiguousTerminalIdentity;
    const auto blockCount = snapshot.blocks.size();
    for (const auto& block : snapshot.blocks) {
        const auto text = values.find(block.textID);
        if (text == values.end()) invalidInput();
        result.blocks.push_back(LocalVazozerBlock{.blockIDs = block.blockIDs,
                                                  .text = text->second,
                                                  .kind = block.kind,
                                                  .role = block.role,
                                                  .attribute = block.attribute,
                                                  .visibility = block.visibility,
                                                  .isFocused = block.isFocused});
    }
    if (snapshot.focusedTerminal) result.focusedTerminal = contentIdentity(*snapshot.focusedTerminal, blockCount, values);
    for (const auto& region : snapshot.terminalRegions) {
        LocalVazozerTerminalRegion converted{.id = region.id, .supplementaryRepeatsRows = region.supplementaryRepeatsRows};
        if (region.identity) converted.identity = contentIdentity(*region.identity, blockCount, values);
        for (const auto& row : region.rows) converted.rows.push_back(contentLink(row, blockCount, values));
        for (const auto& extra : region.supplementary) {
            converted.supplementary.push_back(contentLink(extra, blockCount, values));
        }
        result.terminalRegions.push_back(std::move(converted));
    }
    return result;
}

void HourlyMemoryInput::validate() const {
    // Inputs built here never carry a correction context, so only the first version is valid.
    if (version != contractVersion) invalidInput();
    const double start = hourStart.secondsSince1970;
    if (!std::isfinite(start) || std::fmod(start, 3600.0) != 0) invalidInput();
    if (hourEnd.secondsSince1970 != start + 3600.0) invalidInput();

    std::unordered_set<std::int64_t> ids;
    for (const auto& text : texts) {
        if (text.id < 1 || !ids.insert(text.id).second) invalidInput();
    }
    ids.clear();
    for (const auto& snapshot : snapshots) {
        if (snapshot.id < 1 || !ids.insert(snapshot.id).second) invalidInput();
    }

    std::vector<const HourlyMemoryEvent*> all;
    if (carryIn) all.push_back(&*carryIn);
    for (const auto& event : events) all.push_back(&event);
    std::unordered_set<Platform::UUID> eventIDs;
    for (const auto* event : all) {
        if (!eventIDs.insert(event->id).second) invalidInput();
    }
    for (const auto& event : events) {
        if (!(event.timestamp.secondsSince1970 >= start && event.timestamp.secondsSince1970 < hourEnd.secondsSince1970)) {
            invalidInput();
        }
    }
    for (const auto* event : all) {
        const double seconds = event->observedSeconds;
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 60) invalidInput();
    }
    for (const auto& row : timeLedger) {
        if (row.hour != hourStart || !std::isfinite(row.seconds) || row.seconds < 0) invalidInput();
    }

    const auto values = textValues();
    std::unordered_map<std::int64_t, const HourlyMemorySnapshot*> snapshotsByID;
    for (const auto& snapshot : snapshots) {
        const auto payload = encodeLocalVazozerPayload(content(snapshot, values));
        if (Platform::sha256Hex(payload) != snapshot.key) invalidInput();
        snapshotsByID.emplace(snapshot.id, &snapshot);
    }

    auto known = eventIDs;
    if (followingEvent) known.insert(followingEvent->id);
    for (const auto* event : all) {
        if (event->snapshotID) {
            if (!snapshotsByID.contains(*event->snapshotID)) invalidInput();
            if (event->observedSeconds != 0 && (!event->vuvoEventID || !known.contains(*event->vuvoEventID))) {
                invalidInput();
            }
            if (!hasSnapshotStatus(event->status) || !event->snapshotRecordID) invalidInput();
            if (event->snapshotTimestamp && (!event->snapshotTimestamp->isFinite() ||
                                             event->snapshotTimestamp->secondsSince1970 > event->timestamp.secondsSince1970)) {
                invalidInput();
            }
        } else if (event->observedSeconds != 0 || event->snapshotRecordID || event->snapshotTimestamp) {
            invalidInput();
        }
    }
    if (carryIn && !(carryIn->timestamp.secondsSince1970 < start && carryIn->observedSeconds > 0)) invalidInput();
    if (followingEvent) {
        const double at = followingEvent->timestamp.secondsSince1970;
        if (!(at >= hourEnd.secondsSince1970 && at <= hourEnd.secondsSince1970 + 60)) invalidInput();
    }
    double observed = 0;
    for (const auto* event : all) observed += event->observedSeconds;
    double ledger = 0;
    for (const auto& row : timeLedger) ledger += row.seconds;
    if (!(std::fabs(observed - ledger) <= 0.000001)) invalidInput();
}

HourlyMemoryPreparedInput HourlyMemoryInput::prepare(std::int64_t maximumBytes) const {
    if (maximumBytes < 1 || maximumBytes > HourlyMemoryLimits::maximumArchiveBytes) {
        throw Error(Error::Case::invalidLimits);
    }
    validate();
    const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::secondsSince1970};
    std::string bytes = Platform::JSON::encodeBytes(*this, encoder, preparedWriteOptions);
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (length > maximumBytes) {
        throw Error::limitExceeded(Error::Resource::preparedBytes, maximumBytes, length);
    }
    HourlyMemoryMetrics metrics{.events = static_cast<std::int64_t>(events.size()),
                                .snapshots = static_cast<std::int64_t>(snapshots.size()),
                                .distinctTexts = static_cast<std::int64_t>(texts.size()),
                                .inputBytes = length};
    for (const auto& text : texts) metrics.textBytes += static_cast<std::int64_t>(text.text.size());
    for (const auto& row : timeLedger) metrics.observedSeconds += row.seconds;
    auto fingerprint = Platform::sha256Hex(bytes);
    return HourlyMemoryPreparedInput{.version = version,
                                     .input = std::move(bytes),
                                     .fingerprint = std::move(fingerprint),
                                     .metrics = metrics};
}

HourlyMemoryInput HourlyMemoryInput::decodePrepared(std::string_view bytes) {
    const Platform::JSON::Decoder decoder{.dates = Platform::JSON::DateStrategy::secondsSince1970};
    auto input = Platform::JSON::decodeBytes<HourlyMemoryInput>(bytes, decoder);
    input.validate();
    return input;
}

std::optional<LocalVazozerDetail> HourlyMemoryInput::detail(const Platform::UUID& eventID) const {
    const HourlyMemoryEvent* event = nullptr;
    if (carryIn && carryIn->id == eventID) event = &*carryIn;
    for (std::size_t i = 0; !event && i < events.size(); ++i) {
        if (events[i].id == eventID) event = &events[i];
    }
    if (!event) return std::nullopt;
    const HourlyMemorySnapshot* snapshot = nullptr;
    if (event->snapshotID) {
        for (const auto& candidate : snapshots) {
            if (candidate.id == *event->snapshotID) {
                snapshot = &candidate;
                break;
            }
        }
        if (!snapshot) invalidInput();
    }
    const auto values = textValues();
    LocalVazozerEntry entry{.id = event->id,
                            .timestamp = event->timestamp,
                            .status = event->status,
                            .snapshotRecordID = event->snapshotRecordID,
                            .snapshotTimestamp = event->snapshotTimestamp};
    if (!snapshot) return LocalVazozerDetail{.entry = std::move(entry)};
    auto rebuilt = content(*snapshot, values);
    entry.snapshotKey = snapshot->key;
    entry.app = snapshot->source.appName;
    entry.domain = localVazozerDomain(snapshot->source.documentURL);
    entry.title = snapshot->source.windowTitle;
    entry.bodyVersion = snapshot->bodyVersion;
    return LocalVazozerDetail{.entry = std::move(entry), .content = std::move(rebuilt)};
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

template <>
struct Coding<HourlyMemoryEvent::Change>
    : StringEnumCoding<HourlyMemoryEvent::Change, static_cast<std::string_view (*)(HourlyMemoryEvent::Change) noexcept>(
                                                      &UnderstandingEngine::toString),
                       &parseHourlyMemoryEventChange> {};
template <>
struct Coding<HourlyMemoryDiagnostic::Code>
    : StringEnumCoding<HourlyMemoryDiagnostic::Code,
                       static_cast<std::string_view (*)(HourlyMemoryDiagnostic::Code) noexcept>(
                           &UnderstandingEngine::toString),
                       &parseHourlyMemoryDiagnosticCode> {};

Value Coding<HourlyMemoryText>::encode(const HourlyMemoryText& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("id", value.id).set("text", value.text).take();
}
HourlyMemoryText Coding<HourlyMemoryText>::decode(const Node& node) {
    return {.id = node.required<std::int64_t>("id"), .text = node.required<std::string>("text")};
}

Value Coding<HourlyMemoryBlock>::encode(const HourlyMemoryBlock& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("blockIDs", value.blockIDs)
        .set("textID", value.textID)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .take();
}
HourlyMemoryBlock Coding<HourlyMemoryBlock>::decode(const Node& node) {
    return {.blockIDs = node.required<std::vector<std::string>>("blockIDs"),
            .textID = node.required<std::int64_t>("textID"),
            .kind = node.required<VazozerCore::TextKind>("kind"),
            .role = node.required<std::string>("role"),
            .attribute = node.required<std::string>("attribute"),
            .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
            .isFocused = node.required<bool>("isFocused")};
}

Value Coding<HourlyMemoryEvidenceLink::Auxiliary>::encode(const HourlyMemoryEvidenceLink::Auxiliary& value,
                                                          const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("textID", value.textID)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .take();
}
HourlyMemoryEvidenceLink::Auxiliary Coding<HourlyMemoryEvidenceLink::Auxiliary>::decode(const Node& node) {
    return {.textID = node.required<std::int64_t>("textID"),
            .kind = node.required<VazozerCore::TextKind>("kind"),
            .role = node.required<std::string>("role"),
            .attribute = node.required<std::string>("attribute")};
}

Value Coding<HourlyMemoryEvidenceLink>::encode(const HourlyMemoryEvidenceLink& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("blockIndices", value.blockIndices)
        .setIfPresent("auxiliary", value.auxiliary)
        .take();
}
HourlyMemoryEvidenceLink Coding<HourlyMemoryEvidenceLink>::decode(const Node& node) {
    return {.blockIndices = node.required<std::vector<std::int64_t>>("blockIndices"),
            .auxiliary = node.optional<HourlyMemoryEvidenceLink::Auxiliary>("auxiliary")};
}

Value Coding<HourlyMemoryTerminalIdentity>::encode(const HourlyMemoryTerminalIdentity& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("number", value.number).set("descriptor", value.descriptor).take();
}
HourlyMemoryTerminalIdentity Coding<HourlyMemoryTerminalIdentity>::decode(const Node& node) {
    return {.number = node.required<std::string>("number"),
            .descriptor = node.required<HourlyMemoryEvidenceLink>("descriptor")};
}

Value Coding<HourlyMemoryTerminalRegion>::encode(const HourlyMemoryTerminalRegion& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .setIfPresent("identity", value.identity)
        .set("rows", value.rows)
        .set("supplementary", value.supplementary)
        .set("supplementaryRepeatsRows", value.supplementaryRepeatsRows)
        .take();
}
HourlyMemoryTerminalRegion Coding<HourlyMemoryTerminalRegion>::decode(const Node& node) {
    return {.id = node.required<std::string>("id"),
            .identity = node.optional<HourlyMemoryTerminalIdentity>("identity"),
            .rows = node.required<std::vector<HourlyMemoryEvidenceLink>>("rows"),
            .supplementary = node.required<std::vector<HourlyMemoryEvidenceLink>>("supplementary"),
            .supplementaryRepeatsRows = node.required<bool>("supplementaryRepeatsRows")};
}

Value Coding<HourlyMemorySnapshot>::encode(const HourlyMemorySnapshot& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("key", value.key)
        .setIfPresent("bodyVersion", value.bodyVersion)
        .set("source", value.source)
        .setIfPresent("isComplete", value.isComplete)
        .set("blocks", value.blocks)
        .setIfPresent("focusedTerminal", value.focusedTerminal)
        .set("hasAmbiguousTerminalIdentity", value.hasAmbiguousTerminalIdentity)
        .set("terminalRegions", value.terminalRegions)
        .take();
}
HourlyMemorySnapshot Coding<HourlyMemorySnapshot>::decode(const Node& node) {
    return {.id = node.required<std::int64_t>("id"),
            .key = node.required<std::string>("key"),
            .bodyVersion = node.optional<std::string>("bodyVersion"),
            .source = node.required<VazozerCore::VazozerSource>("source"),
            .isComplete = node.optional<bool>("isComplete"),
            .blocks = node.required<std::vector<HourlyMemoryBlock>>("blocks"),
            .focusedTerminal = node.optional<HourlyMemoryTerminalIdentity>("focusedTerminal"),
            .hasAmbiguousTerminalIdentity = node.required<bool>("hasAmbiguousTerminalIdentity"),
            .terminalRegions = node.required<std::vector<HourlyMemoryTerminalRegion>>("terminalRegions")};
}

Value Coding<HourlyMemoryEvent>::encode(const HourlyMemoryEvent& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("timestamp", value.timestamp)
        .set("status", value.status)
        .setIfPresent("snapshotID", value.snapshotID)
        .setIfPresent("snapshotRecordID", value.snapshotRecordID)
        .setIfPresent("snapshotTimestamp", value.snapshotTimestamp)
        .set("change", value.change)
        .set("observedSeconds", value.observedSeconds)
        .setIfPresent("vuvoEventID", value.vuvoEventID)
        .take();
}
HourlyMemoryEvent Coding<HourlyMemoryEvent>::decode(const Node& node) {
    return {.id = node.required<UUID>("id"),
            .timestamp = node.required<Date>("timestamp"),
            .status = node.required<VazozerCore::VazozerStatus>("status"),
            .snapshotID = node.optional<std::int64_t>("snapshotID"),
            .snapshotRecordID = node.optional<UUID>("snapshotRecordID"),
            .snapshotTimestamp = node.optional<Date>("snapshotTimestamp"),
            .change = node.required<HourlyMemoryEvent::Change>("change"),
            .observedSeconds = node.required<double>("observedSeconds"),
            .vuvoEventID = node.optional<UUID>("vuvoEventID")};
}

Value Coding<HourlyMemoryBoundary>::encode(const HourlyMemoryBoundary& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("timestamp", value.timestamp)
        .set("status", value.status)
        .take();
}
HourlyMemoryBoundary Coding<HourlyMemoryBoundary>::decode(const Node& node) {
    return {.id = node.required<UUID>("id"),
            .timestamp = node.required<Date>("timestamp"),
            .status = node.required<VazozerCore::VazozerStatus>("status")};
}

Value Coding<HourlyMemoryDiagnostic>::encode(const HourlyMemoryDiagnostic& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("code", value.code).setIfPresent("eventID", value.eventID).take();
}
HourlyMemoryDiagnostic Coding<HourlyMemoryDiagnostic>::decode(const Node& node) {
    return {.code = node.required<HourlyMemoryDiagnostic::Code>("code"), .eventID = node.optional<UUID>("eventID")};
}

Value Coding<HourlyMemoryMetrics>::encode(const HourlyMemoryMetrics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("events", value.events)
        .set("snapshots", value.snapshots)
        .set("distinctTexts", value.distinctTexts)
        .set("textBytes", value.textBytes)
        .set("inputBytes", value.inputBytes)
        .set("observedSeconds", value.observedSeconds)
        .take();
}
HourlyMemoryMetrics Coding<HourlyMemoryMetrics>::decode(const Node& node) {
    return {.events = node.required<std::int64_t>("events"),
            .snapshots = node.required<std::int64_t>("snapshots"),
            .distinctTexts = node.required<std::int64_t>("distinctTexts"),
            .textBytes = node.required<std::int64_t>("textBytes"),
            .inputBytes = node.required<std::int64_t>("inputBytes"),
            .observedSeconds = node.required<double>("observedSeconds")};
}

Value Coding<HourlyMemoryPreparedInput>::encode(const HourlyMemoryPreparedInput& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("input", value.input)
        .set("fingerprint", value.fingerprint)
        .set("metrics", value.metrics)
        .take();
}
HourlyMemoryPreparedInput Coding<HourlyMemoryPreparedInput>::decode(const Node& node) {
    return {.version = node.required<std::string>("version"),
            .input = node.required<std::string>("input"),
            .fingerprint = node.required<std::string>("fingerprint"),
            .metrics = node.required<HourlyMemoryMetrics>("metrics")};
}

Value Coding<HourlyMemoryInput>::encode(const HourlyMemoryInput& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("hourStart", value.hourStart)
        .set("hourEnd", value.hourEnd)
        .set("texts", value.texts)
        .set("snapshots", value.snapshots)
        .set("events", value.events)
        .setIfPresent("carryIn", value.carryIn)
        .setIfPresent("followingEvent", value.followingEvent)
        .set("timeLedger", value.timeLedger)
        .set("diagnostics", value.diagnostics)
        .take();
}
HourlyMemoryInput Coding<HourlyMemoryInput>::decode(const Node& node) {
    return {.version = node.required<std::string>("version"),
            .hourStart = node.required<Date>("hourStart"),
            .hourEnd = node.required<Date>("hourEnd"),
            .texts = node.required<std::vector<HourlyMemoryText>>("texts"),
            .snapshots = node.required<std::vector<HourlyMemorySnapshot>>("snapshots"),
            .events = node.required<std::vector<HourlyMemoryEvent>>("events"),
            .carryIn = node.optional<HourlyMemoryEvent>("carryIn"),
            .followingEvent = node.optional<HourlyMemoryBoundary>("followingEvent"),
            .timeLedger = node.required<std::vector<LocalTimeEntry>>("timeLedger"),
            .diagnostics = node.required<std::vector<HourlyMemoryDiagnostic>>("diagnostics")};
}

} // namespace Platform::JSON
