#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"
#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;

// Compact, keys sorted, "/" escaped: the hashed form of a signature.
constexpr Platform::JSON::WriteOptions hashedForm{.keys = Platform::JSON::KeyOrder::sorted,
                                                  .slashes = Platform::JSON::Slashes::escaped};
constexpr std::size_t maximumLabels = 12;

Value texts(const std::vector<std::string>& values) {
    Value list = Value::array();
    for (const auto& value : values) list.push_back(value);
    return list;
}

bool related(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    return common >= 3 && common + 1 >= a.size() && common + 1 >= b.size();
}

std::vector<std::vector<std::string>> paths(const UnderstandingCore::ContextEvidenceReference& reference) {
    std::vector<std::vector<std::string>> result;
    for (const auto& blockID : reference.blockIDs) result.push_back(SourceCardPresentationContext::path(blockID));
    return result;
}

} // namespace

std::string ExtractionReuseSignatures::digest(std::string_view bytes) { return Platform::sha256Hex(bytes); }

std::string ExtractionReuseSignatures::textDigest(std::string_view text) {
    if (text.empty()) return {};
    return digest(text);
}

ExtractionReuseSignatures ExtractionReuseSignatures::compute(const SegmentedUnderstandingPlan& plan,
                                                             const UnderstandingCore::SessionContext& context,
                                                             std::string_view contractVersion) {
    const auto filtering = SensitiveEvidenceFilter::apply(context);
    const auto& filtered = filtering.context;
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> evidence;
    for (const auto& item : filtered.evidence) evidence.emplace(item.id, &item);
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations;
    for (const auto& observation : filtered.observations) observations.emplace(observation.id, &observation);

    ExtractionReuseSignatures result;
    result.contractVersion = std::string(contractVersion);
    for (const auto& segment : plan.normalized.segments) {
        std::optional<std::string> bundleID;
        if (segment.source && segment.source->bundleID) bundleID = segment.source->bundleID;
        std::vector<std::string> digests;
        std::vector<std::int64_t> bytes;
        std::vector<std::string> textDigests;
        std::int64_t total = 0;
        for (const auto& card : segment.cards) {
            bytes.push_back(static_cast<std::int64_t>(card.text.size()));
            total += bytes.back();
            textDigests.push_back(textDigest(card.text));
            std::vector<std::string> blockPath;
            if (!card.occurrences.empty() && !card.occurrences.front().reference.blockIDs.empty()) {
                blockPath = SourceCardPresentationContext::path(card.occurrences.front().reference.blockIDs.front());
            }
            std::vector<std::string> labels;
            const auto observation = observations.find(card.observationID);
            if (card.kind == VazozerCore::TextKind::editing && !card.occurrences.empty() &&
                observation != observations.end()) {
                const auto cardPaths = paths(card.occurrences.front().reference);
                for (const auto& reference : observation->second->evidence) {
                    const auto item = evidence.find(reference.evidenceID);
                    if (item == evidence.end() || item->second->kind != VazozerCore::TextKind::label ||
                        item->second->id == card.evidenceID) {
                        continue;
                    }
                    bool near = false;
                    for (const auto& path : paths(reference)) {
                        for (const auto& own : cardPaths) near = near || related(path, own);
                    }
                    if (near) labels.push_back(item->second->text);
                }
                std::sort(labels.begin(), labels.end()); // std::string compares as unsigned bytes
                if (labels.size() > maximumLabels) labels.resize(maximumLabels);
            }
            Value signature = Value::object();
            signature["attribute"] = card.attribute;
            signature["blockPath"] = texts(blockPath);
            if (bundleID) signature["bundleID"] = *bundleID;
            signature["change"] = std::string(toString(card.changeKind));
            signature["focused"] = card.isFocused;
            signature["kind"] = std::string(VazozerCore::toString(card.kind));
            signature["labels"] = texts(labels);
            signature["role"] = card.role;
            signature["text"] = Platform::base64Encode(card.text);
            signature["visibility"] = std::string(VazozerCore::toString(card.visibility));
            digests.push_back(digest(Platform::JSON::write(signature, hashedForm)));
        }
        Value segmentSignature = Value::object();
        if (bundleID) segmentSignature["bundleID"] = *bundleID;
        segmentSignature["cards"] = texts(digests);
        segmentSignature["contract"] = std::string(contractVersion);
        result.segmentKeys[segment.id] = digest(Platform::JSON::write(segmentSignature, hashedForm));
        result.cardDigests[segment.id] = std::move(digests);
        result.cardBytes[segment.id] = std::move(bytes);
        result.presentedBytes[segment.id] = total;
        result.textDigests[segment.id] = std::move(textDigests);
    }
    return result;
}

} // namespace UnderstandingEngine

