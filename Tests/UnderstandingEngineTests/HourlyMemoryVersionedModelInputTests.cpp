#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

using namespace HourlyExample;
using Model = UnderstandingEngine::HourlyMemoryVersionedModelInput;

namespace {

const std::string legendLine =
    "Chaque observation porte un identifiant unique vXoY : Y est son rang dans la chronologie, X le numéro de sa "
    "version complète vX (source, état exact, champs, visibilité et terminaux). Cite vXoY pour le texte de cette "
    "source ; cite le repère de champ vXoYfM imprimé dans la chronologie pour un état editing. Une observation sans "
    "instantané s'écrit limite-oY et ne porte aucun texte. Recopie ces identifiants tels quels : toute autre "
    "combinaison de version et d'observation n'existe pas et sera refusée. Les bN et tN partagés ne sont que des "
    "valeurs : ils ne désignent ni une fenêtre, ni une identité de terminal, ni une date. Leur appartenance exacte "
    "est donnée séparément pour chaque version. Les tN d'un bloc s'assemblent dans l'ordre sans ajout/retrait et les "
    "répétitions comptent. Les mN décrivent le type et la visibilité. Chaque substitution [a,b[ porte sur les "
    "ordinaux de l'ancienne liste ; appliquer les substitutions de droite à gauche. Tous les autres blocs et les "
    "répétitions restent dans leur ordre. La chronologie conserve toutes les observations et revisites.\n";

const std::string exampleText =
    "HEURE UTC [2024-05-01T10:00:00Z, 2024-05-01T11:00:00Z[\n"
    "Présence observée du registre : 90.5 secondes ; 3 événements. Ce n'est pas une durée de travail.\n" +
    legendLine +
    "\n"
    "FENÊTRE c1 : app=\"Message\", bundle=null, URL=null\n"
    "v1 : titre=null, document=null ; complet ; observations exactes=[v1o1]\n"
    "  Blocs en ordre (valeurs non citables) : [b1,b2,b3]\n"
    "m1 : label ; rôle=\"AXStaticText\" ; attribut=\"AXTitle\" ; visibilité=intersectsViewport ; focus=false\n"
    "  b1 m1 — extraits en ordre :\n"
    "    t1=\"Subject\"\n"
    "m2 : editing ; rôle=\"AXTextField\" ; attribut=\"AXValue\" ; visibilité=intersectsViewport ; focus=true\n"
    "  b2 m2 — extraits en ordre :\n"
    "    t2=\"Bonjour\"\n"
    "m3 : reading ; rôle=\"AXButton\" ; attribut=\"AXTitle\" ; visibilité=intersectsViewport ; focus=false\n"
    "  b3 m3 — extraits en ordre :\n"
    "    t3=\"Envoyer\"\n"
    "v2 : titre=null, document=null ; complet ; observations exactes=[v2o2]\n"
    "  Depuis v1, substituer [1,2[ par [b4] ; total 3 blocs.\n"
    "  b4 m2 — extraits en ordre :\n"
    "    t4=\"Message\"\n"
    "\n"
    "CHRONOLOGIE — secondes relatives au début de l'heure ; +durée = présence observée attribuée à cette visite, "
    "jamais durée estimée.\n"
    "v1o1 @10.0s : captured, newSnapshot, +60.0s\n"
    "  champ v1o1f1 : ordinal 1 de v1, valeur b2 ; libellés du même nœud=[b1]\n"
    "v2o2 @70.0s : captured, modifiedSnapshot, +30.5s\n"
    "  champ v2o2f1 : ordinal 1 de v2, valeur b4 ; libellés du même nœud=[b1]\n"
    "limite-o3 @100.5s : sans contenu, excluded, boundary, +0.0s\n"
    "Diagnostic heure : longGap\n"
    "Borne suivante non citable @3620.0s : captured. Elle clôt uniquement la dernière durée observée.\n"
    "\n"
    "DÉCLARATIONS HUMAINES ULTÉRIEURES — données distinctes des observations AX. Leur date est celle de "
    "l'intervention, pas celle de l'activité. Elles corrigent l'interprétation ; elles ne prouvent pas une action "
    "observée. Chaque texte exact sera ajouté localement au rapport, sans paraphrase.\n"
    "h1 ; intervention Unix=1714561200.0 ; observations liées=[v1o1] ; note exacte=\"Bonjour\"\n";

Model::EventSet only(std::initializer_list<int> ns) {
    Model::EventSet set;
    for (const int n : ns) set.insert(id(n));
    return set;
}

template <class F>
void expectInputError(F&& f, HourlyMemoryInputError::Case kind) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.kind(), kind);
    }
}

} // namespace

