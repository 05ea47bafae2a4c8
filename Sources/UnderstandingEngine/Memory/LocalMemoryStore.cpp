#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStoreState.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"
#include "UnderstandingEngine/Memory/MemoryLiaison.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

using State = LocalMemoryStore::State;
using Case = LocalMemoryError::Case;
namespace S = MemoryStoreState;

namespace {

[[noreturn]] void fail(Case kind) { throw LocalMemoryError(kind); }

std::string lengthPrefixed(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

MemorySourceSet sourcesIn(const UnderstandingCore::SessionContext& context) {
    MemorySourceSet sources{MemorySourceID::context(context.id)};
    for (const auto& item : context.evidence) sources.insert(MemorySourceID::evidence({context.id, item.id}));
    for (const auto& observation : context.observations) {
        sources.insert(MemorySourceID::observation(context.id, observation.id));
        sources.insert(MemorySourceID::vazozer(observation.id));
        if (observation.snapshotRecordID) sources.insert(MemorySourceID::vazozer(*observation.snapshotRecordID));
    }
    return sources;
}

std::string snapshotOrderKey(const MemoryClaimRef& reference) {
    return reference.report.analysisID.uuidString() + "/" + reference.report.contextID.uuidString() + "/" +
           reference.report.version + "/" + reference.claimID;
}

} // namespace

std::string LocalMemoryStore::sourceKey(const MemorySourceID& source) {
    std::string text;
    switch (source.kind()) {
    case MemorySourceID::Case::context: text = "context:" + source.id().uuidString(); break;
    case MemorySourceID::Case::observation:
        text = "observation:" + source.id().uuidString() + ":" + source.observationID().uuidString();
        break;
    case MemorySourceID::Case::evidence:
        text = "evidence:" + source.evidenceRef().contextID.uuidString() + ":" + source.evidenceRef().evidenceID;
        break;
    case MemorySourceID::Case::vazozer: text = "vazozer:" + source.id().uuidString(); break;
    }
    return Platform::sha256Hex(text);
}

std::string LocalMemoryStore::claimKey(const MemoryClaimRef& reference) {
    return Platform::sha256Hex(reference.report.analysisID.uuidString() + "/" + reference.report.contextID.uuidString() +
                               "/" + lengthPrefixed(reference.report.version) + lengthPrefixed(reference.claimID));
}

std::string LocalMemoryStore::reportVersion(const UnderstandingReport& report) {
    return Platform::sha256Hex(canonicalReportJSON(report));
}

std::string LocalMemoryStore::contextDigest(const UnderstandingCore::SessionContext& context) {
    return Platform::sha256Hex(
        UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::fingerprint));
}

LocalMemoryStore::LocalMemoryStore() : state_(std::make_unique<State>(State::fresh())) {}

LocalMemoryStore::LocalMemoryStore(const std::filesystem::path& directory) {
    auto archive = std::make_unique<MemoryArchiveFile>(directory);
    const auto bytes = archive->read();
    if (!bytes) {
        state_ = std::make_unique<State>(State::fresh());
        archive_ = std::move(archive);
        return;
    }
    State state;
    try {
        const auto envelope = Platform::JSON::parse(*bytes);
        const Platform::JSON::Decoder decoder;
        const Platform::JSON::Node node(envelope, decoder);
        if (node.required<std::int64_t>("schemaVersion") != 1) fail(Case::unsupportedArchiveVersion);
        const auto payload = Platform::base64Decode(node.required<std::string>("payload"));
        if (!payload) fail(Case::invalidArchive);
        if (Platform::sha256Hex(*payload) != node.required<std::string>("sha256")) fail(Case::invalidArchive);
        state = S::decodeState(*payload);
        S::validate(state);
    } catch (const LocalMemoryError&) {
        throw;
    } catch (const std::exception&) {
        fail(Case::invalidArchive);
    }
    state_ = std::make_unique<State>(std::move(state));
    archive_ = std::move(archive);
}

LocalMemoryStore::~LocalMemoryStore() = default;

void LocalMemoryStore::requireAvailable() const {
    if (unavailable_) fail(Case::storeUnavailable);
}

void LocalMemoryStore::check(const MemoryRevision& expected) const {
    requireAvailable();
    if (expected.storeID != state_->storeID || expected.generation != state_->generation) fail(Case::staleRevision);
}

