#include <gtest/gtest.h>

#include <functional>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryModelInput.hpp"

using namespace HourlyExample;
using Model = UnderstandingEngine::HourlyMemoryModelInput;

namespace {

const std::string legendLine =
    "Les versions vN appartiennent aux fenêtres ci-dessous. Chaque preuve pN fixe une visite réelle, son contexte, sa "
    "version, son bloc et un extrait exact ; sélectionne seulement son alias, sans recomposer ni réécrire la citation. "
    "Les tN sont des extraits exacts de 2 048 octets au plus ; leurs réutilisations gardent le même texte, mais pas "
    "nécessairement la même preuve. Les extraits d'un bloc s'assemblent dans l'ordre sans ajout ni retrait ; les "
    "répétitions comptent. Les mN décrivent le type et la visibilité du bloc. Un bN répété désigne des occurrences "
    "complètes identiques, sans position visuelle unique établie. Une substitution [a,b[ retire cet intervalle de "
    "l'ancienne liste et insère les blocs dans l'ordre indiqué, sans autre modification. Les observations oN gardent "
    "toutes les versions et revisites.";

const std::string firstLine = "HEURE UTC [2024-05-01T10:00:00Z, 2024-05-01T11:00:00Z[";

const std::string exampleText =
    firstLine + "\n"
    "Présence observée du registre : 90.5 secondes ; 3 événements. Ce n'est pas une durée de travail.\n" +
    legendLine + "\n"
    "\n"
    "FENÊTRE c1 : app=\"Message\", bundle=null, URL=null\n"
    "v1 : titre=null, document=null ; complet\n"
    "  Blocs en ordre (les preuves pN sont citables) : [b1,b2,b3]\n"
    "m1 : label ; rôle=\"AXStaticText\" ; attribut=\"AXTitle\" ; visibilité=intersectsViewport ; focus=false\n"
    "  b1 m1 — extraits en ordre :\n"
    "    p1 @o1 : t1=\"Subject\"\n"
    "m2 : editing ; rôle=\"AXTextField\" ; attribut=\"AXValue\" ; visibilité=intersectsViewport ; focus=true\n"
    "  b2 m2 — extraits en ordre :\n"
    "    p2 @o1 : t2=\"Bonjour\"\n"
    "m3 : reading ; rôle=\"AXButton\" ; attribut=\"AXTitle\" ; visibilité=intersectsViewport ; focus=false\n"
    "  b3 m3 — extraits en ordre :\n"
    "    p3 @o1 : t3=\"Envoyer\"\n"
    "v2 : titre=null, document=null ; complet\n"
    "  Depuis v1, substituer [1,2[ par [b4] ; total 3 blocs.\n"
    "  b4 m2 — extraits en ordre :\n"
    "    p4 @o2 : t4=\"Message\"\n"
    "\n"
    "CHRONOLOGIE — secondes relatives au début de l'heure ; +durée = présence observée attribuée à cette visite, "
    "jamais durée estimée.\n"
    "o1 @10.0s : v1, captured, newSnapshot, +60.0s\n"
    "o2 @70.0s : v2, captured, modifiedSnapshot, +30.5s\n"
    "o3 @100.5s : sans contenu, excluded, boundary, +0.0s\n"
    "Limite heure : longGap\n"
    "Borne suivante non citable @3620.0s : captured. Elle clôt uniquement la dernière durée observée.\n";

constexpr std::int64_t roomy = 1'000'000;

// A snapshot in the mail window that no event shows.
HourlyMemorySnapshot unshown(const HourlyMemoryInput& input, std::int64_t id, std::vector<HourlyMemoryBlock> blocks) {
    auto snapshot = input.snapshots[0];
    snapshot.id = id;
    snapshot.blocks = std::move(blocks);
    return snapshot;
}

std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidHourlyMemoryReport& error) {
        return error.code();
    }
    return "accepted";
}

