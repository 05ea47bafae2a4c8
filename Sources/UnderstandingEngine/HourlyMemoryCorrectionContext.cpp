#include "UnderstandingEngine/HourlyMemoryCorrectionContext.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

namespace UnderstandingEngine {

namespace {

using Error = HourlyMemoryInputError;

[[noreturn]] void invalidInput() { throw Error(Error::Case::invalidInput); }

constexpr Platform::JSON::WriteOptions sortedRaw{.keys = Platform::JSON::KeyOrder::sorted,
                                                 .slashes = Platform::JSON::Slashes::raw};
constexpr double latestCreationSeconds = 253'402'300'799.0;
constexpr std::size_t maximumTextBytes = 4'096;
constexpr std::size_t maximumKeyBytes = 4'096;
constexpr std::size_t maximumQuoteBytes = 262'144;
constexpr std::size_t maximumCorrectionBytes = 262'144;
constexpr std::size_t maximumTargets = 32;

// Length of a white-space or newline character at `i`, 0 when there is none.
std::size_t spaceAt(const std::string& text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return 1;
    const auto rest = std::string_view(text).substr(i);
    for (std::string_view space : {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                   "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
                                   "\u202F", "\u205F", "\u3000"}) {
        if (rest.starts_with(space)) return space.size();
    }
    return 0;
}

} // namespace

bool isBlankCorrectionText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto length = spaceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

namespace {

bool optionalTextWithin(const std::optional<std::string>& text) {
    return !text || (!text->empty() && text->size() <= maximumKeyBytes);
}

} // namespace

HourlyMemoryCorrectionContext::HourlyMemoryCorrectionContext(
    std::vector<LocalMemoryCorrection> corrections_, std::vector<HourlyMemorySourceCorrectionRevision> sourceRevisions_)
    : corrections(std::move(corrections_)), sourceRevisions(std::move(sourceRevisions_)) {
    std::stable_sort(corrections.begin(), corrections.end(), [](const auto& a, const auto& b) {
        return a.assertion.id.uuidString() < b.assertion.id.uuidString();
    });
    std::stable_sort(sourceRevisions.begin(), sourceRevisions.end(), [](const auto& a, const auto& b) {
        return a.sourceID.uuidString() < b.sourceID.uuidString();
    });
}

std::string encodeCorrectionPayload(const LocalMemoryCorrection& correction) {
    const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::secondsSinceReferenceDate};
    return Platform::JSON::encodeBytes(correction, encoder, sortedRaw);
}

