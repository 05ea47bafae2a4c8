#include <unordered_map>

#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

namespace {

using namespace MemoryTesting;
namespace JSON = Platform::JSON;

const JSON::WriteOptions memoryOptions{.keys = JSON::KeyOrder::sorted, .slashes = JSON::Slashes::raw};

template <class T>
std::string bytes(const T& value) {
    return JSON::encodeBytes(value, {}, memoryOptions);
}

const Platform::UUID C = *Platform::UUID::parse("00000000-0000-0000-0000-0000000000C1");
const Platform::UUID O = *Platform::UUID::parse("00000000-0000-0000-0000-0000000000B2");
const std::string CT = "00000000-0000-0000-0000-0000000000C1";
const std::string OT = "00000000-0000-0000-0000-0000000000B2";

MemoryClaimRef claimRef(std::string version, std::string claimID) {
    return MemoryClaimRef{MemoryReportRef{O, C, std::move(version)}, std::move(claimID)};
}

TEST(LocalMemoryTypesTest, EnumerationsAndReferencesHaveTheirFixedJSONBytes) {
    EXPECT_EQ(bytes(MemorySourceID::context(C)), R"({"context":{"_0":")" + CT + R"("}})");
    EXPECT_EQ(bytes(MemorySourceID::observation(C, O)),
              R"({"observation":{"contextID":")" + CT + R"(","observationID":")" + OT + R"("}})");
    EXPECT_EQ(bytes(MemorySourceID::evidence({C, "e/1"})),
              R"({"evidence":{"_0":{"contextID":")" + CT + R"(","evidenceID":"e/1"}}})");
    EXPECT_EQ(bytes(MemorySourceID::vazozer(O)), R"({"vazozer":{"_0":")" + OT + R"("}})");
    EXPECT_EQ(bytes(MemoryDependency::source(MemorySourceID::observation(C, O))),
              R"({"source":{"_0":{"observation":{"contextID":")" + CT + R"(","observationID":")" + OT + R"("}}}})");
    EXPECT_EQ(bytes(MemoryDependency::claim(claimRef("v", "c1"))),
              R"({"claim":{"_0":{"claimID":"c1","report":{"analysisID":")" + OT + R"(","contextID":")" + CT +
                  R"(","version":"v"}}}})");

    const HumanAssertion assertion{C, "Wrong", Platform::Date::fromSecondsSinceReferenceDate(12.5), {{}, C}};
    EXPECT_EQ(bytes(assertion), R"({"createdAt":12.5,"id":")" + CT +
                                    R"(","provenance":{"interventionID":")" + CT +
                                    R"(","kind":"humanAssertion"},"text":"Wrong"})");
    const HumanCorrection orphaned{assertion, std::nullopt, {}, HumanCorrection::State::orphaned, std::nullopt};
    EXPECT_EQ(bytes(orphaned), R"({"assertion":)" + bytes(assertion) + R"(,"sourceScope":[],"state":"orphaned"})");
    EXPECT_EQ(JSON::decodeBytes<HumanCorrection>(bytes(orphaned)), orphaned);

    const MemoryRevision largest{C, 18446744073709551615ULL};
    EXPECT_EQ(bytes(largest), R"({"generation":18446744073709551615,"storeID":")" + CT + R"("})");
    EXPECT_EQ(JSON::decodeBytes<MemoryRevision>(bytes(largest)), largest);
}