HourlyMemoryInputError inputError(const std::function<void()>& f) {
    try {
        f();
    } catch (const HourlyMemoryInputError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return HourlyMemoryInputError(HourlyMemoryInputError::Case::invalidHour);
}

std::string claim(const std::string& id, const std::string& kind, const std::string& citations) {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","text":"x","citations":[)" + citations + "]}";
}

std::string reply(const std::string& chronicle, const std::string& entities = "") {
    return R"({"chronicle":[)" + chronicle + R"(],"entityUpdates":[)" + entities + "]}";
}

} // namespace

TEST(HourlyMemoryModelInputTest, RendersTheExampleHour) {
    const Model model(hour(), roomy);
    EXPECT_EQ(model.input(), exampleText);
    EXPECT_EQ(legendLine.size(), 831u);
    EXPECT_EQ(model.fingerprint(), hour().prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint);
    EXPECT_EQ(model.metrics(), (Model::Metrics{.events = 3,
                                               .contexts = 1,
                                               .snapshots = 2,
                                               .blockOccurrences = 6,
                                               .distinctBlockPresentations = 4,
                                               .distinctTexts = 4,
                                               .distinctFragments = 4,
                                               .factoredTexts = 0,
                                               .inputBytes = static_cast<std::int64_t>(exampleText.size())}));
}

