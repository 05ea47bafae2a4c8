#include "UnderstandingCore/SessionContextBuilder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Platform/Text.hpp"
#include "UnderstandingCore/SessionContextDiagnostics.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"
#include "UnderstandingCore/SnapshotEvidenceAssembly.hpp"
#include "VazozerCore/VazozerPresentation.hpp"

namespace UnderstandingCore {

namespace {

using VazozerCore::VazozerDiagnostic;
using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;
using RecordIndex = std::unordered_map<Platform::UUID, const VazozerRecord*>;

// The captured record whose snapshot supplies a record's texts, and what was found on the way.
struct Resolution {
    const VazozerRecord* original = nullptr; // absent when no snapshot is admissible
    std::vector<VazozerDiagnostic> diagnostics;
};

bool carriesNoContent(VazozerStatus status) {
    return status == VazozerStatus::excluded || status == VazozerStatus::unavailable || status == VazozerStatus::error;
}

// ASCII text is its own canonical form, so only other ids need normalizing before comparison.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first fault of a captured record that makes its snapshot inadmissible, if any.
std::optional<ContextDiagnosticKind> capturedRecordFault(const VazozerRecord& record) {
    if (record.referenceID || !record.snapshot) return ContextDiagnostics::invalidVazozerdRecord;
    const auto& snapshot = *record.snapshot;
    if (!snapshot.startedAt.isFinite() || !snapshot.finishedAt.isFinite() || snapshot.startedAt > snapshot.finishedAt ||
        snapshot.finishedAt > record.timestamp)
        return ContextDiagnostics::invalidSnapshotChronology;

    // Owns the normalized non-ASCII ids the set points to; reserved in full so they never move.
    std::vector<std::string> normalizedIDs;
    std::unordered_set<std::string_view> blockIDs;
    blockIDs.reserve(snapshot.blocks.size());
    for (const auto& block : snapshot.blocks) {
        std::string_view id = block.id;
        if (!isASCII(id)) {
            if (normalizedIDs.empty()) normalizedIDs.reserve(snapshot.blocks.size());
            id = normalizedIDs.emplace_back(Platform::Text::nfc(id));
        }
        if (!blockIDs.insert(id).second) return ContextDiagnostics::duplicateBlockID;
    }
    for (const auto& block : snapshot.blocks) {
        const auto suffix = VazozerCore::textRangeSuffix(block);
        if (!suffix || !suffix->offset) continue;
        const std::uint64_t room = std::uint64_t(std::numeric_limits<std::int64_t>::max() - *suffix->offset);
        // A text never has more UTF-16 units than UTF-8 bytes: count them only near the limit.
        if (block.text.size() > room && Platform::Text::utf16Length(block.text) > room)
            return ContextDiagnostics::invalidSegmentOffset;
    }
    return std::nullopt;
}

// Follows unchanged records back to the captured record they repeat, checking every link.
// Every unchanged record walked through gets its own result memoized on the way back, so each
// record of a chain is walked once however the records are ordered.
class Resolver {
public:
    explicit Resolver(const RecordIndex& index) : index_(index) {}

    const Resolution& resolve(const Platform::UUID& id) {
        if (const auto found = memo_.find(id); found != memo_.end()) return found->second;

        std::vector<const VazozerRecord*> path;
        Resolution result = follow(id, path);

        // A link's result is the end's result after the diagnostics of the links from it onwards;
        // keeping the first of equal diagnostics makes that the link's own diagnostics followed by
        // the next link's result.
        result.diagnostics = uniqueDiagnostics(result.diagnostics);
        for (auto link = path.rbegin(); link != path.rend(); ++link) {
            std::vector<VazozerDiagnostic> diagnostics = (*link)->diagnostics;
            diagnostics.insert(diagnostics.end(), result.diagnostics.begin(), result.diagnostics.end());
            result.diagnostics = uniqueDiagnostics(diagnostics);
            if (link + 1 != path.rend()) memo_.emplace((*link)->id, result);
        }
        return memo_.emplace(id, std::move(result)).first->second;
    }

private:
    static Resolution failure(const ContextDiagnosticKind& kind) { return Resolution{.diagnostics = {kind.make()}}; }

    // The end of the chain from `id`; `path` receives the unchanged records passed on the way, in
    // order, whose diagnostics the caller adds.
    Resolution follow(const Platform::UUID& id, std::vector<const VazozerRecord*>& path) const {
        std::unordered_set<Platform::UUID> visited;
        Platform::UUID current = id;
        for (;;) {
            if (visited.contains(current)) return failure(ContextDiagnostics::referenceCycle);

            const auto indexed = index_.find(current);
            if (current != id) {
                if (const auto memoized = memo_.find(current); memoized != memo_.end()) {
                    Resolution result = memoized->second;
                    if (indexed != index_.end() && carriesNoContent(indexed->second->status))
                        result.diagnostics.push_back(ContextDiagnostics::nonVazozerdReference.make());
                    return result;
                }
            }
            if (indexed == index_.end()) return failure(ContextDiagnostics::missingReference);
            const VazozerRecord& record = *indexed->second;
            visited.insert(current);

            if (!record.timestamp.isFinite()) return failure(ContextDiagnostics::invalidTimestamp);

            switch (record.status) {
            case VazozerStatus::unchanged: {
                if (record.snapshot || !record.referenceID) return failure(ContextDiagnostics::invalidUnchangedRecord);
                const auto referenced = index_.find(*record.referenceID);
                if (referenced == index_.end()) return failure(ContextDiagnostics::missingReference);
                if (visited.contains(*record.referenceID)) return failure(ContextDiagnostics::referenceCycle);
                // A referenced timestamp that is not a number is not later; the next link refuses it.
                if (referenced->second->timestamp > record.timestamp) return failure(ContextDiagnostics::futureReference);
                path.push_back(&record);
                current = *record.referenceID;
                continue;
            }
            case VazozerStatus::captured:
                if (const auto fault = capturedRecordFault(record)) return failure(*fault);
                return Resolution{.original = &record, .diagnostics = record.diagnostics};
            case VazozerStatus::excluded:
            case VazozerStatus::unavailable:
            case VazozerStatus::error: {
                Resolution result;
                if (record.snapshot || record.referenceID)
                    result.diagnostics.push_back(ContextDiagnostics::rejectedPayload.make());
                if (current != id) result.diagnostics.push_back(ContextDiagnostics::nonVazozerdReference.make());
                return result;
            }
            }
            return failure(ContextDiagnostics::invalidVazozerdRecord);
        }
    }