void LocalMemoryStore::commit(State next) {
    if (next.generation == std::numeric_limits<std::uint64_t>::max()) fail(Case::storeUnavailable);
    next.generation += 1;
    S::validate(next);
    if (archive_) {
        try {
            archive_->write(S::encodeArchive(S::encodeState(next)));
        } catch (...) {
            unavailable_ = true;
            throw;
        }
    }
    *state_ = std::move(next);
}

MemoryRevision LocalMemoryStore::beginUpdate() {
    std::lock_guard guard(mutex_);
    requireAvailable();
    return MemoryRevision{state_->storeID, state_->generation};
}

MemorySnapshot LocalMemoryStore::snapshot() {
    std::lock_guard guard(mutex_);
    requireAvailable();
    const auto& state = *state_;
    MemorySnapshot result;
    result.revision = MemoryRevision{state.storeID, state.generation};

    std::vector<std::pair<std::string, const MemoryClaimRecord*>> ordered;
    ordered.reserve(state.claims.size());
    for (const auto& [reference, record] : state.claims) ordered.emplace_back(snapshotOrderKey(reference), &record);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.claims.reserve(ordered.size());
    for (const auto& [key, record] : ordered) result.claims.push_back({*record, S::disposition(*record, state)});

    for (const auto& [id, correction] : state.corrections) result.corrections.push_back(correction);
    std::sort(result.corrections.begin(), result.corrections.end(), [](const auto& a, const auto& b) {
        return a.assertion.id.uuidString() < b.assertion.id.uuidString();
    });
    result.deletedSourceCount = static_cast<std::int64_t>(state.tombstones.size());
    return result;
}

MemoryIngestionResult LocalMemoryStore::ingest(const UnderstandingReport& report,
                                               const UnderstandingCore::SessionContext& context,
                                               const Platform::UUID& analysisID,
                                               const MemoryRevision& expectedRevision) {
    std::lock_guard guard(mutex_);
    check(expectedRevision);
    ReportValidator().validate(report, context);
    const auto& state = *state_;

    const auto digest = contextDigest(context);
    if (const auto known = state.contextDigests.find(context.id);
        known != state.contextDigests.end() && known->second != digest) {
        fail(Case::changedContext);
    }
    if (const auto known = state.analyses.find(analysisID); known != state.analyses.end() && known->second != context.id) {
        fail(Case::changedAnalysisContext);
    }
    const auto contextSourceKeys = S::sourceKeys(sourcesIn(context));
    for (const auto& key : contextSourceKeys) {
        if (state.tombstones.contains(key)) fail(Case::deletedSource);
    }
    const MemoryReportRef reportRef{analysisID, context.id, reportVersion(report)};
    if (state.reports.contains(reportRef)) return MemoryIngestionResult{reportRef, 0, 0, true};

    State next = state;
    next.contextDigests[context.id] = digest;
    next.analyses[analysisID] = context.id;
    next.sources.insert(contextSourceKeys.begin(), contextSourceKeys.end());
    next.reports.insert(reportRef);

    // Repeated observation ids would make citations ambiguous: such a context is refused.
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations;
    for (const auto& observation : context.observations) {
        if (!observations.emplace(observation.id, &observation).second) fail(Case::invalidDependency);
    }

    std::vector<MemoryClaimRef> inserted;
    for (const auto& claim : report.allClaims()) {
        MemoryClaimRef reference{reportRef, claim.id};
        if (next.removed.contains(claimKey(reference))) fail(Case::deletedClaim);
        MemoryDependencySet dependencies{MemoryDependency::source(MemorySourceID::context(context.id))};
        for (const auto& citation : claim.citations) {
            const auto found = observations.find(citation.observationID);
            if (found == observations.end()) fail(Case::invalidDependency);
            const auto& observation = *found->second;
            dependencies.insert(MemoryDependency::source(MemorySourceID::observation(context.id, observation.id)));
            dependencies.insert(MemoryDependency::source(MemorySourceID::vazozer(observation.id)));
            if (observation.snapshotRecordID) {
                dependencies.insert(MemoryDependency::source(MemorySourceID::vazozer(*observation.snapshotRecordID)));
            }
            if (citation.evidenceID) {
                dependencies.insert(
                    MemoryDependency::source(MemorySourceID::evidence({context.id, *citation.evidenceID})));
            }
        }
        for (const auto& superseded : claim.supersedes) {
            MemoryClaimRef target{reportRef, superseded};
            next.retired.insert(claimKey(target));
            dependencies.insert(MemoryDependency::claim(std::move(target)));
        }
        if (claim.status == ClaimStatus::superseded) next.retired.insert(claimKey(reference));
        next.claims.insert_or_assign(reference, MemoryClaimRecord{reference, claim, std::move(dependencies)});
        inserted.push_back(std::move(reference));
    }

    for (const auto& reference : inserted) {
        const auto key = claimKey(reference);
        if (!next.retired.contains(key) || next.reviewBarriers.contains(key)) continue;
        next.reviewBarriers.emplace(
            key, ReviewBarrier{reportRef, key, S::sourceKeys(S::sourceDependencies(reference, next)), false});
    }
    std::int64_t pending = 0;
    for (const auto& reference : inserted) {
        if (S::disposition(next.claims.at(reference), next) == MemoryClaimDisposition::pendingHumanReview) ++pending;
    }
    commit(std::move(next));
    return MemoryIngestionResult{reportRef, static_cast<std::int64_t>(inserted.size()), pending, false};
}