TEST(LocalMemoryTypesTest, EnumerationReadingNeedsExactlyOneKnownCase) {
    const std::string context = R"("context":{"_0":")" + CT + R"("})";
    const std::string vazozer = R"("vazozer":{"_0":")" + CT + R"("})";
    for (const auto& text : {"{" + context + "," + vazozer + "}", std::string("{}"), std::string(R"({"other":{}})")}) {
        try {
            (void)JSON::decodeBytes<MemorySourceID>(text);
            ADD_FAILURE() << text;
        } catch (const JSON::DecodingError& error) {
            EXPECT_EQ(error.kind(), JSON::DecodingError::Case::typeMismatch) << text;
            EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_EQ(JSON::decodeBytes<MemorySourceID>("{" + vazozer + R"(,"extra":1})"), MemorySourceID::vazozer(C));
    EXPECT_THROW((void)JSON::decodeBytes<MemoryDependency>(R"({"source":{}})"), JSON::DecodingError);

    const auto lower = JSON::decodeBytes<MemorySourceID>(R"({"context":{"_0":"00000000-0000-0000-0000-0000000000c1"}})");
    EXPECT_EQ(bytes(lower), R"({"context":{"_0":")" + CT + R"("}})");
}

TEST(LocalMemoryTypesTest, RecordsReadStrictlyAndCompareAsSets) {
    EXPECT_THROW((void)JSON::decodeBytes<MemoryClaimDisposition>(R"("Active")"), JSON::DecodingError);
    EXPECT_EQ(JSON::decodeBytes<MemoryClaimDisposition>(R"("pendingHumanReview")"),
              MemoryClaimDisposition::pendingHumanReview);
    EXPECT_THROW((void)JSON::decodeBytes<MemoryLinkKind>(R"("Supersedes")"), JSON::DecodingError);
    EXPECT_EQ(JSON::decodeBytes<MemoryLinkKind>(R"("supersedes")"), MemoryLinkKind::supersedes);

    const auto target = claimRef("v", "c1");
    const MemoryRelation relation{MemoryLinkKind::contradiction, target, claimRef("w", "link-p")};
    auto object = JSON::encode(relation);
    EXPECT_EQ(JSON::decode<MemoryRelation>(object), relation);
    object.erase("justification");
    EXPECT_THROW((void)JSON::decode<MemoryRelation>(object), JSON::DecodingError);

    const HumanAssertion assertion{C, "Wrong", Platform::Date::fromSecondsSince1970(5), {{}, C}};
    auto assertionObject = JSON::encode(assertion);
    assertionObject["provenance"]["kind"] = "human";
    EXPECT_THROW((void)JSON::decode<HumanAssertion>(assertionObject), JSON::DecodingError);

    HumanCorrection correction{assertion, target,
                               {MemorySourceID::context(C), MemorySourceID::vazozer(O), MemorySourceID::vazozer(C)},
                               HumanCorrection::State::active, std::nullopt};
    auto correctionObject = JSON::encode(correction);
    EXPECT_FALSE(correctionObject.contains("replaces"));
    auto& scope = correctionObject["sourceScope"];
    std::reverse(scope.begin(), scope.end());
    EXPECT_EQ(JSON::decode<HumanCorrection>(correctionObject), correction);
    EXPECT_EQ(correction.id(), assertion.id);

    const auto parsedRef = JSON::decodeBytes<ObservationRef>(R"({"contextID":")" + CT + R"(","observationID":")" + OT +
                                                             R"(","x":1})");
    EXPECT_EQ(parsedRef, (ObservationRef{C, O}));
    EXPECT_THROW((void)JSON::decodeBytes<ObservationRef>(R"({"contextID":")" + CT + R"("})"), JSON::DecodingError);
    EXPECT_THROW((void)JSON::decodeBytes<ObservationRef>(R"({"contextID":"x","observationID":")" + OT + R"("})"),
                 JSON::DecodingError);
    EXPECT_EQ(JSON::decodeBytes<EvidenceRef>(bytes(EvidenceRef{C, ""})), (EvidenceRef{C, ""}));
}