    const RecordIndex& index_;
    std::unordered_map<Platform::UUID, Resolution> memo_;
};

} // namespace

SessionContextBuilder::BuildError::BuildError(Case kind, std::optional<Platform::UUID> recordID)
    : Platform::Error(kind == Case::duplicateRecordID ? "SessionContextBuilder.BuildError.duplicateRecordID"
                                                      : "SessionContextBuilder.BuildError.invalidInterval"),
      kind_(kind), recordID_(recordID) {}

SessionContextBuilder::BuildError SessionContextBuilder::BuildError::duplicateRecordID(const Platform::UUID& id) {
    return BuildError(Case::duplicateRecordID, id);
}

SessionContextBuilder::BuildError SessionContextBuilder::BuildError::invalidInterval() {
    return BuildError(Case::invalidInterval, std::nullopt);
}

std::string SessionContextBuilder::BuildError::typeName() const { return "SessionContextBuilder.BuildError"; }

SessionContext SessionContextBuilder::build(const std::vector<VazozerRecord>& records, const DateInterval& interval,
                                            const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                                            SessionContextPresentationCache* presentationCache) const {
    if (!interval.start.isFinite() || !interval.end.isFinite() || !(interval.duration() >= 0))
        throw BuildError::invalidInterval();

    RecordIndex index;
    index.reserve(records.size());
    for (const auto& record : records) {
        if (!index.emplace(record.id, &record).second) throw BuildError::duplicateRecordID(record.id);
    }

    // Input order is kept among equal timestamps by the stable sort.
    std::vector<const VazozerRecord*> admitted;
    for (const auto& record : records) {
        if (selecting && !selecting->contains(record.id)) continue;
        if (record.timestamp >= interval.start && record.timestamp < interval.end) admitted.push_back(&record);
    }
    std::stable_sort(admitted.begin(), admitted.end(),
                     [](const VazozerRecord* a, const VazozerRecord* b) { return a->timestamp < b->timestamp; });

    Resolver resolver(index);
    std::unordered_map<Platform::UUID, AssembledSnapshot> assemblies;
    EvidenceIndex evidenceIndex;
    SessionContext context{
        .schemaVersion = 1,
        .id = Platform::UUID::random(),
        .startedAt = interval.start,
        .endedAt = interval.end,
    };
    context.observations.reserve(admitted.size());

    for (const VazozerRecord* record : admitted) {
        const Resolution& resolution = resolver.resolve(record->id);
        ContextObservation observation{.id = record->id, .timestamp = record->timestamp, .status = record->status};
        std::vector<VazozerDiagnostic> diagnostics = record->diagnostics;
        diagnostics.insert(diagnostics.end(), resolution.diagnostics.begin(), resolution.diagnostics.end());

        if (const VazozerRecord* original = resolution.original) {
            const auto& snapshot = *original->snapshot;
            auto assembly = assemblies.find(original->id);
            if (assembly == assemblies.end()) {
                std::shared_ptr<const VazozerCore::VazozerPresentation> presentation;
                if (presentationCache) presentation = presentationCache->presentation(original->id, snapshot);
                assembly = assemblies.emplace(original->id, assemble(snapshot, presentation.get(), evidenceIndex, context.evidence)).first;
            }
            const AssembledSnapshot& assembled = assembly->second;
            observation.source = snapshot.source;
            observation.snapshotRecordID = original->id;
            observation.snapshotTimestamp = original->timestamp;
            observation.isComplete = snapshot.isComplete;
            observation.evidence = assembled.references;
            observation.focusedTerminal = assembled.focusedTerminal;
            observation.hasAmbiguousTerminalIdentity = assembled.hasAmbiguousTerminalIdentity;
            observation.terminalRegions = assembled.terminalRegions;
            diagnostics.insert(diagnostics.end(), snapshot.diagnostics.begin(), snapshot.diagnostics.end());
            diagnostics.insert(diagnostics.end(), assembled.diagnostics.begin(), assembled.diagnostics.end());
        }
        observation.diagnostics = uniqueDiagnostics(diagnostics);
        context.observations.push_back(std::move(observation));
    }

    context.diagnostics = coverageDiagnostics(context.observations);
    const auto unplaceable = std::count_if(records.begin(), records.end(),
                                           [](const VazozerRecord& record) { return !record.timestamp.isFinite(); });
    if (unplaceable > 0) context.diagnostics.push_back(ContextDiagnostics::invalidTimestamps.make(std::int64_t(unplaceable)));
    return context;
}

} // namespace UnderstandingCore