std::optional<MemoryIngestionResult> LocalMemoryStore::recordLiaison(const MemoryLiaisonResult& liaison,
                                                                     const MemoryRevision& expectedRevision) {
    std::lock_guard guard(mutex_);
    check(expectedRevision);
    if (!liaison.report || !liaison.reportRef) return std::nullopt;
    const auto& report = *liaison.report;
    const auto& reportRef = *liaison.reportRef;
    const auto& evidence = liaison.evidenceContext;
    const auto& context = evidence.context();
    ReportValidator().validate(report, context);
    if (reportRef.contextID != context.id || reportVersion(report) != reportRef.version) fail(Case::invalidDependency);
    const auto& state = *state_;
    if (const auto known = state.analyses.find(reportRef.analysisID);
        known != state.analyses.end() && known->second != context.id) {
        fail(Case::changedAnalysisContext);
    }
    if (state.reports.contains(reportRef)) return MemoryIngestionResult{reportRef, 0, 0, true};

    State next = state;
    next.contextDigests[context.id] = contextDigest(context);
    next.analyses[reportRef.analysisID] = context.id;
    next.reports.insert(reportRef);
    next.sources.insert(sourceKey(MemorySourceID::context(context.id)));

    std::unordered_set<std::string> claimIDs;
    for (const auto& claim : report.allClaims()) claimIDs.insert(claim.id);
    for (const auto& relation : liaison.relations) {
        if (!(relation.justification.report == reportRef) || !claimIDs.contains(relation.justification.claimID) ||
            !state.claims.contains(relation.target)) {
            fail(Case::invalidDependency);
        }
        if (relation.kind != MemoryLinkKind::supersedes) continue;
        const auto key = claimKey(relation.target);
        if (state.retired.contains(key) ||
            S::disposition(state.claims.at(relation.target), state) != MemoryClaimDisposition::active) {
            fail(Case::invalidDependency);
        }
        next.retired.insert(key);
    }

    std::vector<MemoryClaimRef> inserted;
    for (const auto& claim : report.allClaims()) {
        MemoryClaimRef reference{reportRef, claim.id};
        if (next.removed.contains(claimKey(reference))) fail(Case::deletedClaim);
        MemoryDependencySet dependencies{MemoryDependency::source(MemorySourceID::context(context.id))};
        for (const auto& citation : claim.citations) {
            for (const auto& qualified : evidence.historicalCitations(citation)) {
                const auto& observation = evidence.resolve(ObservationRef{qualified.contextID, qualified.citation.observationID});
                dependencies.insert(MemoryDependency::source(MemorySourceID::context(qualified.contextID)));
                dependencies.insert(
                    MemoryDependency::source(MemorySourceID::observation(qualified.contextID, observation.id)));
                dependencies.insert(MemoryDependency::source(MemorySourceID::vazozer(observation.id)));
                if (observation.snapshotRecordID) {
                    dependencies.insert(MemoryDependency::source(MemorySourceID::vazozer(*observation.snapshotRecordID)));
                }
                if (qualified.citation.evidenceID) {
                    dependencies.insert(MemoryDependency::source(
                        MemorySourceID::evidence({qualified.contextID, *qualified.citation.evidenceID})));
                }
            }
        }
        for (const auto& relation : liaison.relations) {
            if (relation.justification.claimID == claim.id) dependencies.insert(MemoryDependency::claim(relation.target));
        }
        for (const auto& dependency : dependencies) {
            if (dependency.isSource() && !next.sources.contains(sourceKey(dependency.sourceID()))) {
                fail(Case::invalidDependency);
            }
        }
        next.claims.insert_or_assign(reference, MemoryClaimRecord{reference, claim, std::move(dependencies)});
        inserted.push_back(std::move(reference));
    }
    next.relations.insert(next.relations.end(), liaison.relations.begin(), liaison.relations.end());
    std::int64_t pending = 0;
    for (const auto& reference : inserted) {
        if (S::disposition(next.claims.at(reference), next) == MemoryClaimDisposition::pendingHumanReview) ++pending;
    }
    commit(std::move(next));
    return MemoryIngestionResult{reportRef, static_cast<std::int64_t>(inserted.size()), pending, false};
}