namespace UnderstandingEngine {

std::string_view toString(ExtractionReuseDecision decision) noexcept {
    switch (decision) {
    case ExtractionReuseDecision::reusable: return "reusable";
    case ExtractionReuseDecision::newContent: return "new";
    case ExtractionReuseDecision::reevaluate: return "reevaluate";
    case ExtractionReuseDecision::empty: return "empty";
    }
    return {};
}

namespace {

bool avoidable(const PreparedExtractionBatch& batch, const std::set<std::string>& reusable,
               const std::set<std::string>& empty) {
    bool anyReusable = false;
    for (const auto& id : batch.segmentIDs) {
        if (reusable.contains(id)) anyReusable = true;
        else if (!empty.contains(id)) return false;
    }
    return anyReusable;
}

} // namespace

ExtractionReuseClassification ExtractionReuseClassification::classify(
    const SegmentedUnderstandingPlan& plan, const UnderstandingCore::SessionContext& context,
    std::string_view contractVersion, const std::map<std::string, ExtractionReuseEntry>& entries,
    const std::map<std::string, std::set<std::string>>& cardIndex) {
    const auto signatures = ExtractionReuseSignatures::compute(plan, context, contractVersion);
    ExtractionReuseClassification result;
    result.contractVersion = std::string(contractVersion);
    for (std::size_t position = 0; position < plan.normalized.segments.size(); ++position) {
        const auto& id = plan.normalized.segments[position].id;
        ExtractionReuseSegmentDecision decision;
        decision.segmentID = "s" + std::to_string(position + 1);
        const auto key = signatures.segmentKeys.find(id);
        const auto digests = signatures.cardDigests.find(id);
        const auto bytes = signatures.cardBytes.find(id);
        const auto presented = signatures.presentedBytes.find(id);
        const std::vector<std::string> none;
        const std::vector<std::int64_t> noBytes;
        const auto& cards = digests == signatures.cardDigests.end() ? none : digests->second;
        const auto& cardBytes = bytes == signatures.cardBytes.end() ? noBytes : bytes->second;
        const std::int64_t presentedBytes = presented == signatures.presentedBytes.end() ? 0 : presented->second;
        if (cards.empty()) {
            decision.decision = ExtractionReuseDecision::empty;
            result.segments.push_back(std::move(decision));
            continue;
        }
        decision.cards = static_cast<std::int64_t>(cards.size());
        decision.presentedBytes = presentedBytes;
        const auto entry = key == signatures.segmentKeys.end() ? entries.end() : entries.find(key->second);
        if (entry != entries.end() && entry->second.contractVersion == contractVersion) {
            decision.decision = ExtractionReuseDecision::reusable;
            decision.entry = entry->second;
            decision.knownCards = decision.cards;
            decision.knownBytes = presentedBytes;
        } else {
            for (std::size_t card = 0; card < cards.size(); ++card) {
                const auto known = cardIndex.find(cards[card]);
                if (known == cardIndex.end() || known->second.empty()) continue;
                decision.knownCards += 1;
                if (card < cardBytes.size()) decision.knownBytes += cardBytes[card];
            }
            decision.decision =
                decision.knownCards == 0 ? ExtractionReuseDecision::newContent : ExtractionReuseDecision::reevaluate;
        }
        result.segments.push_back(std::move(decision));
    }
    result.batchesTotal = static_cast<std::int64_t>(plan.batches.size());
    result.batchesAvoided = static_cast<std::int64_t>(result.avoidableBatchIndexes(plan).size());
    return result;
}

std::set<std::int64_t> ExtractionReuseClassification::avoidableBatchIndexes(const SegmentedUnderstandingPlan& plan) const {
    std::set<std::string> reusable;
    std::set<std::string> empty;
    for (const auto& segment : segments) {
        if (segment.decision == ExtractionReuseDecision::reusable) reusable.insert(segment.segmentID);
        if (segment.decision == ExtractionReuseDecision::empty) empty.insert(segment.segmentID);
    }
    std::set<std::int64_t> result;
    for (std::size_t index = 0; index < plan.batches.size(); ++index) {
        if (avoidable(plan.batches[index], reusable, empty)) result.insert(static_cast<std::int64_t>(index));
    }
    return result;
}

std::vector<SegmentAssessment> ExtractionReuseClassification::reusedAssessments() const {
    std::vector<SegmentAssessment> result;
    for (const auto& segment : segments) {
        if (segment.decision != ExtractionReuseDecision::reusable || !segment.entry) continue;
        const auto& entry = *segment.entry;
        const bool relevant = entry.assessment ? entry.assessment->hasRelevantContent : !entry.facts.empty();
        const std::string summary =
            entry.assessment && !entry.assessment->summary.empty() ? entry.assessment->summary : "no summary kept";
        result.push_back(SegmentAssessment{
            segment.segmentID, relevant,
            "Unchanged content, already extracted in an earlier session, not re-extracted: " + summary});
    }
    return result;
}

std::vector<GroundedFact> ExtractionReuseClassification::reusedFacts() const {
    std::vector<GroundedFact> result;
    for (const auto& segment : segments) {
        if (segment.entry) result.insert(result.end(), segment.entry->facts.begin(), segment.entry->facts.end());
    }
    return result;
}

std::int64_t ExtractionReuseClassification::count(ExtractionReuseDecision decision) const {
    return static_cast<std::int64_t>(std::count_if(segments.begin(), segments.end(),
                                                   [decision](const auto& s) { return s.decision == decision; }));
}

namespace {

template <class Take>
std::int64_t sum(const std::vector<ExtractionReuseSegmentDecision>& segments, bool reusable, bool others, Take take) {
    std::int64_t total = 0;
    for (const auto& segment : segments) {
        const bool isReusable = segment.decision == ExtractionReuseDecision::reusable;
        if ((isReusable && reusable) || (!isReusable && others)) total += take(segment);
    }
    return total;
}

} // namespace

std::int64_t ExtractionReuseClassification::presentedBytes() const {
    return sum(segments, true, true, [](const auto& s) { return s.presentedBytes; });
}
std::int64_t ExtractionReuseClassification::reusableBytes() const {
    return sum(segments, true, false, [](const auto& s) { return s.presentedBytes; });
}
std::int64_t ExtractionReuseClassification::reusableCards() const {
    return sum(segments, true, false, [](const auto& s) { return s.cards; });
}
std::int64_t ExtractionReuseClassification::knownCards() const {
    return sum(segments, false, true, [](const auto& s) { return s.knownCards; });
}
std::int64_t ExtractionReuseClassification::knownBytes() const {
    return sum(segments, false, true, [](const auto& s) { return s.knownBytes; });
}
std::int64_t ExtractionReuseClassification::newCards() const {
    return sum(segments, false, true, [](const auto& s) { return s.cards - s.knownCards; });
}

} // namespace UnderstandingEngine

