#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

#include <algorithm>
#include <array>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashUUID(const Platform::UUID& id) { return std::hash<Platform::UUID>{}(id); }

} // namespace

bool memoryTextEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return Platform::Text::canonicallyEquivalent(a, b);
}

std::size_t memoryTextHash(std::string_view text) {
    if (isASCII(text)) return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(Platform::Text::nfc(text));
}

bool MemoryReportRef::operator==(const MemoryReportRef& other) const {
    return analysisID == other.analysisID && contextID == other.contextID && memoryTextEqual(version, other.version);
}

bool MemoryClaimRef::operator==(const MemoryClaimRef& other) const {
    return report == other.report && memoryTextEqual(claimID, other.claimID);
}

MemorySourceID MemorySourceID::context(Platform::UUID contextID) {
    MemorySourceID result;
    result.kind_ = Case::context;
    result.id_ = contextID;
    return result;
}

MemorySourceID MemorySourceID::observation(Platform::UUID contextID, Platform::UUID observationID) {
    MemorySourceID result;
    result.kind_ = Case::observation;
    result.id_ = contextID;
    result.observationID_ = observationID;
    return result;
}

MemorySourceID MemorySourceID::evidence(EvidenceRef reference) {
    MemorySourceID result;
    result.kind_ = Case::evidence;
    result.id_ = reference.contextID;
    result.evidence_ = std::move(reference);
    return result;
}

MemorySourceID MemorySourceID::vazozer(Platform::UUID recordID) {
    MemorySourceID result;
    result.kind_ = Case::vazozer;
    result.id_ = recordID;
    return result;
}

bool MemorySourceID::operator==(const MemorySourceID& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Case::context:
    case Case::vazozer: return id_ == other.id_;
    case Case::observation: return id_ == other.id_ && observationID_ == other.observationID_;
    case Case::evidence: return evidence_ == other.evidence_;
    }
    return false;
}

MemoryDependency MemoryDependency::source(MemorySourceID source) { return MemoryDependency(std::move(source)); }
MemoryDependency MemoryDependency::claim(MemoryClaimRef claim) { return MemoryDependency(std::move(claim)); }

std::string_view toString(MemoryClaimDisposition disposition) noexcept {
    switch (disposition) {
    case MemoryClaimDisposition::active: return "active";
    case MemoryClaimDisposition::historical: return "historical";
    case MemoryClaimDisposition::corrected: return "corrected";
    case MemoryClaimDisposition::pendingHumanReview: return "pendingHumanReview";
    }
    return "active";
}

