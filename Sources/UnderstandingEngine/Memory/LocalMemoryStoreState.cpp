#include "UnderstandingEngine/Memory/LocalMemoryStoreState.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

namespace JSON = Platform::JSON;
using State = LocalMemoryStore::State;
using Case = LocalMemoryError::Case;

namespace {
const JSON::WriteOptions memoryWriteOptions{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw};
}

StoredClaimPtr storedClaim(MemoryClaimRecord record) {
    auto stored = std::make_shared<StoredClaim>();
    stored->claimKey = LocalMemoryStore::claimKey(record.reference);
    for (const auto& dependency : record.dependencies) {
        if (dependency.isSource()) stored->sourceKeys.push_back(LocalMemoryStore::sourceKey(dependency.sourceID()));
    }
    const JSON::Encoder encoder;
    stored->json = JSON::write(JSON::encode(record.reference, encoder), memoryWriteOptions) + "," +
                   JSON::write(JSON::encode(record, encoder), memoryWriteOptions);
    stored->record = std::move(record);
    return stored;
}

State State::fresh() {
    State state;
    state.storeID = Platform::UUID::random();
    return state;
}

namespace MemoryStoreState {

namespace {

JSON::Value keyArray(const KeySet& keys) {
    JSON::Value array = JSON::Value::array();
    for (const auto& key : keys) array.push_back(key);
    return array;
}

KeySet readKeys(const JSON::Node& node) {
    KeySet keys;
    for (const auto& element : node.elements()) keys.insert(element.as<std::string>());
    return keys;
}

// [key1, value1, key2, value2, ...]
template <class Map, class ReadKey, class ReadValue>
void readAlternating(const JSON::Node& node, Map& map, ReadKey readKey, ReadValue readValue) {
    const auto elements = node.elements();
    if (elements.size() % 2 != 0) node.fail(JSON::DecodingError::Case::dataCorrupted, "odd number of map elements");
    for (std::size_t index = 0; index < elements.size(); index += 2) {
        map.insert_or_assign(readKey(elements[index]), readValue(elements[index + 1]));
    }
}

[[noreturn]] void fail(Case kind) { throw LocalMemoryError(kind); }

} // namespace

// Written member by member in sorted key order, so that each claim's stored text is spliced in
// instead of being encoded again on every commit.
std::string encodeState(const State& state) {
    const JSON::Encoder encoder;
    JSON::Value digests = JSON::Value::array();
    for (const auto& [id, digest] : state.contextDigests) {
        digests.push_back(id.uuidString());
        digests.push_back(digest);
    }
    JSON::Value analyses = JSON::Value::array();
    for (const auto& [analysis, context] : state.analyses) {
        analyses.push_back(analysis.uuidString());
        analyses.push_back(context.uuidString());
    }
    JSON::Value reports = JSON::Value::array();
    for (const auto& report : state.reports) reports.push_back(JSON::encode(report, encoder));
    std::string claims = "[";
    for (const auto& [reference, stored] : state.claims) {
        if (claims.size() > 1) claims += ',';
        claims += stored->json;
    }
    claims += ']';
    JSON::Value barriers = JSON::Value::object();
    for (const auto& [key, barrier] : state.reviewBarriers) {
        barriers[key] = JSON::ObjectBuilder(encoder)
                            .set("report", barrier.report)
                            .set("targetKey", barrier.targetKey)
                            .setValue("sourceKeys", keyArray(barrier.sourceKeys))
                            .set("humanCorrection", barrier.humanCorrection)
                            .take();
    }
    JSON::Value corrections = JSON::Value::array();
    for (const auto& [id, correction] : state.corrections) {
        corrections.push_back(id.uuidString());
        corrections.push_back(JSON::encode(correction, encoder));
    }
    const auto write = [](const JSON::Value& value) { return JSON::write(value, memoryWriteOptions); };
    // Keys in ascending byte order, as the sorted writer would put them.
    const std::vector<std::pair<const char*, std::string>> members{
        {"analyses", write(analyses)},
        {"claims", std::move(claims)},
        {"contextDigests", write(digests)},
        {"corrections", write(corrections)},
        {"generation", write(JSON::encode(state.generation, encoder))},
        {"relations", write(JSON::encode(state.relations, encoder))},
        {"removed", write(keyArray(state.removed))},
        {"reports", write(reports)},
        {"retired", write(keyArray(state.retired))},
        {"reviewBarriers", write(barriers)},
        {"schemaVersion", write(JSON::encode(state.schemaVersion, encoder))},
        {"sources", write(keyArray(state.sources))},
        {"storeID", write(JSON::encode(state.storeID, encoder))},
        {"tombstones", write(keyArray(state.tombstones))},
    };
    std::string bytes = "{";
    for (const auto& [key, value] : members) {
        if (bytes.size() > 1) bytes += ',';
        bytes += '"';
        bytes += key;
        bytes += "\":";
        bytes += value;
    }
    bytes += '}';
    return bytes;
}

State decodeState(std::string_view bytes) {
    const auto value = JSON::parse(bytes);
    const JSON::Decoder decoder;
    const JSON::Node node(value, decoder);
    State state;
    state.schemaVersion = node.required<std::int64_t>("schemaVersion");
    state.storeID = node.required<Platform::UUID>("storeID");
    state.generation = node.required<std::uint64_t>("generation");
    readAlternating(node.member("contextDigests"), state.contextDigests,
                    [](const JSON::Node& n) { return n.as<Platform::UUID>(); },
                    [](const JSON::Node& n) { return n.as<std::string>(); });
    readAlternating(node.member("analyses"), state.analyses,
                    [](const JSON::Node& n) { return n.as<Platform::UUID>(); },
                    [](const JSON::Node& n) { return n.as<Platform::UUID>(); });
    for (const auto& element : node.member("reports").elements()) state.reports.insert(element.as<MemoryReportRef>());
    state.sources = readKeys(node.member("sources"));
    state.tombstones = readKeys(node.member("tombstones"));
    readAlternating(node.member("claims"), state.claims, [](const JSON::Node& n) { return n.as<MemoryClaimRef>(); },
                    [](const JSON::Node& n) { return storedClaim(n.as<MemoryClaimRecord>()); });
    state.retired = readKeys(node.member("retired"));
    state.removed = readKeys(node.member("removed"));
    for (const auto& [key, barrier] : node.member("reviewBarriers").members()) {
        state.reviewBarriers.insert_or_assign(
            key, ReviewBarrier{barrier.required<MemoryReportRef>("report"), barrier.required<std::string>("targetKey"),
                               readKeys(barrier.member("sourceKeys")), barrier.required<bool>("humanCorrection")});
    }
    readAlternating(node.member("corrections"), state.corrections,
                    [](const JSON::Node& n) { return n.as<Platform::UUID>(); },
                    [](const JSON::Node& n) { return n.as<HumanCorrection>(); });
    state.relations = node.required<std::vector<MemoryRelation>>("relations");
    return state;
}

// {"payload":…,"schemaVersion":1,"sha256":…}: base64 and hexadecimal text need no escaping.
std::string encodeArchive(const std::string& payload) {
    return "{\"payload\":\"" + Platform::base64Encode(payload) + "\",\"schemaVersion\":1,\"sha256\":\"" +
           Platform::sha256Hex(payload) + "\"}";
}

KeySet sourceKeys(const MemorySourceSet& sources) {
    KeySet keys;
    for (const auto& source : sources) keys.insert(LocalMemoryStore::sourceKey(source));
    return keys;
}

// Hands `visit` every dependency of every stored claim reachable from `reference`. The union over
// every path is the reachable set, so one shared visited set gives the same result as walking each
// path on its own.
template <class Visit>
void forEachReachableDependency(const MemoryClaimRef& reference, const State& state, Visit&& visit) {
    std::unordered_set<MemoryClaimRef> visited{reference};
    std::vector<const MemoryClaimRef*> pending{&reference};
    while (!pending.empty()) {
        const auto* current = pending.back();
        pending.pop_back();
        const auto found = state.claims.find(*current);
        if (found == state.claims.end()) continue;
        for (const auto& dependency : found->second->record.dependencies) {
            visit(dependency);
            if (!dependency.isSource() && visited.insert(dependency.claimRef()).second) {
                pending.push_back(&dependency.claimRef());
            }
        }
    }
}

MemorySourceSet sourceDependencies(const MemoryClaimRef& reference, const State& state) {
    MemorySourceSet result;
    if (!state.claims.contains(reference)) return result;
    forEachReachableDependency(reference, state, [&](const auto& dependency) {
        if (dependency.isSource()) result.insert(dependency.sourceID());
    });
    return result;
}

KeySet claimDependencies(const MemoryClaimRef& reference, const State& state) {
    KeySet result;
    forEachReachableDependency(reference, state, [&](const auto& dependency) {
        if (!dependency.isSource()) result.insert(LocalMemoryStore::claimKey(dependency.claimRef()));
    });
    return result;
}

MemoryClaimDisposition disposition(const MemoryClaimRecord& record, const State& state) {
    const auto& reference = record.reference;
    for (const auto& [id, correction] : state.corrections) {
        if (correction.state == HumanCorrection::State::active && correction.target == reference) {
            return MemoryClaimDisposition::corrected;
        }
    }
    const auto stored = state.claims.find(reference);
    const auto key = stored != state.claims.end() ? stored->second->claimKey : LocalMemoryStore::claimKey(reference);
    if (state.retired.contains(key)) return MemoryClaimDisposition::historical;
    if (state.reviewBarriers.empty()) return MemoryClaimDisposition::active;

    std::optional<KeySet> keys;
    std::optional<KeySet> claimKeys;
    for (const auto& [key, barrier] : state.reviewBarriers) {
        if (barrier.report == reference.report) {
            if (!barrier.humanCorrection) continue;
            if (!claimKeys) claimKeys = claimDependencies(reference, state);
            if (claimKeys->contains(barrier.targetKey)) return MemoryClaimDisposition::pendingHumanReview;
        } else if (barrier.report.analysisID == reference.report.analysisID) {
            return MemoryClaimDisposition::pendingHumanReview;
        } else {
            if (!keys) keys = sourceKeys(sourceDependencies(reference, state));
            for (const auto& sourceKey : barrier.sourceKeys) {
                if (keys->contains(sourceKey)) return MemoryClaimDisposition::pendingHumanReview;
            }
        }
    }
    return MemoryClaimDisposition::active;
}

void validate(const State& state) {
    if (state.schemaVersion != 1) fail(Case::unsupportedArchiveVersion);
    for (const auto& key : state.tombstones) {
        if (state.sources.contains(key)) fail(Case::invalidArchive);
    }
    for (const auto& [reference, stored] : state.claims) {
        if (state.removed.contains(stored->claimKey)) fail(Case::invalidArchive);
    }

    for (const auto& [reference, stored] : state.claims) {
        const auto& record = stored->record;
        const auto analysis = state.analyses.find(reference.report.analysisID);
        if (!(record.reference == reference) || !memoryTextEqual(record.claim.id, reference.claimID) ||
            !state.reports.contains(reference.report) || analysis == state.analyses.end() ||
            analysis->second != reference.report.contextID ||
            !state.contextDigests.contains(reference.report.contextID) ||
            !record.dependencies.contains(
                MemoryDependency::source(MemorySourceID::context(reference.report.contextID)))) {
            fail(Case::invalidArchive);
        }
        for (const auto& dependency : record.dependencies) {
            if (!dependency.isSource() &&
                (dependency.claimRef() == reference || !state.claims.contains(dependency.claimRef()))) {
                fail(Case::invalidDependency);
            }
        }
        for (const auto& key : stored->sourceKeys) {
            if (!state.sources.contains(key)) fail(Case::invalidDependency);
        }
    }

    for (const auto& relation : state.relations) {
        if (!state.claims.contains(relation.justification) || !state.claims.contains(relation.target) ||
            relation.justification == relation.target) {
            fail(Case::invalidDependency);
        }
        if (relation.kind == MemoryLinkKind::supersedes &&
            !state.retired.contains(state.claims.at(relation.target)->claimKey)) {
            fail(Case::invalidArchive);
        }
    }

    // Cycle check: an iterative depth-first walk with the usual on-path and finished marks.
    enum class Mark { onPath, finished };
    std::unordered_map<const MemoryClaimRecord*, Mark> marks;
    marks.reserve(state.claims.size());
    struct Frame {
        const MemoryClaimRecord* record;
        MemoryDependencySet::const_iterator next;
    };
    for (const auto& [reference, stored] : state.claims) {
        const auto& root = stored->record;
        if (marks.contains(&root)) continue;
        std::vector<Frame> stack{{&root, root.dependencies.begin()}};
        marks[&root] = Mark::onPath;
        while (!stack.empty()) {
            auto& frame = stack.back();
            if (frame.next == frame.record->dependencies.end()) {
                marks[frame.record] = Mark::finished;
                stack.pop_back();
                continue;
            }
            const auto& dependency = *frame.next++;
            if (dependency.isSource()) continue;
            const auto* child = &state.claims.at(dependency.claimRef())->record;
            const auto mark = marks.find(child);
            if (mark == marks.end()) {
                marks[child] = Mark::onPath;
                stack.push_back({child, child->dependencies.begin()});
            } else if (mark->second == Mark::onPath) {
                fail(Case::invalidDependency);
            }
        }
    }

    std::unordered_set<MemoryClaimRef> activeTargets;
    for (const auto& [id, correction] : state.corrections) {
        const auto& assertion = correction.assertion;
        if (id != assertion.id || id != assertion.provenance.interventionID || Platform::Text::isBlank(assertion.text)) {
            fail(Case::invalidArchive);
        }
        if (correction.state == HumanCorrection::State::orphaned) {
            if (correction.target || !correction.sourceScope.empty() || correction.replaces) fail(Case::invalidArchive);
            continue;
        }
        if (!correction.target || !state.claims.contains(*correction.target) ||
            correction.sourceScope != sourceDependencies(*correction.target, state)) {
            fail(Case::invalidArchive);
        }
        if (correction.state == HumanCorrection::State::active && !activeTargets.insert(*correction.target).second) {
            fail(Case::invalidArchive);
        }
        if (correction.replaces) {
            const auto replaced = state.corrections.find(*correction.replaces);
            if (replaced == state.corrections.end() || replaced->second.state != HumanCorrection::State::replaced ||
                replaced->second.target != correction.target) {
                fail(Case::invalidArchive);
            }
        }
    }
}

} // namespace MemoryStoreState

} // namespace UnderstandingEngine