TEST(LocalMemoryTypesTest, EvidenceIdsCompareByBytesWhileClaimTextsCompareCanonically) {
    const EvidenceRef precomposed{C, "\u00e9"};
    const EvidenceRef decomposed{C, "e\u0301"};
    EXPECT_NE(precomposed, decomposed);
    std::unordered_map<EvidenceRef, int> map{{precomposed, 1}, {decomposed, 2}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_NE((EvidenceRef{C, "e1"}), (EvidenceRef{O, "e1"}));
    EXPECT_NE((ObservationRef{C, O}), (ObservationRef{O, O}));

    EXPECT_EQ(claimRef("v", "\u00e9"), claimRef("v", "e\u0301"));
    EXPECT_EQ(std::hash<MemoryClaimRef>{}(claimRef("v", "\u00e9")), std::hash<MemoryClaimRef>{}(claimRef("v", "e\u0301")));
    EXPECT_NE(claimRef("v", "c1"), claimRef("v", "c2"));

    const MemorySourceSet sources{MemorySourceID::context(C), MemorySourceID::vazozer(C)};
    EXPECT_EQ(sources.size(), 2u);
}

TEST(LocalMemoryTypesTest, SourceAndClaimKeysHashTheirTextForms) {
    EXPECT_EQ(LocalMemoryStore::sourceKey(MemorySourceID::context(C)), Platform::sha256Hex("context:" + CT));
    EXPECT_EQ(LocalMemoryStore::sourceKey(MemorySourceID::observation(C, O)),
              Platform::sha256Hex("observation:" + CT + ":" + OT));
    EXPECT_EQ(LocalMemoryStore::sourceKey(MemorySourceID::evidence({C, "e:1"})), Platform::sha256Hex("evidence:" + CT + ":e:1"));
    EXPECT_EQ(LocalMemoryStore::sourceKey(MemorySourceID::vazozer(C)), Platform::sha256Hex("vazozer:" + CT));
    EXPECT_NE(LocalMemoryStore::sourceKey(MemorySourceID::vazozer(C)), LocalMemoryStore::sourceKey(MemorySourceID::context(C)));

    const std::string version(64, 'a');
    EXPECT_EQ(LocalMemoryStore::claimKey(claimRef(version, "c7")),
              Platform::sha256Hex(OT + "/" + CT + "/64:" + version + "2:c7"));
    EXPECT_NE(LocalMemoryStore::claimKey(claimRef("a", "1b")), LocalMemoryStore::claimKey(claimRef("a1", "b")));
    for (const auto& key : {LocalMemoryStore::claimKey(claimRef(std::string(500, 'x'), "")),
                            LocalMemoryStore::sourceKey(MemorySourceID::evidence({C, std::string(300, 'q')}))}) {
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(LocalMemoryTypesTest, ActiveHumanAssertionsKeepTheOrderOfCorrections) {
    MemorySnapshot snapshot;
    const auto make = [](int n, HumanCorrection::State state) {
        return HumanCorrection{HumanAssertion{uuid(n), "t" + std::to_string(n), {}, {{}, uuid(n)}}, std::nullopt, {},
                               state, std::nullopt};
    };
    snapshot.corrections = {make(1, HumanCorrection::State::replaced), make(2, HumanCorrection::State::active),
                            make(3, HumanCorrection::State::orphaned), make(4, HumanCorrection::State::active)};
    const auto assertions = snapshot.activeHumanAssertions();
    ASSERT_EQ(assertions.size(), 2u);
    EXPECT_EQ(assertions[0].id, uuid(2));
    EXPECT_EQ(assertions[1].id, uuid(4));
}

} // namespace

#include "UnderstandingEngine/Memory/MemoryQualificationCase.hpp"

namespace {

TEST(MemoryQualificationCaseTest, ReadsAndWritesItsJSONForm) {
    MemoryCase memoryCase;
    memoryCase.id = "case-1";
    memoryCase.protocolCase = "P1";
    memoryCase.name = "Supersession";
    memoryCase.origin = {memoryContext(1, {"Budget approved"}), memoryReport(1, cite(1, 1, "Budget"), {}), uuid(7)};
    memoryCase.session = memoryContext(2, {"Budget refused"});
    memoryCase.expected.allowed = {{"supersedes", {"reported"}}, {"sideways", {}}};
    memoryCase.expected.notes = "n";
    auto object = JSON::encode(memoryCase);
    EXPECT_FALSE(object.contains("humanAssertion"));
    EXPECT_EQ(object["expected"]["allowed"][1]["kind"], "sideways");

    object["humanAssertion"] = nullptr;
    const auto read = JSON::decode<MemoryCase>(object);
    EXPECT_FALSE(read.humanAssertion);
    EXPECT_EQ(JSON::encode(read), JSON::encode(memoryCase));
    object["humanAssertion"] = {{"claimID", "s"}, {"text", "No"}};
    EXPECT_EQ(JSON::decode<MemoryCase>(object).humanAssertion->text, "No");

    auto noNotes = object;
    noNotes["expected"].erase("notes");
    auto stringFlag = object;
    stringFlag["expected"]["abstentionAllowed"] = "yes";
    for (const auto& broken : {noNotes, stringFlag}) EXPECT_THROW((void)JSON::decode<MemoryCase>(broken), JSON::DecodingError);
}

} // namespace