TEST(HourlyMemoryVersionedModelInputTest, RendersTheExampleHourByteForByte) {
    EXPECT_EQ(legendLine.size(), 1'097u);
    const auto model = Model::fromInput(correctedHour(), 280'000);
    EXPECT_EQ(model.input(), exampleText);
    EXPECT_EQ(model.input().size(), 3'019u);
    EXPECT_EQ(model.fingerprint(), correctedHour().prepare(Model::maximumArchiveBytes).fingerprint);
    const Model::Metrics expected{.events = 3, .contexts = 1, .snapshots = 2, .blockOccurrences = 6,
                                  .distinctBlockPresentations = 4, .distinctTexts = 4, .distinctFragments = 4,
                                  .factoredTexts = 0, .inputBytes = 3'019};
    EXPECT_EQ(model.metrics(), expected);
    EXPECT_EQ(model.printedEditingAliases(), (std::vector<std::string>{"v1o1f1", "v2o2f1"}));
    EXPECT_EQ(model.observationAlias(id(3)), "limite-o3");
    EXPECT_EQ(model.fieldAlias("v2o2", 1), "v2o2f1");
    EXPECT_EQ(model.fieldAlias("v2o2", 0), std::nullopt); // a label
    EXPECT_EQ(model.fieldAlias("limite-o3", 0), std::nullopt);
}

TEST(HourlyMemoryVersionedModelInputTest, ByteBudgetAcceptsAnExactFitOnly) {
    EXPECT_EQ(Model::fromInput(correctedHour(), 3'019).input().size(), 3'019u);
    try {
        Model::fromInput(correctedHour(), 3'018);
        ADD_FAILURE() << "no error";
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.kind(), HourlyMemoryInputError::Case::limitExceeded);
        EXPECT_EQ(error.resource(), HourlyMemoryInputError::Resource::preparedBytes);
        EXPECT_EQ(error.limit(), 3'018);
        EXPECT_EQ(error.actualAtLeast(), 3'019);
    }
    expectInputError([] { Model::fromInput(hour(), 0); }, HourlyMemoryInputError::Case::invalidLimits);
}

TEST(HourlyMemoryVersionedModelInputTest, BatchPartsKeepTheHourRanks) {
    const auto model = Model::fromInput(hour(), 280'000, only({2}));
    const auto& text = model.input();
    EXPECT_NE(text.find("FRAGMENT DE L\u2019HEURE"), std::string::npos);
    EXPECT_NE(text.find("\nv2o2 @70.0s"), std::string::npos);
    EXPECT_EQ(text.find("v1o1"), std::string::npos);
    EXPECT_EQ(text.find("limite-o3"), std::string::npos);
    EXPECT_NE(text.find("3 événements"), std::string::npos); // the register counts the whole hour
    EXPECT_EQ(text.find("Borne suivante"), std::string::npos); // the last event is not in this part
    EXPECT_EQ(model.metrics().events, 1);
    EXPECT_EQ(model.metrics().snapshots, 1);

    const auto whole = Model::fromInput(hour(), 280'000, only({1, 2, 3}));
    EXPECT_NE(whole.input().find("FRAGMENT DE L\u2019HEURE"), std::string::npos); // notice even with every event
    EXPECT_NE(whole.input().find("Borne suivante"), std::string::npos);

    expectInputError([] { Model::fromInput(hour(), 280'000, Model::EventSet{}); },
                     HourlyMemoryInputError::Case::invalidInput);
    expectInputError([] { Model::fromInput(hour(), 280'000, only({7})); },
                     HourlyMemoryInputError::Case::invalidInput);
}

TEST(HourlyMemoryVersionedModelInputTest, FactorsLongTextsIntoSharedFragments) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> printedSizes; // each fragment at its first print
        std::size_t parts;
    };
    std::string pattern;
    while (pattern.size() < 5'000) pattern += "abcdefghij";
    pattern.resize(5'000);
    const std::string accent = "\xC3\xA9"; // two bytes
    const std::vector<Case> cases = {
        {"5,000 bytes without line feed", pattern, {2'048, 2'048, 904}, 3},
        {"equal chunks share a fragment", std::string(5'000, 'a'), {2'048, 904}, 3},
        {"exactly 2,048 bytes", std::string(2'048, 'a'), {2'048}, 1},
        {"a character across the cut", std::string(2'047, 'a') + accent + std::string(10, 'b'), {2'047, 12}, 2},
        {"a line feed before the cut", std::string(100, 'a') + "\n" + std::string(2'000, 'b'), {101, 2'000}, 2},
        {"empty", "", {0}, 1},
    };
    for (const auto& c : cases) {
        auto input = hour();
        input.texts.push_back({5, c.text});
        const auto model = Model::fromInput(input, 280'000);
        // The unreferenced text is printed as a free value, after the four fragments of the blocks.
        const std::string prefix = "Valeur sans bloc citable : ";
        const auto start = model.input().find(prefix);
        ASSERT_NE(start, std::string::npos) << c.name;
        const auto end = model.input().find('\n', start);
        const auto line = model.input().substr(start + prefix.size(), end - start - prefix.size());
        std::vector<std::size_t> printed;
        std::size_t parts = 0;
        for (std::size_t from = 0; from <= line.size(); ++parts) {
            auto to = line.find(" ; t", from);
            if (to == std::string::npos) to = line.size();
            const auto part = line.substr(from, to - from);
            if (const auto equals = part.find('='); equals != std::string::npos) {
                printed.push_back(Platform::JSON::parse("[" + part.substr(equals + 1) + "]").at(0).get<std::string>().size());
            }
            from = to + 3;
        }
        EXPECT_EQ(printed, c.printedSizes) << c.name;
        EXPECT_EQ(parts, c.parts) << c.name;
        EXPECT_EQ(model.metrics().distinctFragments, static_cast<std::int64_t>(4 + c.printedSizes.size())) << c.name;
        EXPECT_EQ(model.metrics().factoredTexts, c.parts > 1 ? 1 : 0) << c.name;
    }
}

TEST(HourlyMemoryVersionedModelInputTest, PrintsRepeatedBlockListsAndFragmentsOnce) {
    auto input = hour();
    auto third = input.snapshots[0];
    third.id = 3;
    third.source.windowID = "w2"; // another window with the first list of blocks
    input.snapshots.push_back(third);
    input.events[2] = {.id = id(3), .timestamp = at(100.5), .snapshotID = 3, .snapshotRecordID = id(3, 0xF0),
                       .change = HourlyMemoryEvent::Change::revisitedSnapshot};
    sealKeys(input);
    const auto model = Model::fromInput(input, 280'000);
    const auto& text = model.input();
    EXPECT_NE(text.find("FENÊTRE c2"), std::string::npos);
    EXPECT_NE(text.find("v3 : titre=null, document=null ; complet ; observations exactes=[v3o3]\n"
                        "  Blocs identiques à v1 (3 occurrences, mêmes ordinaux).\n"),
              std::string::npos);
    EXPECT_EQ(text.find("t1=", text.find("t1=") + 1), std::string::npos);
    EXPECT_EQ(model.metrics().contexts, 2);
    EXPECT_EQ(model.metrics().distinctBlockPresentations, 4);
}

TEST(HourlyMemoryVersionedModelInputTest, CarryInIsRankOneWithANegativeOffset) {
    auto input = hour();
    input.carryIn = HourlyMemoryEvent{.id = id(5), .timestamp = at(-20), .snapshotID = 1,
                                      .snapshotRecordID = id(1, 0xF0), .change = HourlyMemoryEvent::Change::newSnapshot,
                                      .observedSeconds = 10, .vuvoEventID = id(1)};
    input.timeLedger[0].seconds = 70;
    const auto model = Model::fromInput(input, 280'000);
    EXPECT_NE(model.input().find("v1o1 @-20.0s : captured, newSnapshot, +10.0s ; observation antérieure prolongeant "
                                 "cette heure\n"),
              std::string::npos);
    EXPECT_NE(model.input().find("observations exactes=[v1o1,v1o2]"), std::string::npos);
    EXPECT_EQ(model.metrics().events, 3);
    EXPECT_NO_THROW(Model::fromInput(input, 280'000, only({5})));
}

TEST(HourlyMemoryVersionedModelInputTest, SparseSubstitutionsReproduceTheNewList) {
    using UnderstandingEngine::HourlyModelText::sparseSubstitutions;
    using List = std::vector<std::int64_t>;
    struct Case {
        List before, after;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, {0, 1, 2}, ""},
        {{0, 1, 2}, {0, 5, 2}, "[1,2[ par [b6]"},
        {{0, 1, 2}, {0, 1, 2, 3}, "[3,3[ par [b4]"},
        {{0, 1, 2, 3}, {0, 3}, "[1,3[ par []"},
        {{0, 1, 2, 3, 4}, {0, 9, 2, 4}, "[1,2[ par [b10] ; [3,4[ par []"},
        {{}, {1, 2}, "[0,0[ par [b2,b3]"},
        {{1, 2}, {}, "[0,2[ par []"},
        {{0, 1, 2, 3, 4, 5}, {9, 1, 2, 3, 4, 8}, "[0,1[ par [b10] ; [5,6[ par [b9]"},
        {{1, 1, 1}, {1, 1}, "[2,3[ par []"},
        // Two shortest scripts exist; the same one is always chosen, since it changes the text.
        {{1, 2}, {2, 1}, "[0,1[ par [] ; [2,2[ par [b2]"},
        {{7, 1, 2, 3}, {1, 2, 3, 7}, "[0,1[ par [] ; [4,4[ par [b8]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sparseSubstitutions(c.before, c.after), c.text) << c.text;
        EXPECT_EQ(sparseSubstitutions(c.before, c.after), sparseSubstitutions(c.before, c.after));
    }
}

TEST(HourlyMemoryVersionedModelInputTest, SparseSubstitutionsOfLongListsStayCheap) {
    // 200,000 blocks with 200 scattered replacements: a difference that kept every step's
    // diagonals would need gigabytes here.
    std::vector<std::int64_t> before(200'000);
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::int64_t>(i % 50'000);
    auto after = before;
    std::string expected;
    for (std::size_t k = 0; k < 200; ++k) {
        const auto at = k * 997 + 13;
        after[at] = 1'000'000 + static_cast<std::int64_t>(k);
        expected += (expected.empty() ? "" : " ; ") + ("[" + std::to_string(at) + "," + std::to_string(at + 1) +
                                                       "[ par [b" + std::to_string(1'000'001 + k) + "]");
    }
    EXPECT_EQ(UnderstandingEngine::HourlyModelText::sparseSubstitutions(before, after), expected);
}

TEST(HourlyMemoryVersionedModelInputTest, FactoringCutsAfterTheLastLineFeedOfEachWindow) {
    namespace Text = UnderstandingEngine::HourlyModelText;
    std::string lines(3'000, 'x');
    lines[100] = '\n';
    lines[1'500] = '\n';
    std::string leading(3'000, 'y');
    leading[0] = '\n';
    const std::string shared = std::string(2'048, 's');
    const std::vector<HourlyMemoryText> texts = {
        {1, lines}, {2, leading}, {3, shared + "one"}, {4, shared + "two"}, {5, ""}, {6, ""}};
    std::vector<const HourlyMemoryText*> pointers;
    for (const auto& text : texts) pointers.push_back(&text);
    std::unordered_map<std::int64_t, std::vector<Model::Part>> parts;
    std::vector<std::string> fragments;
    Text::factor(pointers, parts, fragments);
    const auto sizes = [&](std::int64_t id) {
        std::vector<std::size_t> result;
        for (const auto& part : parts.at(id)) result.push_back(fragments.at(static_cast<std::size_t>(part.fragment)).size());
        return result;
    };
    EXPECT_EQ(sizes(1), (std::vector<std::size_t>{1'501, 1'499}));
    EXPECT_EQ(sizes(2), (std::vector<std::size_t>{1, 2'048, 951}));
    EXPECT_EQ(parts.at(3).front(), parts.at(4).front());
    EXPECT_NE(parts.at(3).back(), parts.at(4).back());
    EXPECT_EQ(parts.at(5), parts.at(6));
    std::set<std::string> distinct(fragments.begin(), fragments.end());
    EXPECT_EQ(distinct.size(), fragments.size());
    for (const auto& text : texts) EXPECT_EQ(Text::restore(parts.at(text.id), fragments), text.text) << text.id;
    EXPECT_EQ(Text::restore({{.kind = Model::Part::Kind::literal, .literal = "a"}, parts.at(3).back()}, fragments),
              "aone");
}

TEST(HourlyMemoryVersionedModelInputTest, NodeIdentityNeedsOneNodeForEveryElement) {
    namespace Text = UnderstandingEngine::HourlyModelText;
    const auto with = [](std::vector<std::string> ids) {
        return HourlyMemoryBlock{.blockIDs = std::move(ids), .kind = TextKind::editing, .attribute = "AXValue"};
    };
    const std::vector<std::pair<HourlyMemoryBlock, std::optional<std::string>>> cases = {
        {with({"node/AXValue", "node/AXValue/utf16:12"}), "node"},
        {with({"a/AXValue/utf16:3/AXValue/utf16:4"}), "a/AXValue/utf16:3"},
        {with({"node/AXValue/utf16:x"}), std::nullopt},
        {with({"node/AXValue/utf16:"}), std::nullopt},
        {with({"one/AXValue", "two/AXValue"}), std::nullopt},
        {with({}), std::nullopt},
        {with({"node/AXTitle"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::nodeIdentity(c.first), c.second) << c.first.blockIDs.size();
}

TEST(HourlyMemoryVersionedModelInputTest, MetricsJSONNeedsItsNineCounts) {
    const Model::Metrics metrics{.events = 1, .contexts = 2, .snapshots = 3, .blockOccurrences = 4,
                                 .distinctBlockPresentations = 5, .distinctTexts = 6, .distinctFragments = 7,
                                 .factoredTexts = 8, .inputBytes = 9};
    auto value = Platform::JSON::encode(metrics);
    EXPECT_EQ(Platform::JSON::write(value), R"({"events":1,"contexts":2,"snapshots":3,"blockOccurrences":4,)"
                                            R"("distinctBlockPresentations":5,"distinctTexts":6,"distinctFragments":7,)"
                                            R"("factoredTexts":8,"inputBytes":9})");
    value["later"] = "ignored";
    EXPECT_EQ(Platform::JSON::decode<Model::Metrics>(value), metrics);
    for (const auto* key : {"events", "inputBytes"}) {
        auto missing = value;
        missing.erase(key);
        EXPECT_THROW(Platform::JSON::decode<Model::Metrics>(missing), Platform::JSON::DecodingError) << key;
        auto fractional = value;
        fractional[key] = 1.5;
        EXPECT_THROW(Platform::JSON::decode<Model::Metrics>(fractional), Platform::JSON::DecodingError) << key;
    }
}