TEST(HourlyMemoryModelInputTest, LongTextsAreCutIntoSharedFragments) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"plain", std::string(5'000, 'a'), {2'048, 2'048, 904}},
        {"line feed", std::string(1'000, 'a') + "\n" + std::string(3'999, 'a'), {1'001, 2'048, 1'951}},
        {"multi-byte", std::string(2'046, 'a') + euro + std::string(10, 'a'), {2'046, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = hour();
        input.texts[2].text = c.text;
        sealKeys(input);
        const Model model(input, roomy);
        const auto proofs = model.proofAliases("e1", 2);
        ASSERT_EQ(proofs.size(), c.sizes.size());
        std::string rebuilt;
        for (std::size_t i = 0; i < proofs.size(); ++i) {
            const auto citation = model.resolve(proofs[i]);
            EXPECT_EQ(citation.blockIndex, 2);
            ASSERT_TRUE(citation.quote);
            EXPECT_EQ(citation.quote->size(), c.sizes[i]);
            rebuilt += *citation.quote;
        }
        EXPECT_EQ(rebuilt, c.text);
        EXPECT_EQ(model.reconstructedBlock("e1", 2).text, c.text);
        EXPECT_EQ(model.metrics().factoredTexts, 1);
    }
}

TEST(HourlyMemoryModelInputTest, EqualChunksAndEmptyTextsArePrintedOnce) {
    auto input = hour();
    const std::string chunk(2'048, 'x');
    input.texts.push_back({5, chunk + "A"});
    input.texts.push_back({6, chunk + "B"});
    input.texts.push_back({7, ""});
    input.snapshots[0].blocks.push_back(block("win/a/AXValue", 5, TextKind::reading, "AXStaticText", "AXValue"));
    input.snapshots[0].blocks.push_back(block("win/b/AXValue", 6, TextKind::reading, "AXStaticText", "AXValue"));
    input.snapshots[0].blocks.push_back(block("win/c/AXValue", 7, TextKind::editing, "AXTextField", "AXValue"));
    input.snapshots[0].blocks.push_back(block("win/d/AXValue", 7, TextKind::reading, "AXStaticText", "AXValue"));
    sealKeys(input);
    const Model model(input, roomy);
    const auto& text = model.input();
    EXPECT_NE(text.find("    p4 @o1 : t5=\"" + chunk + "\"\n    p5 @o1 : t6=\"A\"\n"), std::string::npos);
    EXPECT_NE(text.find("    p6 @o1 : t5\n    p7 @o1 : t7=\"B\"\n"), std::string::npos);
    // An empty editing field has a proof with an empty quote; an empty reading block has none.
    EXPECT_NE(text.find("    p8 @o1 : t8=\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("    sans preuve textuelle : t8\n"), std::string::npos);
    EXPECT_EQ(model.resolve("p8").quote, "");
    EXPECT_TRUE(model.proofAliases("e1", 6).empty());
    EXPECT_EQ(model.metrics().distinctFragments, 8);
    EXPECT_EQ(model.resolveAtBlockIndex("e1", 5, std::string()).quote, "");
    EXPECT_EQ(codeOf([&] { model.resolveAtBlockIndex("e1", 6, std::string()); }), "empty_quote");
}

TEST(HourlyMemoryModelInputTest, LaterVersionsPrintOnlyTheirChange) {
    auto input = hour();
    input.texts.push_back({5, "Annuler"});
    auto grown = unshown(input, 3, input.snapshots[1].blocks);
    grown.blocks.push_back(block("win/mail/cancel/AXTitle", 5, TextKind::reading, "AXButton", "AXTitle"));
    auto same = unshown(input, 4, input.snapshots[0].blocks);
    auto shrunk = unshown(input, 5, {input.snapshots[0].blocks[0], input.snapshots[0].blocks[2]});
    input.snapshots.insert(input.snapshots.end(), {grown, same, shrunk});
    sealKeys(input);
    const Model model(input, roomy);
    const auto& text = model.input();
    const std::string expected =
        "v3 : titre=null, document=null ; complet\n"
        "  Depuis v2, substituer [3,3[ par [b5] ; total 4 blocs.\n"
        "  b5 m3 — extraits en ordre :\n"
        "    sans preuve textuelle : t5=\"Annuler\"\n"
        "v4 : titre=null, document=null ; complet\n"
        "  Blocs identiques à v1 (3 occurrences, mêmes ordinaux).\n"
        "v5 : titre=null, document=null ; complet\n"
        "  Depuis v4, substituer [1,2[ par [] ; total 2 blocs.\n"
        "\nCHRONOLOGIE";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(model.metrics().snapshots, 5);
    EXPECT_EQ(model.metrics().contexts, 1);
}

TEST(HourlyMemoryModelInputTest, WindowsWithDifferentIdentitiesKeepDistinctBlocks) {
    auto input = hour();
    input.snapshots[1].source.windowID = "w2";
    input.snapshots[1].source.bundleID = "org.example.mail";
    input.snapshots[1].isComplete = std::nullopt;
    sealKeys(input);
    const Model model(input, roomy);
    const auto& text = model.input();
    EXPECT_NE(text.find("FENÊTRE c2 : app=\"Message\", bundle=\"org.example.mail\", URL=null\n"
                        "v2 : titre=null, document=null ; incomplet ou couverture inconnue\n"
                        "  Blocs en ordre (les preuves pN sont citables) : [b4,b5,b6]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(model.blockAlias("e2", 0), "b4");
    EXPECT_EQ(model.proofAliases("e2", 0), std::vector<std::string>{"p4"});
    EXPECT_EQ(model.resolve("p4").eventID, id(2));
}

TEST(HourlyMemoryModelInputTest, CarryInAndEventDiagnostics) {
    auto input = hour();
    input.carryIn = HourlyMemoryEvent{.id = id(5), .timestamp = at(-20), .snapshotID = 1,
                                      .snapshotRecordID = id(1, 0xF0), .change = HourlyMemoryEvent::Change::newSnapshot,
                                      .observedSeconds = 10, .vuvoEventID = id(1)};
    input.timeLedger[0].seconds = 70;
    input.diagnostics.push_back({.code = HourlyMemoryDiagnostic::Code::incompleteSnapshot, .eventID = id(2)});
    const Model model(input, roomy);
    const auto& text = model.input();
    EXPECT_NE(text.find("o1 @-20.0s : v1, captured, newSnapshot, +10.0s ; observation antérieure prolongeant cette "
                        "heure\no2 @10.0s"),
              std::string::npos);
    EXPECT_NE(text.find("Limite heure : longGap\nLimite o3 : incompleteSnapshot\n"), std::string::npos);
    EXPECT_NE(text.find("    p1 @o1 : t1="), std::string::npos);
    EXPECT_EQ(model.eventAlias(id(5)), "e1");
    EXPECT_EQ(model.observationAlias(id(2)), "o3");
    EXPECT_EQ(model.resolve("o1").eventID, id(5));
    EXPECT_EQ(model.metrics().events, 3);
}

TEST(HourlyMemoryModelInputTest, BoundsAreEnforcedBeforeAnythingIsWritten) {
    EXPECT_EQ(inputError([] { Model(hour(), 0); }).kind(), HourlyMemoryInputError::Case::invalidLimits);
    const auto proofs = inputError([] { Model(hour(), 15); });
    EXPECT_EQ(proofs, HourlyMemoryInputError::limitExceeded(HourlyMemoryInputError::Resource::preparedBytes, 15, 16));
    // Four proofs need 64 bytes of budget.
    EXPECT_EQ(inputError([] { Model(hour(), 63); }).actualAtLeast(), 64);

    // Without a shown snapshot there is no proof, and the first line is the first to fail.
    auto bare = hour();
    bare.events = {bare.events[2]};
    bare.timeLedger.clear();
    const auto lines = inputError([&] { Model(bare, 20); });
    EXPECT_EQ(lines, HourlyMemoryInputError::limitExceeded(HourlyMemoryInputError::Resource::preparedBytes, 20,
                                                           static_cast<std::int64_t>(firstLine.size()) + 1));
    const auto exact = static_cast<std::int64_t>(exampleText.size());
    EXPECT_NO_THROW(Model(hour(), exact));
    EXPECT_EQ(inputError([&] { Model(hour(), exact - 1); }).actualAtLeast(), exact);
}

TEST(HourlyMemoryModelInputTest, EvidenceAliasesResolveExactly) {
    const Model model(hour(), roomy);
    const auto p1 = model.resolve("p1");
    EXPECT_EQ(p1, (HourlyMemoryCitation{.eventID = id(1), .snapshotRecordID = id(1, 0xF0),
                                        .snapshotKey = hour().snapshots[0].key, .blockIndex = 0,
                                        .quote = "Subject"}));
    const auto o1 = model.resolve("o1");
    EXPECT_EQ(o1, (HourlyMemoryCitation{.eventID = id(1), .snapshotRecordID = id(1, 0xF0),
                                        .snapshotKey = hour().snapshots[0].key}));
    EXPECT_EQ(model.resolve("o3"), (HourlyMemoryCitation{.eventID = id(3)}));
    for (const auto* alias : {"p0", "p01", "p+1", "P1", "x1", "", "p5", "o4", "o0", "p", "e1", "p99999999999999999999"}) {
        EXPECT_EQ(codeOf([&] { model.resolve(alias); }), "evidence") << alias;
    }
}

TEST(HourlyMemoryModelInputTest, EventAndBlockResolution) {
    const Model model(hour(), roomy);
    const std::string longQuote(2'049, 'a');
    const std::string decomposed = "Bonjour\xCC\x81"; // present only after normalisation
    struct Case {
        const char* event;
        std::optional<std::string> block;
        std::optional<std::string> quote;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"e9", std::string("b0"), std::nullopt, "event"},
        {"e1", std::string("b0"), std::string("S"), "block"},
        {"e1", std::string("b01"), std::string("S"), "block"},
        {"e1", std::string("b4"), std::string("S"), "block"},
        {"e3", std::string("b1"), std::string("S"), "block"},
        {"e1", std::nullopt, std::string("Subject"), "text_required"},
        {"e1", std::string("b1"), std::nullopt, "block"},
        {"e1", std::string("b1"), longQuote, "block"},
        {"e1", std::string("b2"), decomposed, "quote_bytes"},
        {"e1", std::string("b1"), std::string("subject"), "quote_bytes"},
        {"e1", std::string("b1"), std::string(), "empty_quote"},
        {"e1", std::string("b1"), std::string("ubj"), "accepted"},
        {"e2", std::string("b4"), std::string("Mess"), "accepted"},
        {"e3", std::nullopt, std::nullopt, "accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { model.resolveAtBlockAlias(c.event, c.block, c.quote); }), c.code)
            << c.event << " " << c.block.value_or("-") << " " << c.quote.value_or("-").substr(0, 20);
    }
    EXPECT_EQ(model.resolveAtBlockAlias("e2", std::string("b4"), std::string("Mess")),
              (HourlyMemoryCitation{.eventID = id(2), .snapshotRecordID = id(2, 0xF0),
                                    .snapshotKey = hour().snapshots[1].key, .blockIndex = 1, .quote = "Mess"}));
    EXPECT_EQ(model.blockAlias("e2", 2), "b3");
    EXPECT_EQ(model.blockAlias("e3", 0), std::nullopt);
    EXPECT_EQ(model.blockAlias("e1", 3), std::nullopt);
    EXPECT_TRUE(model.proofAliases("e2", 0) == std::vector<std::string>{"p1"});
    const auto block = model.reconstructedBlock("e2", 1);
    EXPECT_EQ(block.text, "Message");
    EXPECT_EQ(block.blockIDs, std::vector<std::string>{"win/mail/field/AXValue"});
    EXPECT_TRUE(block.isFocused);
    EXPECT_EQ(codeOf([&] { model.reconstructedBlock("e3", 0); }), "block");
}

TEST(HourlyMemoryModelInputTest, RepliesAreDecodedStrictly) {
    const Model model(hour(), roomy);
    const auto report = model.decodeResponse(reply(claim("c1", "editing", R"("p4","o2")"),
                                                   R"({"entity":"Subject","category":"topic","claims":[)" +
                                                       claim("c2", "reading", R"("p1")") + "]}"));
    EXPECT_EQ(report.schemaVersion, 1);
    ASSERT_EQ(report.chronicle.size(), 1u);
    EXPECT_EQ(report.chronicle[0].citations,
              (std::vector<HourlyMemoryCitation>{model.resolve("p4"), model.resolve("o2")}));
    EXPECT_FALSE(report.chronicle[0].correctionIDs);
    ASSERT_EQ(report.entityUpdates.size(), 1u);
    EXPECT_EQ(report.entityUpdates[0].claims[0].citations, std::vector<HourlyMemoryCitation>{model.resolve("p1")});
    EXPECT_EQ(report.inputDigest, model.fingerprint());
    EXPECT_NO_THROW(HourlyMemoryReportValidator::validate(report, hour(), model.fingerprint()));

    std::string padded = reply(claim("c1", "reading", R"("p1")"));
    padded.insert(1, 65'537 - padded.size(), ' ');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {padded, "response_size"},
        {"not json", "json_shape"},
        {"[]", "json_keys"},
        {R"({"chronicle":[],"entityUpdates":[],"extra":1})", "json_keys"},
        {reply(R"({"id":"c1","kind":"reading","text":"x"})"), "json_keys"},
        {reply(R"({"id":"c1","id":"c2","kind":"reading","text":"x","citations":[]})"), "duplicate_json_key"},
        {reply(R"({"id":"c1","\u0069d":"c2","kind":"reading","text":"x","citations":[]})"), "duplicate_json_key"},
        {reply(claim("c1", "reading", "1")), "json_shape"},
        {reply(claim("c1", "guess", "")), "json_shape"},
        {R"({"chronicle":{},"entityUpdates":[]})", "json_shape"},
        {reply("", R"({"entity":"M","category":"place","claims":[]})"), "json_shape"},
        {reply(claim("c1", "reading", R"("p9")")), "evidence"},
        {reply(claim("c1", "guess", R"("p9")")), "json_shape"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(codeOf([&] { model.decodeResponse(entry.first); }), entry.second) << entry.first.substr(0, 120);
    }
    EXPECT_EQ(codeOf([&] { model.decodeResponse(reply(claim("c1", "reading", R"("p1")") + "," + claim("c2", "reading", R"("p3")"))); }),
              "accepted");
}
