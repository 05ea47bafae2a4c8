#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"

#include <algorithm>
#include <map>

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

using Citation = UnderstandingEngine::HourlyMemoryCitation;
using State = LocalQuestionAdmission::State;

LocalQuestionSourceTarget observationKey(const LocalQuestionSourceTarget& target) {
    auto key = target;
    key.blockIndex.reset();
    return key;
}

std::vector<LocalQuestionSourceLink::Location> LocalQuestionSourceLink::locations() const {
    std::vector<LocalQuestionSourceTarget> seen;
    std::vector<Location> result;
    for (const auto& target : targets) {
        if (std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
        seen.push_back(target);
        const auto key = observationKey(target);
        const auto found = std::find_if(result.begin(), result.end(),
                                        [&](const Location& location) { return observationKey(location.firstTarget) == key; });
        if (found != result.end()) ++found->passageCount;
        else result.push_back({target, 1});
    }
    return result;
}

std::vector<LocalQuestionAdmission> LocalQuestionRecord::durableAdmissions() const {
    std::vector<LocalQuestionAdmission> result;
    if (!admissions) return result;
    for (const auto& admission : *admissions) {
        if (admission.state != State::refusedByGate) result.push_back(admission);
    }
    return result;
}

double LocalQuestionRecord::accountedCostUSD() const {
    if (consulted()) {
        std::int64_t micros = 0;
        for (const auto& admission : durableAdmissions()) micros += admission.settledMicros.value_or(admission.reservedMicros);
        return static_cast<double>(micros) / 1'000'000.0;
    }
    double total = 0;
    for (const auto& attempt : attempts) total += attempt.estimatedCostUSD.value_or(attempt.reservedCostUSD);
    return total;
}

bool LocalQuestionRecord::hasUnknownUsage() const {
    if (consulted()) {
        const auto durable = durableAdmissions();
        return std::any_of(durable.begin(), durable.end(), [](const auto& admission) { return !admission.settledMicros; });
    }
    return std::any_of(attempts.begin(), attempts.end(), [](const auto& attempt) { return !attempt.estimatedCostUSD; });
}

double LocalQuestionRecord::unconfirmedProvisionUSD() const {
    if (!consulted() || !admissions) return 0;
    std::int64_t micros = 0;
    for (const auto& admission : *admissions) {
        if (admission.state == State::refusedByGate) micros += admission.reservedMicros;
    }
    return static_cast<double>(micros) / 1'000'000.0;
}

std::int64_t LocalQuestionRecord::sentCallCount() const {
    if (levels) return std::count_if(levels->begin(), levels->end(), [](const auto& level) { return level.sent; });
    return attempts.empty() ? 0 : 1;
}

namespace {

bool sameObservation(const Citation& a, const Citation& b) {
    return a.eventID == b.eventID && a.snapshotRecordID == b.snapshotRecordID && a.snapshotKey == b.snapshotKey &&
           a.bodyVersion == b.bodyVersion;
}

bool covers(const Citation& scope, const Citation& cited) {
    if (!sameObservation(scope, cited)) return false;
    return !scope.blockIndex || (cited.blockIndex && *scope.blockIndex == *cited.blockIndex);
}

} // namespace

std::optional<LocalQuestionEvidenceScope> LocalQuestionEvidenceScope::make(const std::vector<Fact>& facts) {
    std::vector<Citation> citations;
    for (const auto& fact : facts) {
        const auto& list = fact.humanNote ? fact.humanNote->targets : fact.claim.citations;
        for (const auto& citation : list) {
            const bool repeated = std::any_of(citations.begin(), citations.end(), [&](const auto& earlier) {
                return sameObservation(earlier, citation) && earlier.blockIndex == citation.blockIndex;
            });
            if (!repeated) citations.push_back(citation);
        }
    }
    if (citations.empty()) return std::nullopt;
    return LocalQuestionEvidenceScope{std::move(citations)};
}

bool LocalQuestionEvidenceScope::accepts(const UnderstandingEngine::LocalMemoryQuestionPacket& packet) const {
    if (citations.empty()) return false;
    for (const auto& source : packet.sources) {
        if (source.citations.empty()) return false;
        for (const auto& cited : source.citations) {
            if (std::none_of(citations.begin(), citations.end(), [&](const auto& scope) { return covers(scope, cited); }))
                return false;
        }
    }
    return true;
}

namespace {

const Platform::JSON::Encoder historyEncoder{Platform::JSON::DateStrategy::millisecondsSince1970};
const Platform::JSON::Decoder historyDecoder{Platform::JSON::DateStrategy::millisecondsSince1970};

} // namespace

std::string LocalQuestionHistoryArchive::encoded() const {
    Platform::JSON::ObjectBuilder builder(historyEncoder);
    builder.set("version", version).set("questions", questions).set("omittedHistoryCount", omittedHistoryCount);
    return Platform::JSON::write(builder.take(), {Platform::JSON::KeyOrder::sorted});
}

LocalQuestionHistoryArchive LocalQuestionHistoryArchive::decode(std::string_view bytes) {
    using Platform::JSON::DecodingError;
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Node node(value, historyDecoder);
    LocalQuestionHistoryArchive archive;
    archive.version = node.required<std::int64_t>("version");
    if (archive.version < 1 || archive.version > currentVersion)
        node.member("version").fail(DecodingError::Case::dataCorrupted, "unsupported history version");
    archive.questions = node.required<std::vector<LocalQuestionRecord>>("questions");
    if (archive.questions.size() > maximumRecords)
        node.member("questions").fail(DecodingError::Case::dataCorrupted, "too many questions");
    archive.omittedHistoryCount = node.required<std::int64_t>("omittedHistoryCount");
    return archive;
}

} // namespace TarvoVuvoApp

