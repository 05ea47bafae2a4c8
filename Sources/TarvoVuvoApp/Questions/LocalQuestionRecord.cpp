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

namespace {

using Sufficiency = LocalMemoryAnswer::Sufficiency;

std::optional<Sufficiency> sufficiencyMember(const Node& node, std::string_view key) {
    if (!node.has(key)) return std::nullopt;
    const auto member = node.member(key);
    const auto text = member.as<std::string>();
    const auto parsed = UnderstandingEngine::parseLocalMemoryAnswerSufficiency(text);
    if (!parsed) member.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
    return parsed;
}

// Writes a member: an optional one only when present.
class FieldWriter {
public:
    explicit FieldWriter(ObjectBuilder& builder) : builder_(&builder) {}

    template <class T>
    void operator()(std::string_view key, const T& value) const {
        builder_->set(key, value);
    }
    template <class T>
    void operator()(std::string_view key, const std::optional<T>& value) const {
        builder_->setIfPresent(key, value);
    }
    void operator()(std::string_view key, const std::optional<Sufficiency>& value) const {
        if (value) builder_->set(key, std::string(UnderstandingEngine::toString(*value)));
    }

private:
    ObjectBuilder* builder_;
};

// Reads a member: a plain one is required, an optional one may be missing or null.
class FieldReader {
public:
    explicit FieldReader(const Node& node) : node_(&node) {}

    template <class T>
    void operator()(std::string_view key, T& value) const {
        value = node_->required<T>(key);
    }
    template <class T>
    void operator()(std::string_view key, std::optional<T>& value) const {
        value = node_->optional<T>(key);
    }
    void operator()(std::string_view key, std::optional<Sufficiency>& value) const {
        value = sufficiencyMember(*node_, key);
    }

private:
    const Node* node_;
};

// Each record's members in the order they are written and read; one list serves both ways.

const auto targetFields = [](auto& value, const auto& field) {
    field("eventID", value.eventID);
    field("snapshotRecordID", value.snapshotRecordID);
    field("snapshotKey", value.snapshotKey);
    field("bodyVersion", value.bodyVersion);
    field("blockIndex", value.blockIndex);
};

// The targets follow, written compactly.
const auto linkFields = [](auto& value, const auto& field) {
    field("alias", value.alias);
    field("kind", value.kind);
    field("nature", value.nature);
    field("title", value.title);
    field("meeting", value.meeting);
};

const auto levelFields = [](auto& value, const auto& field) {
    field("level", value.level);
    field("sourceCount", value.sourceCount);
    field("requested", value.requested);
    field("sent", value.sent);
    field("coverage", value.coverage);
};

const auto statementFields = [](auto& value, const auto& field) {
    field("text", value.text);
    field("aliases", value.aliases);
};

const auto recordFields = [](auto& value, const auto& field) {
    field("id", value.id);
    field("askedAt", value.askedAt);
    field("question", value.question);
    field("conversationID", value.conversationID);
    field("retrievalQuestion", value.retrievalQuestion);
    field("timeZoneIdentifier", value.timeZoneIdentifier);
    field("answered", value.answered);
    field("statements", value.statements);
    field("sources", value.sources);
    field("missing", value.missing);
    field("coverage", value.coverage);
    field("errorCode", value.errorCode);
    field("attempts", value.attempts);
    field("stopReason", value.stopReason);
    field("sufficiency", value.sufficiency);
    field("levels", value.levels);
    field("shownLevel", value.shownLevel);
    field("admissions", value.admissions);
    field("gateConsulted", value.gateConsulted);
};

template <class Record, class Fields>
Value written(const Record& value, const Encoder& encoder, const Fields& fields) {
    ObjectBuilder builder(encoder);
    fields(value, FieldWriter(builder));
    return builder.take();
}

template <class Record, class Fields>
Record read(const Node& node, const Fields& fields) {
    Record value;
    fields(value, FieldReader(node));
    return value;
}

} // namespace

Value Coding<LocalQuestionSourceTarget>::encode(const LocalQuestionSourceTarget& value, const Encoder& encoder) {
    return written(value, encoder, targetFields);
}

LocalQuestionSourceTarget Coding<LocalQuestionSourceTarget>::decode(const Node& node) {
    return read<LocalQuestionSourceTarget>(node, targetFields);
}

Value Coding<LocalQuestionSourceLink>::encode(const LocalQuestionSourceLink& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    linkFields(value, FieldWriter(builder));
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
    auto link = read<LocalQuestionSourceLink>(node, linkFields);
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
    return written(value, encoder, levelFields);
}

LocalQuestionLevelSummary Coding<LocalQuestionLevelSummary>::decode(const Node& node) {
    return read<LocalQuestionLevelSummary>(node, levelFields);
}

Value Coding<LocalQuestionRecord::Statement>::encode(const LocalQuestionRecord::Statement& value, const Encoder& encoder) {
    return written(value, encoder, statementFields);
}

LocalQuestionRecord::Statement Coding<LocalQuestionRecord::Statement>::decode(const Node& node) {
    return read<LocalQuestionRecord::Statement>(node, statementFields);
}

Value Coding<LocalQuestionRecord>::encode(const LocalQuestionRecord& value, const Encoder& encoder) {
    return written(value, encoder, recordFields);
}

LocalQuestionRecord Coding<LocalQuestionRecord>::decode(const Node& node) {
    return read<LocalQuestionRecord>(node, recordFields);
}

} // namespace Platform::JSON