void HourlyMemoryCorrectionContext::validate(const HourlyMemoryInput& input) const {
    if (corrections.size() > maximumCorrections || sourceRevisions.size() > maximumSourceRevisions) invalidInput();

    std::vector<std::string> correctionKeys;
    std::unordered_set<Platform::UUID> seen;
    for (const auto& correction : corrections) {
        if (!seen.insert(correction.assertion.id).second) invalidInput();
        correctionKeys.push_back(correction.assertion.id.uuidString());
    }
    std::vector<std::string> revisionKeys;
    std::unordered_set<Platform::UUID> revised;
    for (const auto& revision : sourceRevisions) {
        if (!revised.insert(revision.sourceID).second) invalidInput();
        revisionKeys.push_back(revision.sourceID.uuidString());
    }
    if (!std::is_sorted(correctionKeys.begin(), correctionKeys.end()) ||
        !std::is_sorted(revisionKeys.begin(), revisionKeys.end())) {
        invalidInput();
    }
    for (const auto& revision : sourceRevisions) {
        if (revision.revision < 1) invalidInput();
    }

    std::vector<const HourlyMemoryEvent*> hourEvents;
    if (input.carryIn) hourEvents.push_back(&*input.carryIn);
    for (const auto& event : input.events) hourEvents.push_back(&event);
    std::unordered_set<Platform::UUID> hourSources;
    std::unordered_map<Platform::UUID, const HourlyMemoryEvent*> eventsByID;
    for (const auto* event : hourEvents) {
        hourSources.insert(event->id);
        if (event->snapshotRecordID) hourSources.insert(*event->snapshotRecordID);
        if (event->vuvoEventID) hourSources.insert(*event->vuvoEventID);
        eventsByID.emplace(event->id, event);
    }
    if (input.followingEvent) hourSources.insert(input.followingEvent->id);
    for (const auto& source : revised) {
        if (!hourSources.contains(source)) invalidInput();
    }
    std::unordered_map<std::int64_t, const HourlyMemorySnapshot*> snapshotsByID;
    for (const auto& snapshot : input.snapshots) snapshotsByID.emplace(snapshot.id, &snapshot);
    std::unordered_map<std::int64_t, const std::string*> textsByID;
    for (const auto& text : input.texts) textsByID.emplace(text.id, &text.text);

    const auto checkTarget = [&](const HourlyMemoryCitation& target) {
        if (target.quote) {
            if (!target.blockIndex || *target.blockIndex < 0 || !target.snapshotRecordID || !target.snapshotKey) {
                invalidInput();
            }
        } else if (target.blockIndex) {
            invalidInput();
        }
        if (!optionalTextWithin(target.snapshotKey) || !optionalTextWithin(target.bodyVersion)) invalidInput();
        if (target.quote && target.quote->size() > maximumQuoteBytes) invalidInput();

        const HourlyMemoryEvent* event = nullptr;
        if (auto found = eventsByID.find(target.eventID); found != eventsByID.end()) {
            event = found->second;
        } else if (target.snapshotRecordID) {
            for (const auto* candidate : hourEvents) {
                if (candidate->snapshotRecordID == target.snapshotRecordID) {
                    event = candidate;
                    break;
                }
            }
        }
        if (!event) return; // a passage of another hour
        if (event->snapshotRecordID != target.snapshotRecordID) invalidInput();
        const HourlyMemorySnapshot* snapshot = nullptr;
        if (event->snapshotID) {
            if (auto found = snapshotsByID.find(*event->snapshotID); found != snapshotsByID.end()) {
                snapshot = found->second;
            }
        }
        if (!snapshot) {
            if (target.snapshotKey || target.bodyVersion || target.blockIndex) invalidInput();
            return;
        }
        if (target.snapshotKey != snapshot->key || target.bodyVersion != snapshot->bodyVersion) invalidInput();
        if (!target.blockIndex) return;
        if (*target.blockIndex >= static_cast<std::int64_t>(snapshot->blocks.size()) || !target.quote) invalidInput();
        const auto text = textsByID.find(snapshot->blocks[static_cast<std::size_t>(*target.blockIndex)].textID);
        if (text == textsByID.end()) invalidInput();
        const auto& quote = *target.quote;
        if (quote.empty() ? !text->second->empty() : text->second->find(quote) == std::string::npos) invalidInput();
    };

    for (const auto& correction : corrections) {
        const auto& assertion = correction.assertion;
        if (assertion.provenance.interventionID != assertion.id) invalidInput();
        const double created = assertion.createdAt.secondsSince1970;
        if (!std::isfinite(created) || std::fabs(created) > latestCreationSeconds) invalidInput();
        if (isBlankCorrectionText(assertion.text) || assertion.text.size() > maximumTextBytes) invalidInput();
        if (correction.targets.empty() || correction.targets.size() > maximumTargets) invalidInput();
        bool inHour = false;
        bool isRevised = false;
        for (const auto& target : correction.targets) {
            for (const auto* source : {&target.eventID, target.snapshotRecordID ? &*target.snapshotRecordID : nullptr}) {
                if (!source) continue;
                inHour = inHour || hourSources.contains(*source);
                isRevised = isRevised || revised.contains(*source);
            }
        }
        if (!inHour || !isRevised) invalidInput();
        for (const auto& target : correction.targets) checkTarget(target);
        if (encodeCorrectionPayload(correction).size() > maximumCorrectionBytes) invalidInput();
    }

    const auto whole = Platform::JSON::encodeBytes(*this, Platform::JSON::Encoder{}, sortedRaw);
    const auto length = static_cast<std::int64_t>(whole.size());
    if (length > maximumBytes) throw Error::limitExceeded(Error::Resource::preparedBytes, maximumBytes, length);
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<HourlyMemorySourceCorrectionRevision>::encode(const HourlyMemorySourceCorrectionRevision& value,
                                                           const Encoder& encoder) {
    return ObjectBuilder(encoder).set("sourceID", value.sourceID).set("revision", value.revision).take();
}
HourlyMemorySourceCorrectionRevision Coding<HourlyMemorySourceCorrectionRevision>::decode(const Node& node) {
    return {.sourceID = node.required<UUID>("sourceID"), .revision = node.required<std::int64_t>("revision")};
}

Value Coding<HourlyMemoryCorrectionContext>::encode(const HourlyMemoryCorrectionContext& value,
                                                    const Encoder& encoder) {
    Value corrections = Value::array();
    for (const auto& correction : value.corrections) {
        const auto& assertion = correction.assertion;
        corrections.push_back(ObjectBuilder(encoder)
                                  .set("id", assertion.id)
                                  .set("text", assertion.text)
                                  .set("createdAtReferenceSeconds", assertion.createdAt.secondsSinceReferenceDate())
                                  .setValue("provenance", ObjectBuilder(encoder)
                                                              .setValue("kind", Value("humanAssertion"))
                                                              .set("interventionID", assertion.provenance.interventionID)
                                                              .take())
                                  .set("targets", correction.targets)
                                  .take());
    }
    return ObjectBuilder(encoder)
        .setValue("corrections", std::move(corrections))
        .set("sourceRevisions", value.sourceRevisions)
        .take();
}

HourlyMemoryCorrectionContext Coding<HourlyMemoryCorrectionContext>::decode(const Node& node) {
    HourlyMemoryCorrectionContext context;
    for (const auto& element : node.member("corrections").elements()) {
        const auto id = element.required<UUID>("id");
        const auto provenance = element.member("provenance");
        const auto kind = provenance.required<std::string>("kind");
        if (kind != "humanAssertion") provenance.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + kind + "\"");
        const auto intervention = provenance.required<UUID>("interventionID");
        if (intervention != id) throw HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidInput);
        HumanAssertion assertion;
        assertion.id = id;
        assertion.text = element.required<std::string>("text");
        assertion.createdAt = Date::fromSecondsSinceReferenceDate(element.required<double>("createdAtReferenceSeconds"));
        assertion.provenance.interventionID = intervention;
        context.corrections.push_back(
            {.assertion = std::move(assertion),
             .targets = element.required<std::vector<HourlyMemoryCitation>>("targets")});
    }
    context.sourceRevisions = node.required<std::vector<HourlyMemorySourceCorrectionRevision>>("sourceRevisions");
    return context;
}

} // namespace Platform::JSON