std::optional<MemoryClaimDisposition> parseMemoryClaimDisposition(std::string_view text) noexcept {
    for (const auto value : {MemoryClaimDisposition::active, MemoryClaimDisposition::historical,
                             MemoryClaimDisposition::corrected, MemoryClaimDisposition::pendingHumanReview}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

bool HumanAssertion::operator==(const HumanAssertion& other) const {
    return id == other.id && memoryTextEqual(text, other.text) && createdAt == other.createdAt &&
           provenance == other.provenance;
}

std::string_view toString(HumanCorrection::State state) noexcept {
    switch (state) {
    case HumanCorrection::State::active: return "active";
    case HumanCorrection::State::replaced: return "replaced";
    case HumanCorrection::State::orphaned: return "orphaned";
    }
    return "active";
}

std::vector<HumanAssertion> MemorySnapshot::activeHumanAssertions() const {
    std::vector<HumanAssertion> result;
    for (const auto& correction : corrections) {
        if (correction.state == HumanCorrection::State::active) result.push_back(correction.assertion);
    }
    return result;
}

LocalMemoryError::LocalMemoryError(Case kind)
    : Platform::Error("The operation couldn't be completed. (" + std::string(domain) + " error " +
                      std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

std::string LocalMemoryError::typeName() const { return std::string(domain); }

} // namespace UnderstandingEngine

using namespace UnderstandingEngine;

std::size_t std::hash<EvidenceRef>::operator()(const EvidenceRef& value) const noexcept {
    return combine(hashUUID(value.contextID), std::hash<std::string_view>{}(value.evidenceID));
}

std::size_t std::hash<ObservationRef>::operator()(const ObservationRef& value) const noexcept {
    return combine(hashUUID(value.contextID), hashUUID(value.observationID));
}

std::size_t std::hash<MemoryReportRef>::operator()(const MemoryReportRef& value) const noexcept {
    return combine(combine(hashUUID(value.analysisID), hashUUID(value.contextID)), memoryTextHash(value.version));
}

std::size_t std::hash<MemoryClaimRef>::operator()(const MemoryClaimRef& value) const noexcept {
    return combine(std::hash<MemoryReportRef>{}(value.report), memoryTextHash(value.claimID));
}

std::size_t std::hash<MemorySourceID>::operator()(const MemorySourceID& value) const noexcept {
    std::size_t seed = static_cast<std::size_t>(value.kind());
    switch (value.kind()) {
    case MemorySourceID::Case::context:
    case MemorySourceID::Case::vazozer: return combine(seed, hashUUID(value.id()));
    case MemorySourceID::Case::observation:
        return combine(combine(seed, hashUUID(value.id())), hashUUID(value.observationID()));
    case MemorySourceID::Case::evidence: return combine(seed, std::hash<EvidenceRef>{}(value.evidenceRef()));
    }
    return seed;
}

std::size_t std::hash<MemoryDependency>::operator()(const MemoryDependency& value) const noexcept {
    if (value.isSource()) return combine(0, std::hash<MemorySourceID>{}(value.sourceID()));
    return combine(1, std::hash<MemoryClaimRef>{}(value.claimRef()));
}

std::size_t std::hash<MemoryRelation>::operator()(const MemoryRelation& value) const noexcept {
    return combine(combine(static_cast<std::size_t>(value.kind), std::hash<MemoryClaimRef>{}(value.target)),
                   std::hash<MemoryClaimRef>{}(value.justification));
}

namespace Platform::JSON {

namespace {

Value payload(Value inner) {
    Value object = Value::object();
    object["_0"] = std::move(inner);
    return object;
}

Value singleCase(std::string_view name, Value inner) {
    Value object = Value::object();
    object[std::string(name)] = std::move(inner);
    return object;
}

// The one known case name present in an enumeration object.
std::string caseName(const Node& node, std::initializer_list<std::string_view> names) {
    std::vector<std::string> found;
    for (const auto& [key, member] : node.members()) {
        if (std::find(names.begin(), names.end(), key) != names.end()) found.push_back(key);
    }
    if (found.size() != 1) node.fail(DecodingError::Case::typeMismatch, "Invalid number of keys found, expected one.");
    return found.front();
}

} // namespace

Value Coding<EvidenceRef>::encode(const EvidenceRef& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("contextID", value.contextID).set("evidenceID", value.evidenceID).take();
}
EvidenceRef Coding<EvidenceRef>::decode(const Node& node) {
    return EvidenceRef{node.required<UUID>("contextID"), node.required<std::string>("evidenceID")};
}

Value Coding<ObservationRef>::encode(const ObservationRef& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("contextID", value.contextID).set("observationID", value.observationID).take();
}
ObservationRef Coding<ObservationRef>::decode(const Node& node) {
    return ObservationRef{node.required<UUID>("contextID"), node.required<UUID>("observationID")};
}

Value Coding<QualifiedSourceCitation>::encode(const QualifiedSourceCitation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("contextID", value.contextID).set("citation", value.citation).take();
}
QualifiedSourceCitation Coding<QualifiedSourceCitation>::decode(const Node& node) {
    return QualifiedSourceCitation{node.required<UUID>("contextID"), node.required<SourceCitation>("citation")};
}

Value Coding<MemoryReportRef>::encode(const MemoryReportRef& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("analysisID", value.analysisID)
        .set("contextID", value.contextID)
        .set("version", value.version)
        .take();
}
MemoryReportRef Coding<MemoryReportRef>::decode(const Node& node) {
    return MemoryReportRef{node.required<UUID>("analysisID"), node.required<UUID>("contextID"),
                           node.required<std::string>("version")};
}

Value Coding<MemoryClaimRef>::encode(const MemoryClaimRef& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("report", value.report).set("claimID", value.claimID).take();
}
MemoryClaimRef Coding<MemoryClaimRef>::decode(const Node& node) {
    return MemoryClaimRef{node.required<MemoryReportRef>("report"), node.required<std::string>("claimID")};
}

Value Coding<MemorySourceID>::encode(const MemorySourceID& value, const Encoder& encoder) {
    switch (value.kind()) {
    case MemorySourceID::Case::context: return singleCase("context", payload(Coding<UUID>::encode(value.id(), encoder)));
    case MemorySourceID::Case::observation:
        return singleCase("observation", ObjectBuilder(encoder)
                                             .set("contextID", value.id())
                                             .set("observationID", value.observationID())
                                             .take());
    case MemorySourceID::Case::evidence:
        return singleCase("evidence", payload(Coding<EvidenceRef>::encode(value.evidenceRef(), encoder)));
    case MemorySourceID::Case::vazozer: return singleCase("vazozer", payload(Coding<UUID>::encode(value.id(), encoder)));
    }
    return Value::object();
}
MemorySourceID Coding<MemorySourceID>::decode(const Node& node) {
    const auto name = caseName(node, {"context", "observation", "evidence", "vazozer"});
    const auto inner = node.member(name);
    if (name == "context") return MemorySourceID::context(inner.required<UUID>("_0"));
    if (name == "observation") {
        return MemorySourceID::observation(inner.required<UUID>("contextID"), inner.required<UUID>("observationID"));
    }
    if (name == "evidence") return MemorySourceID::evidence(inner.required<EvidenceRef>("_0"));
    return MemorySourceID::vazozer(inner.required<UUID>("_0"));
}

Value Coding<MemoryDependency>::encode(const MemoryDependency& value, const Encoder& encoder) {
    if (value.isSource()) return singleCase("source", payload(Coding<MemorySourceID>::encode(value.sourceID(), encoder)));
    return singleCase("claim", payload(Coding<MemoryClaimRef>::encode(value.claimRef(), encoder)));
}
MemoryDependency Coding<MemoryDependency>::decode(const Node& node) {
    const auto name = caseName(node, {"source", "claim"});
    const auto inner = node.member(name);
    if (name == "source") return MemoryDependency::source(inner.required<MemorySourceID>("_0"));
    return MemoryDependency::claim(inner.required<MemoryClaimRef>("_0"));
}

namespace {
template <class Set>
Value encodeSet(const Set& set, const Encoder& encoder) {
    Value array = Value::array();
    for (const auto& member : set) array.push_back(Coding<typename Set::value_type>::encode(member, encoder));
    return array;
}
template <class Set>
Set decodeSet(const Node& node) {
    Set result;
    for (const auto& element : node.elements()) result.insert(element.as<typename Set::value_type>());
    return result;
}
} // namespace

Value Coding<MemoryClaimRecord>::encode(const MemoryClaimRecord& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("reference", value.reference)
        .set("claim", value.claim)
        .setValue("dependencies", encodeSet(value.dependencies, encoder))
        .take();
}
MemoryClaimRecord Coding<MemoryClaimRecord>::decode(const Node& node) {
    return MemoryClaimRecord{node.required<MemoryClaimRef>("reference"), node.required<UnderstandingClaim>("claim"),
                             decodeSet<MemoryDependencySet>(node.member("dependencies"))};
}

Value Coding<MemoryClaimDisposition>::encode(const MemoryClaimDisposition& value, const Encoder&) {
    return Value(std::string(toString(value)));
}
MemoryClaimDisposition Coding<MemoryClaimDisposition>::decode(const Node& node) {
    return StringEnumCoding<MemoryClaimDisposition, static_cast<std::string_view (*)(MemoryClaimDisposition) noexcept>(toString), parseMemoryClaimDisposition>::decode(node);
}

Value Coding<MemoryLinkKind>::encode(const MemoryLinkKind& value, const Encoder&) {
    return Value(std::string(toString(value)));
}
MemoryLinkKind Coding<MemoryLinkKind>::decode(const Node& node) {
    return StringEnumCoding<MemoryLinkKind, static_cast<std::string_view (*)(MemoryLinkKind) noexcept>(toString), parseMemoryLinkKind>::decode(node);
}

Value Coding<HumanAssertion>::encode(const HumanAssertion& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("text", value.text)
        .set("createdAt", value.createdAt)
        .setValue("provenance", ObjectBuilder(encoder)
                                    .setValue("kind", Value("humanAssertion"))
                                    .set("interventionID", value.provenance.interventionID)
                                    .take())
        .take();
}
HumanAssertion Coding<HumanAssertion>::decode(const Node& node) {
    const auto provenance = node.member("provenance");
    const auto kind = provenance.required<std::string>("kind");
    if (kind != "humanAssertion") {
        provenance.member("kind").fail(DecodingError::Case::dataCorrupted, "unknown value \"" + kind + "\"");
    }
    return HumanAssertion{node.required<UUID>("id"), node.required<std::string>("text"),
                          node.required<Date>("createdAt"),
                          HumanAssertion::Provenance{HumanAssertion::Provenance::Kind::humanAssertion,
                                                     provenance.required<UUID>("interventionID")}};
}

Value Coding<HumanCorrection>::encode(const HumanCorrection& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("assertion", value.assertion)
        .setIfPresent("target", value.target)
        .setValue("sourceScope", encodeSet(value.sourceScope, encoder))
        .setValue("state", Value(std::string(toString(value.state))))
        .setIfPresent("replaces", value.replaces)
        .take();
}
HumanCorrection Coding<HumanCorrection>::decode(const Node& node) {
    const auto stateText = node.required<std::string>("state");
    std::optional<HumanCorrection::State> state;
    for (const auto candidate :
         {HumanCorrection::State::active, HumanCorrection::State::replaced, HumanCorrection::State::orphaned}) {
        if (toString(candidate) == stateText) state = candidate;
    }
    if (!state) node.member("state").fail(DecodingError::Case::dataCorrupted, "unknown value \"" + stateText + "\"");
    return HumanCorrection{node.required<HumanAssertion>("assertion"), node.optional<MemoryClaimRef>("target"),
                           decodeSet<MemorySourceSet>(node.member("sourceScope")), *state,
                           node.optional<UUID>("replaces")};
}

Value Coding<MemoryRevision>::encode(const MemoryRevision& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("storeID", value.storeID).set("generation", value.generation).take();
}
MemoryRevision Coding<MemoryRevision>::decode(const Node& node) {
    return MemoryRevision{node.required<UUID>("storeID"), node.required<std::uint64_t>("generation")};
}

Value Coding<MemoryRelation>::encode(const MemoryRelation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("kind", value.kind)
        .set("target", value.target)
        .set("justification", value.justification)
        .take();
}
MemoryRelation Coding<MemoryRelation>::decode(const Node& node) {
    return MemoryRelation{node.required<MemoryLinkKind>("kind"), node.required<MemoryClaimRef>("target"),
                          node.required<MemoryClaimRef>("justification")};
}

} // namespace Platform::JSON