namespace UnderstandingEngine {

namespace JSON = Platform::JSON;
using ReuseCase = ExtractionReuseError::Case;
using KeyIndex = std::map<std::string, std::set<std::string>>;

ExtractionReuseError::ExtractionReuseError(Case kind)
    : Platform::Error("The operation couldn't be completed. (" + std::string(domain) + " error " +
                      std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

std::string ExtractionReuseError::typeName() const { return std::string(domain); }

struct ExtractionReuseRegistry::State {
    std::int64_t schemaVersion = 1;
    Platform::UUID storeID;
    std::uint64_t generation = 0;
    std::map<std::string, ExtractionReuseEntry> entries;
    KeyIndex cardIndex;
    std::set<std::string> tombstones;
    std::set<Platform::UUID> invalidatedAnalyses;
    std::map<Platform::UUID, std::string> contextDigests;
    std::map<Platform::UUID, Platform::UUID> analyses;
    std::optional<KeyIndex> textIndex;

    static State fresh() {
        State state;
        state.storeID = Platform::UUID::random();
        return state;
    }
};

namespace {

[[noreturn]] void fail(ReuseCase kind) { throw ExtractionReuseError(kind); }

// Compact, keys sorted at every level, "/" as is.
constexpr JSON::WriteOptions registryForm{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw};

KeyIndex cardIndexOf(const std::map<std::string, ExtractionReuseEntry>& entries) {
    KeyIndex index;
    for (const auto& [key, entry] : entries) {
        for (const auto& digest : entry.cardDigests) index[digest].insert(entry.key);
    }
    return index;
}

KeyIndex textIndexOf(const std::map<std::string, ExtractionReuseEntry>& entries) {
    KeyIndex index;
    for (const auto& [key, entry] : entries) {
        if (!entry.textDigests) continue;
        for (const auto& digest : *entry.textDigests) {
            if (!digest.empty()) index[digest].insert(entry.key);
        }
    }
    return index;
}

void reindex(ExtractionReuseRegistry::State& state) {
    state.cardIndex = cardIndexOf(state.entries);
    state.textIndex = textIndexOf(state.entries);
}

void validate(const ExtractionReuseRegistry::State& state) {
    if (state.schemaVersion != 1) fail(ReuseCase::unsupportedArchiveVersion);
    for (const auto& [key, entry] : state.entries) {
        if (key != entry.key || state.invalidatedAnalyses.contains(entry.origin.analysisID)) {
            fail(ReuseCase::invalidArchive);
        }
        for (const auto& source : entry.sourceKeys) {
            if (state.tombstones.contains(source)) fail(ReuseCase::invalidArchive);
        }
        const auto analysis = state.analyses.find(entry.origin.analysisID);
        if (analysis == state.analyses.end() || analysis->second != entry.origin.contextID) {
            fail(ReuseCase::invalidArchive);
        }
    }
    if (state.cardIndex != cardIndexOf(state.entries)) fail(ReuseCase::invalidArchive);
}

JSON::Value textArray(const std::set<std::string>& values) {
    JSON::Value array = JSON::Value::array();
    for (const auto& value : values) array.push_back(value);
    return array;
}

JSON::Value indexObject(const KeyIndex& index) {
    JSON::Value object = JSON::Value::object();
    for (const auto& [digest, keys] : index) object[digest] = textArray(keys);
    return object;
}

KeyIndex readIndex(const JSON::Node& node) {
    KeyIndex index;
    for (const auto& [digest, keys] : node.members()) {
        const auto list = keys.as<std::vector<std::string>>();
        index[digest] = std::set<std::string>(list.begin(), list.end());
    }
    return index;
}

// UUID-keyed maps are written as one array alternating key and value.
template <class Value, class Write>
JSON::Value alternating(const std::map<Platform::UUID, Value>& map, Write write) {
    JSON::Value array = JSON::Value::array();
    for (const auto& [key, value] : map) {
        array.push_back(key.uuidString());
        array.push_back(write(value));
    }
    return array;
}

template <class Value>
std::map<Platform::UUID, Value> readAlternating(const JSON::Node& node) {
    const auto elements = node.elements();
    if (elements.size() % 2 != 0) node.fail(JSON::DecodingError::Case::dataCorrupted, "odd number of map elements");
    std::map<Platform::UUID, Value> map;
    for (std::size_t index = 0; index < elements.size(); index += 2) {
        map.insert_or_assign(elements[index].as<Platform::UUID>(), elements[index + 1].as<Value>());
    }
    return map;
}

JSON::Value encodeEntry(const ExtractionReuseEntry& entry, const JSON::Encoder& encoder) {
    JSON::ObjectBuilder builder(encoder);
    builder.set("key", entry.key)
        .set("contractVersion", entry.contractVersion)
        .setValue("origin", JSON::ObjectBuilder(encoder)
                                .set("contextID", entry.origin.contextID)
                                .set("analysisID", entry.origin.analysisID)
                                .set("segmentID", entry.origin.segmentID)
                                .take())
        .set("observationIDs", entry.observationIDs)
        .set("cardDigests", entry.cardDigests)
        .set("presentedBytes", entry.presentedBytes)
        .set("facts", entry.facts)
        .setIfPresent("assessment", entry.assessment)
        .set("recordedAt", entry.recordedAt)
        .setValue("sourceKeys", textArray(entry.sourceKeys))
        .setIfPresent("textDigests", entry.textDigests);
    return builder.take();
}

ExtractionReuseEntry decodeEntry(const JSON::Node& node) {
    ExtractionReuseEntry entry;
    entry.key = node.required<std::string>("key");
    entry.contractVersion = node.required<std::string>("contractVersion");
    const auto origin = node.member("origin");
    entry.origin = ExtractionReuseOrigin{origin.required<Platform::UUID>("contextID"),
                                         origin.required<Platform::UUID>("analysisID"),
                                         origin.required<std::string>("segmentID")};
    entry.observationIDs = node.required<std::vector<Platform::UUID>>("observationIDs");
    entry.cardDigests = node.required<std::vector<std::string>>("cardDigests");
    entry.presentedBytes = node.required<std::int64_t>("presentedBytes");
    entry.facts = node.required<std::vector<GroundedFact>>("facts");
    entry.assessment = node.optional<SegmentAssessment>("assessment");
    entry.recordedAt = node.required<Platform::Date>("recordedAt");
    const auto sourceKeys = node.required<std::vector<std::string>>("sourceKeys");
    entry.sourceKeys = std::set<std::string>(sourceKeys.begin(), sourceKeys.end());
    entry.textDigests = node.optional<std::vector<std::string>>("textDigests");
    return entry;
}

std::string encodeState(const ExtractionReuseRegistry::State& state) {
    const JSON::Encoder encoder;
    JSON::Value entries = JSON::Value::object();
    for (const auto& [key, entry] : state.entries) entries[key] = encodeEntry(entry, encoder);
    JSON::Value invalidated = JSON::Value::array();
    for (const auto& id : state.invalidatedAnalyses) invalidated.push_back(id.uuidString());
    JSON::ObjectBuilder builder(encoder);
    builder.set("schemaVersion", state.schemaVersion)
        .set("storeID", state.storeID)
        .set("generation", state.generation)
        .setValue("entries", std::move(entries))
        .setValue("cardIndex", indexObject(state.cardIndex))
        .setValue("tombstones", textArray(state.tombstones))
        .setValue("invalidatedAnalyses", std::move(invalidated))
        .setValue("contextDigests", alternating(state.contextDigests, [](const std::string& digest) {
                      return JSON::Value(digest);
                  }))
        .setValue("analyses", alternating(state.analyses, [](const Platform::UUID& id) {
                      return JSON::Value(id.uuidString());
                  }));
    if (state.textIndex) builder.setValue("textIndex", indexObject(*state.textIndex));
    return JSON::write(builder.take(), registryForm);
}

ExtractionReuseRegistry::State decodeState(std::string_view bytes) {
    const auto value = JSON::parse(bytes);
    const JSON::Decoder decoder;
    const JSON::Node node(value, decoder);
    ExtractionReuseRegistry::State state;
    state.schemaVersion = node.required<std::int64_t>("schemaVersion");
    state.storeID = node.required<Platform::UUID>("storeID");
    state.generation = node.required<std::uint64_t>("generation");
    for (const auto& [key, entry] : node.member("entries").members()) state.entries.emplace(key, decodeEntry(entry));
    state.cardIndex = readIndex(node.member("cardIndex"));
    const auto tombstones = node.required<std::vector<std::string>>("tombstones");
    state.tombstones = std::set<std::string>(tombstones.begin(), tombstones.end());
    const auto invalidated = node.required<std::vector<Platform::UUID>>("invalidatedAnalyses");
    state.invalidatedAnalyses = std::set<Platform::UUID>(invalidated.begin(), invalidated.end());
    state.contextDigests = readAlternating<std::string>(node.member("contextDigests"));
    state.analyses = readAlternating<Platform::UUID>(node.member("analyses"));
    if (node.has("textIndex")) state.textIndex = readIndex(node.member("textIndex"));
    return state;
}

// {"payload":…,"schemaVersion":1,"sha256":…}: base64 and hexadecimal text need no escaping.
std::string envelope(const std::string& payload) {
    return "{\"payload\":\"" + Platform::base64Encode(payload) + "\",\"schemaVersion\":1,\"sha256\":\"" +
           Platform::sha256Hex(payload) + "\"}";
}

} // namespace

ExtractionReuseRegistry::ExtractionReuseRegistry() : state_(std::make_unique<State>(State::fresh())) {}

ExtractionReuseRegistry::ExtractionReuseRegistry(const std::filesystem::path& directory) {
    auto archive = std::make_unique<MemoryArchiveFile>(directory);
    const auto bytes = archive->read();
    State state = State::fresh();
    if (bytes) {
        try {
            const auto value = JSON::parse(*bytes);
            const JSON::Decoder decoder;
            const JSON::Node node(value, decoder);
            if (node.required<std::int64_t>("schemaVersion") != 1) fail(ReuseCase::unsupportedArchiveVersion);
            const auto payload = Platform::base64Decode(node.required<std::string>("payload"));
            if (!payload || Platform::sha256Hex(*payload) != node.required<std::string>("sha256")) {
                fail(ReuseCase::invalidArchive);
            }
            state = decodeState(*payload);
            validate(state);
        } catch (const ExtractionReuseError&) {
            throw;
        } catch (const std::exception&) {
            fail(ReuseCase::invalidArchive);
        }
    }
    state_ = std::make_unique<State>(std::move(state));
    archive_ = std::move(archive);
}

ExtractionReuseRegistry::~ExtractionReuseRegistry() = default;

void ExtractionReuseRegistry::requireAvailable() const {
    if (unavailable_) fail(ReuseCase::storeUnavailable);
}

void ExtractionReuseRegistry::commit(State next) {
    if (next.generation == std::numeric_limits<std::uint64_t>::max()) fail(ReuseCase::storeUnavailable);
    next.generation += 1;
    validate(next);
    if (archive_) {
        try {
            archive_->write(envelope(encodeState(next)));
        } catch (...) {
            unavailable_ = true;
            throw;
        }
    }
    *state_ = std::move(next);
}

std::int64_t ExtractionReuseRegistry::entryCount() {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(state_->entries.size());
}

std::int64_t ExtractionReuseRegistry::tombstoneCount() {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(state_->tombstones.size());
}

ExtractionReuseRecordResult ExtractionReuseRegistry::record(const SegmentedUnderstandingPlan& plan,
                                                            const UnderstandingCore::SessionContext& context,
                                                            const SegmentedAnalysisAudit& audit,
                                                            const Platform::UUID& analysisID,
                                                            std::string_view contractVersion,
                                                            Platform::Date recordedAt) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    if (audit.rejection || audit.phase != "accepted") fail(ReuseCase::rejectedRun);
    if (state_->invalidatedAnalyses.contains(analysisID)) fail(ReuseCase::invalidatedAnalysis);
    const auto contextDigest = LocalMemoryStore::contextDigest(context);
    if (const auto known = state_->contextDigests.find(context.id);
        known != state_->contextDigests.end() && known->second != contextDigest) {
        fail(ReuseCase::changedContext);
    }
    if (const auto known = state_->analyses.find(analysisID);
        known != state_->analyses.end() && known->second != context.id) {
        fail(ReuseCase::changedAnalysisContext);
    }
    const auto signatures = ExtractionReuseSignatures::compute(plan, context, contractVersion);

    State next = *state_;
    next.contextDigests[context.id] = contextDigest;
    next.analyses[analysisID] = context.id;
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations;
    for (const auto& observation : context.observations) observations.try_emplace(observation.id, &observation);
    const auto contextKey = LocalMemoryStore::sourceKey(MemorySourceID::context(context.id));

    ExtractionReuseRecordResult result;
    for (std::size_t position = 0; position < plan.normalized.segments.size(); ++position) {
        const auto& segment = plan.normalized.segments[position];
        const std::string label = "s" + std::to_string(position + 1);
        if (segment.cards.empty()) {
            result.skippedEmpty += 1;
            continue;
        }
        const auto segmentKey = signatures.segmentKeys.find(segment.id);
        const std::string key = segmentKey == signatures.segmentKeys.end() ? std::string() : segmentKey->second;

        std::set<std::string> sourceKeys{contextKey};
        for (const auto& observationID : segment.observationIDs) {
            sourceKeys.insert(LocalMemoryStore::sourceKey(MemorySourceID::observation(context.id, observationID)));
            sourceKeys.insert(LocalMemoryStore::sourceKey(MemorySourceID::vazozer(observationID)));
            const auto observation = observations.find(observationID);
            if (observation != observations.end() && observation->second->snapshotRecordID) {
                sourceKeys.insert(
                    LocalMemoryStore::sourceKey(MemorySourceID::vazozer(*observation->second->snapshotRecordID)));
            }
        }
        for (const auto& card : segment.cards) {
            for (const auto& occurrence : card.occurrences) {
                sourceKeys.insert(
                    LocalMemoryStore::sourceKey(MemorySourceID::evidence({context.id, occurrence.evidenceID})));
            }
        }
        if (std::any_of(sourceKeys.begin(), sourceKeys.end(),
                        [&](const std::string& source) { return next.tombstones.contains(source); })) {
            result.refused += 1;
            continue;
        }
        if (next.entries.contains(key)) {
            result.alreadyRecorded += 1;
            continue;
        }

        ExtractionReuseEntry entry;
        entry.key = key;
        entry.contractVersion = std::string(contractVersion);
        entry.origin = ExtractionReuseOrigin{context.id, analysisID, label};
        entry.observationIDs = segment.observationIDs;
        if (const auto digests = signatures.cardDigests.find(segment.id); digests != signatures.cardDigests.end()) {
            entry.cardDigests = digests->second;
        }
        if (const auto bytes = signatures.presentedBytes.find(segment.id); bytes != signatures.presentedBytes.end()) {
            entry.presentedBytes = bytes->second;
        }
        for (const auto& fact : audit.groundedFacts) {
            if (fact.segmentID == label) entry.facts.push_back(fact);
        }
        for (const auto& assessment : audit.assessments) {
            if (assessment.segmentID == label) {
                entry.assessment = assessment;
                break;
            }
        }
        entry.recordedAt = recordedAt;
        entry.sourceKeys = std::move(sourceKeys);
        entry.textDigests.emplace();
        if (const auto texts = signatures.textDigests.find(segment.id); texts != signatures.textDigests.end()) {
            for (const auto& digest : texts->second) {
                if (!digest.empty()) entry.textDigests->push_back(digest);
            }
        }
        for (const auto& digest : entry.cardDigests) next.cardIndex[digest].insert(key);
        next.entries.emplace(key, std::move(entry));
        result.recorded += 1;
    }
    next.textIndex = textIndexOf(next.entries);
    commit(std::move(next));
    return result;
}

ExtractionReuseClassification ExtractionReuseRegistry::classify(const SegmentedUnderstandingPlan& plan,
                                                                const UnderstandingCore::SessionContext& context,
                                                                std::string_view contractVersion) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    return ExtractionReuseClassification::classify(plan, context, contractVersion, state_->entries,
                                                   state_->cardIndex);
}