namespace Platform::JSON {

using namespace TarvoVuvoApp;
using UnderstandingEngine::LocalMemoryAnswer;

Value Coding<LocalQuestionSourceTarget>::encode(const LocalQuestionSourceTarget& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("eventID", value.eventID)
        .setIfPresent("snapshotRecordID", value.snapshotRecordID)
        .setIfPresent("snapshotKey", value.snapshotKey)
        .setIfPresent("bodyVersion", value.bodyVersion)
        .setIfPresent("blockIndex", value.blockIndex);
    return builder.take();
}

LocalQuestionSourceTarget Coding<LocalQuestionSourceTarget>::decode(const Node& node) {
    LocalQuestionSourceTarget target;
    target.eventID = node.required<UUID>("eventID");
    target.snapshotRecordID = node.optional<UUID>("snapshotRecordID");
    target.snapshotKey = node.optional<std::string>("snapshotKey");
    target.bodyVersion = node.optional<std::string>("bodyVersion");
    target.blockIndex = node.optional<std::int64_t>("blockIndex");
    return target;
}

Value Coding<LocalQuestionSourceLink>::encode(const LocalQuestionSourceLink& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("alias", value.alias)
        .set("kind", value.kind)
        .set("nature", value.nature)
        .set("title", value.title)
        .setIfPresent("meeting", value.meeting);
    std::vector<LocalQuestionSourceTarget> bases;
    Value refs = Value::array();
    for (const auto& target : value.targets) {
        const auto key = observationKey(target);
        auto found = std::find(bases.begin(), bases.end(), key);
        const auto index = static_cast<std::int64_t>(found - bases.begin());
        if (found == bases.end()) bases.push_back(key);
        Value ref = Value::array();
        ref.push_back(index);
        if (target.blockIndex) ref.push_back(*target.blockIndex);
        else ref.push_back(nullptr);
        refs.push_back(std::move(ref));
    }
    builder.set("targetBases", bases).setValue("targetRefs", std::move(refs));
    return builder.take();
}

LocalQuestionSourceLink Coding<LocalQuestionSourceLink>::decode(const Node& node) {
    LocalQuestionSourceLink link;
    link.alias = node.required<std::string>("alias");
    link.kind = node.required<UnderstandingEngine::LocalMemoryQuestionSource::Kind>("kind");
    link.nature = node.required<std::string>("nature");
    link.title = node.required<std::string>("title");
    link.meeting = node.optional<UnderstandingEngine::VelnorMeetingSource>("meeting");
    if (node.contains("targetBases") || node.contains("targetRefs")) {
        if (node.contains("targets"))
            node.member("targets").fail(DecodingError::Case::dataCorrupted, "Ambiguous source targets");
        const auto bases = node.required<std::vector<LocalQuestionSourceTarget>>("targetBases");
        const auto refsNode = node.member("targetRefs");
        for (const auto& ref : refsNode.elements()) {
            const auto invalid = [&] { refsNode.fail(DecodingError::Case::dataCorrupted, "Invalid source reference"); };
            if (!ref.value().is_array()) invalid();
            const auto parts = ref.elements();
            if (parts.size() != 2 || parts[0].isNull() || !parts[0].value().is_number_integer()) invalid();
            const auto index = parts[0].value().get<std::int64_t>();
            if (index < 0 || static_cast<std::size_t>(index) >= bases.size()) invalid();
            auto target = bases[static_cast<std::size_t>(index)];
            if (target.blockIndex) invalid();
            if (!parts[1].isNull()) {
                if (!parts[1].value().is_number_integer()) invalid();
                target.blockIndex = parts[1].value().get<std::int64_t>();
            }
            link.targets.push_back(std::move(target));
        }
    } else {
        link.targets = node.required<std::vector<LocalQuestionSourceTarget>>("targets");
    }
    return link;
}

Value Coding<LocalQuestionLevelSummary>::encode(const LocalQuestionLevelSummary& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("level", value.level)
        .set("sourceCount", value.sourceCount)
        .set("requested", value.requested)
        .set("sent", value.sent)
        .set("coverage", value.coverage);
    return builder.take();
}

LocalQuestionLevelSummary Coding<LocalQuestionLevelSummary>::decode(const Node& node) {
    return {node.required<std::int64_t>("level"), node.required<std::int64_t>("sourceCount"), node.required<bool>("requested"),
            node.required<bool>("sent"), node.required<UnderstandingEngine::LocalMemorySelectionCoverage>("coverage")};
}

Value Coding<LocalQuestionRecord::Statement>::encode(const LocalQuestionRecord::Statement& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("text", value.text).set("aliases", value.aliases);
    return builder.take();
}

LocalQuestionRecord::Statement Coding<LocalQuestionRecord::Statement>::decode(const Node& node) {
    return {node.required<std::string>("text"), node.required<std::vector<std::string>>("aliases")};
}

namespace {

std::optional<LocalMemoryAnswer::Sufficiency> sufficiencyMember(const Node& node) {
    if (!node.has("sufficiency")) return std::nullopt;
    const auto member = node.member("sufficiency");
    const auto text = member.as<std::string>();
    const auto parsed = UnderstandingEngine::parseLocalMemoryAnswerSufficiency(text);
    if (!parsed) member.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
    return parsed;
}

} // namespace

Value Coding<LocalQuestionRecord>::encode(const LocalQuestionRecord& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("id", value.id)
        .set("askedAt", value.askedAt)
        .set("question", value.question)
        .setIfPresent("conversationID", value.conversationID)
        .setIfPresent("retrievalQuestion", value.retrievalQuestion)
        .setIfPresent("timeZoneIdentifier", value.timeZoneIdentifier)
        .setIfPresent("answered", value.answered)
        .set("statements", value.statements)
        .set("sources", value.sources)
        .setIfPresent("missing", value.missing)
        .setIfPresent("coverage", value.coverage)
        .setIfPresent("errorCode", value.errorCode)
        .set("attempts", value.attempts)
        .setIfPresent("stopReason", value.stopReason);
    if (value.sufficiency)
        builder.set("sufficiency", std::string(UnderstandingEngine::toString(*value.sufficiency)));
    builder.setIfPresent("levels", value.levels)
        .setIfPresent("shownLevel", value.shownLevel)
        .setIfPresent("admissions", value.admissions)
        .setIfPresent("gateConsulted", value.gateConsulted);
    return builder.take();
}

LocalQuestionRecord Coding<LocalQuestionRecord>::decode(const Node& node) {
    LocalQuestionRecord record;
    record.id = node.required<UUID>("id");
    record.askedAt = node.required<Date>("askedAt");
    record.question = node.required<std::string>("question");
    record.conversationID = node.optional<std::string>("conversationID");
    record.retrievalQuestion = node.optional<std::string>("retrievalQuestion");
    record.timeZoneIdentifier = node.optional<std::string>("timeZoneIdentifier");
    record.answered = node.optional<bool>("answered");
    record.statements = node.required<std::vector<LocalQuestionRecord::Statement>>("statements");
    record.sources = node.required<std::vector<LocalQuestionSourceLink>>("sources");
    record.missing = node.optional<std::string>("missing");
    record.coverage = node.optional<UnderstandingEngine::LocalMemorySelectionCoverage>("coverage");
    record.errorCode = node.optional<std::string>("errorCode");
    record.attempts = node.required<std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit>>("attempts");
    record.stopReason = node.optional<std::string>("stopReason");
    record.sufficiency = sufficiencyMember(node);
    record.levels = node.optional<std::vector<LocalQuestionLevelSummary>>("levels");
    record.shownLevel = node.optional<std::int64_t>("shownLevel");
    record.admissions = node.optional<std::vector<LocalQuestionAdmission>>("admissions");
    record.gateConsulted = node.optional<bool>("gateConsulted");
    return record;
}

} // namespace Platform::JSON