std::vector<MemoryRelation> LocalMemoryStore::relations() {
    std::lock_guard guard(mutex_);
    requireAvailable();
    return state_->relations;
}

HumanAssertion LocalMemoryStore::recordHumanAssertion(const Platform::UUID& id, const MemoryClaimRef& target,
                                                      const std::string& text, Platform::Date createdAt,
                                                      const std::optional<Platform::UUID>& replacing) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    const auto& state = *state_;
    if (!state.claims.contains(target)) fail(Case::unknownTarget);
    if (Platform::Text::isBlank(text)) fail(Case::emptyHumanAssertion);
    std::optional<Platform::UUID> current;
    for (const auto& [correctionID, correction] : state.corrections) {
        if (correction.state == HumanCorrection::State::active && correction.target == target) current = correctionID;
    }
    if (current != replacing) fail(Case::correctionConflict);
    if (state.corrections.contains(id)) fail(Case::correctionConflict);

    HumanAssertion assertion{id, text, createdAt, HumanAssertion::Provenance{{}, id}};
    State next = state;
    if (current) next.corrections.at(*current).state = HumanCorrection::State::replaced;
    const auto scope = S::sourceDependencies(target, state);
    next.corrections.insert_or_assign(
        id, HumanCorrection{assertion, target, scope, HumanCorrection::State::active, replacing});
    const auto key = claimKey(target);
    next.reviewBarriers.insert_or_assign(key, ReviewBarrier{target.report, key, S::sourceKeys(scope), true});
    commit(std::move(next));
    return assertion;
}

MemoryDeletionResult LocalMemoryStore::deleteSources(const MemorySourceSet& sources) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    MemoryDeletionResult result;
    if (sources.empty()) return result;
    State next = *state_;
    for (const auto& key : S::sourceKeys(sources)) {
        next.tombstones.insert(key);
        next.sources.erase(key);
    }

    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto& [reference, record] : next.claims) {
            if (result.removedClaims.contains(reference)) continue;
            const bool hit = std::any_of(record.dependencies.begin(), record.dependencies.end(), [&](const auto& dep) {
                return dep.isSource() ? sources.contains(dep.sourceID()) : result.removedClaims.contains(dep.claimRef());
            });
            if (hit) {
                result.removedClaims.insert(reference);
                changed = true;
            }
        }
    }

    for (auto& [id, correction] : next.corrections) {
        if (!correction.target || !result.removedClaims.contains(*correction.target)) continue;
        correction.target.reset();
        correction.sourceScope.clear();
        correction.replaces.reset();
        correction.state = HumanCorrection::State::orphaned;
        ++result.orphanedCorrections;
    }
    for (const auto& reference : result.removedClaims) {
        next.claims.erase(reference);
        next.removed.insert(claimKey(reference));
    }
    std::erase_if(next.relations, [&](const MemoryRelation& relation) {
        return result.removedClaims.contains(relation.justification) || result.removedClaims.contains(relation.target);
    });
    commit(std::move(next));
    return result;
}

void LocalMemoryStore::deleteOrphanedAssertion(const Platform::UUID& id) {
    std::lock_guard guard(mutex_);
    requireAvailable();
    const auto found = state_->corrections.find(id);
    if (found == state_->corrections.end() || found->second.state != HumanCorrection::State::orphaned) {
        fail(Case::correctionIsNotOrphaned);
    }
    State next = *state_;
    next.corrections.erase(id);
    commit(std::move(next));
}

void LocalMemoryStore::clear() {
    std::lock_guard guard(mutex_);
    requireAvailable();
    const auto& state = *state_;
    State next;
    next.storeID = state.storeID;
    next.generation = state.generation;
    next.tombstones = state.tombstones;
    next.tombstones.insert(state.sources.begin(), state.sources.end());
    next.removed = state.removed;
    for (const auto& [reference, record] : state.claims) next.removed.insert(claimKey(reference));
    commit(std::move(next));
}

} // namespace UnderstandingEngine