void ExtractionReuseRegistry::invalidate(const Platform::UUID& analysisID) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    State next = *state_;
    next.invalidatedAnalyses.insert(analysisID);
    std::erase_if(next.entries, [&](const auto& item) { return item.second.origin.analysisID == analysisID; });
    reindex(next);
    commit(std::move(next));
}

std::int64_t ExtractionReuseRegistry::deleteSources(const MemorySourceSet& sources) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    std::set<std::string> keys;
    for (const auto& source : sources) keys.insert(LocalMemoryStore::sourceKey(source));
    State next = *state_;
    next.tombstones.insert(keys.begin(), keys.end());
    std::erase_if(next.entries, [&](const auto& item) {
        const auto& sourceKeys = item.second.sourceKeys;
        return std::any_of(sourceKeys.begin(), sourceKeys.end(),
                           [&](const std::string& key) { return keys.contains(key); });
    });
    reindex(next);
    const auto removed = static_cast<std::int64_t>(state_->entries.size() - next.entries.size());
    commit(std::move(next));
    return removed;
}

std::set<std::string> ExtractionReuseRegistry::knownTextDigests() {
    std::lock_guard guard(mutex_);
    const auto index = state_->textIndex ? *state_->textIndex : textIndexOf(state_->entries);
    std::set<std::string> digests;
    for (const auto& [digest, keys] : index) digests.insert(digest);
    return digests;
}

void ExtractionReuseRegistry::clear() {
    std::lock_guard guard(mutex_);
    requireAvailable();
    State next;
    next.schemaVersion = 1;
    next.storeID = state_->storeID;
    next.generation = state_->generation;
    next.tombstones = state_->tombstones;
    next.invalidatedAnalyses = state_->invalidatedAnalyses;
    commit(std::move(next));
}

} // namespace UnderstandingEngine
