#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityFilteringState.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingCore;
using State = LocalActivityFilteringState;
using Failure = State::Failure;

ContextEvidence item(const std::string& id, const std::string& text, const std::string& role = "AXStaticText") {
    return ContextEvidence{.id = id, .text = text, .kind = VazozerCore::TextKind::reading, .role = role, .attribute = "AXValue"};
}

ContextObservation observation(double seconds, std::vector<std::string> ids) {
    ContextObservation made{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(seconds),
                            .status = VazozerCore::VazozerStatus::captured, .snapshotRecordID = Platform::UUID::random()};
    for (auto& id : ids) made.evidence.push_back(ContextEvidenceReference{.evidenceID = id});
    return made;
}

SessionContext context(std::vector<ContextEvidence> pool, std::vector<ContextObservation> observations) {
    SessionContext made;
    made.evidence = std::move(pool);
    made.observations = std::move(observations);
    return made;
}

std::optional<Failure::Case> failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Failure& failure) {
        return failure.kind();
    }
    return std::nullopt;
}

TEST(LocalActivityFilteringState, FingerprintsAreKeyedAndIgnoreOnlyTheCompositionOfRoles) {
    const Platform::InMemoryKeychain keychain;
    const auto key = State::fingerprintKey(keychain);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(State::fingerprintKey(keychain), key) << "made once, then read back";

    const State mine(key), other(std::string(32, 'x'));
    const State::Signature plain{.text = "hunter2", .role = "caf\xC3\xA9", .attribute = "AXValue"};
    auto decomposed = plain;
    decomposed.role = "cafe\xCC\x81";
    auto second = plain;
    second.ordinal = 1;
    EXPECT_EQ(mine.fingerprint(plain), mine.fingerprint(decomposed));
    EXPECT_NE(mine.fingerprint(plain), mine.fingerprint(second));
    EXPECT_NE(mine.fingerprint(plain), other.fingerprint(plain)) << "another key, another fingerprint";
    EXPECT_NE(mine.fingerprint(plain), Platform::sha256("hunter2")) << "not a plain digest of the text";
}

TEST(LocalActivityFilteringState, SignaturesCountEqualValuesPerObservationAndRefuseMalformedContexts) {
    const auto twice = context({item("e1", "same"), item("e2", "same")}, {observation(1, {"e1", "e2"})});
    const auto signatures = State::signatures(twice);
    ASSERT_TRUE(signatures);
    EXPECT_EQ(signatures->at("e1").ordinal, 0);
    EXPECT_EQ(signatures->at("e2").ordinal, 1);

    const std::vector<std::pair<const char*, SessionContext>> malformed{
        {"duplicate id", context({item("e1", "a"), item("e1", "b")}, {observation(1, {"e1"})})},
        {"dangling reference", context({item("e1", "a")}, {observation(1, {"e1", "e9"})})},
        {"unreferenced item", context({item("e1", "a"), item("e2", "b")}, {observation(1, {"e1"})})},
        {"referenced twice in one observation", context({item("e1", "a")}, {observation(1, {"e1", "e1"})})},
    };
    for (const auto& [name, bad] : malformed) EXPECT_FALSE(State::signatures(bad)) << name;
}

TEST(LocalActivityFilteringState, LearningKeepsTimeOrderAndTheStateSurvivesARestart) {
    State state(std::string(32, 'k'));
    EXPECT_EQ(failureOf([&] { state.learn(context({item("e1", "a"), item("e1", "b")}, {observation(1, {"e1"})})); }),
              Failure::Case::invalidEvidence);
    state.learn(context({item("e1", "alpha")}, {observation(10, {"e1"})}));
    state.learn(context({item("e1", "beta")}, {observation(10, {"e1"})})); // equal times are in order
    EXPECT_EQ(failureOf([&] { state.learn(context({item("e1", "gamma")}, {observation(5, {"e1"})})); }),
              Failure::Case::outOfOrderLearning);
    EXPECT_EQ(failureOf([&] { state.prepareLearned(context({item("e1", "gamma")}, {observation(20, {"e1"})})); }),
              Failure::Case::unlearnedEvidence);
    EXPECT_NO_THROW(state.prepareLearned(context({item("e1", "beta")}, {observation(20, {"e1"})})));

    const auto saved = state.persistentState();
    EXPECT_EQ(saved.policy, "sensitive-evidence-filter-v3+page-body-structural-v1");
    EXPECT_EQ(saved.seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(saved.exclusions.begin(), saved.exclusions.end()));
    const State restored(std::string(32, 'k'), saved);
    EXPECT_EQ(restored.persistentState().seen.size(), 2u);
    EXPECT_NO_THROW(restored.prepareLearned(context({item("e1", "alpha")}, {observation(30, {"e1"})})));

    auto foreign = saved;
    foreign.policy = "sensitive-evidence-filter-v2+page-body-structural-v1";
    EXPECT_EQ(failureOf([&] { State(std::string(32, 'k'), foreign); }), Failure::Case::incompatiblePolicy);
}

TEST(LocalActivityFilteringState, OmittingRemovesTheItemFromPoolReferencesAndTerminals) {
    auto made = context({item("e1", "a"), item("e2", "b")}, {observation(1, {"e1", "e2"})});
    made.observations[0].focusedTerminal = ContextTerminalIdentity{.number = "1", .descriptorEvidenceID = "e2"};
    made.observations[0].terminalRegions = {ContextTerminalRegion{
        .id = "r", .identity = ContextTerminalIdentity{.number = "1", .descriptorEvidenceID = "e2"}, .rowEvidenceIDs = {"e1", "e2"},
        .supplementaryEvidenceIDs = {"e2"}}};
    const auto left = State::omitting({"e2"}, made);
    ASSERT_EQ(left.evidence.size(), 1u);
    EXPECT_EQ(left.observations[0].evidence.size(), 1u);
    EXPECT_FALSE(left.observations[0].focusedTerminal);
    EXPECT_FALSE(left.observations[0].terminalRegions[0].identity);
    EXPECT_EQ(left.observations[0].terminalRegions[0].rowEvidenceIDs, std::vector<std::string>{"e1"});
    EXPECT_TRUE(left.observations[0].terminalRegions[0].supplementaryEvidenceIDs.empty());
}

} // namespace

namespace {

// A typed value beside a password label: the filter drops the value only in this setting.
SessionContext besidePasswordLabel(double seconds, const std::string& value) {
    auto made = context({ContextEvidence{.id = "label", .text = "Password", .kind = VazozerCore::TextKind::label,
                                         .role = "AXStaticText", .attribute = "AXValue"},
                         ContextEvidence{.id = "field", .text = value, .kind = VazozerCore::TextKind::editing,
                                         .role = "AXTextField", .attribute = "AXValue"}},
                        {observation(seconds, {"label", "field"})});
    made.observations[0].evidence[0].blockIDs = {"window/0/1/1"};
    made.observations[0].evidence[1].blockIDs = {"window/0/1/2"};
    return made;
}

SessionContext typedAlone(double seconds, const std::string& value) {
    return context({ContextEvidence{.id = "field", .text = value, .kind = VazozerCore::TextKind::editing, .role = "AXTextField",
                                    .attribute = "AXValue"}},
                   {observation(seconds, {"field"})});
}

bool holds(const SessionContext& made, const std::string& text) {
    return std::any_of(made.evidence.begin(), made.evidence.end(), [&](const auto& evidence) { return evidence.text == text; });
}

bool sameState(const State& left, const State& right) {
    const auto a = left.persistentState();
    const auto b = right.persistentState();
    return a.exclusions == b.exclusions && a.seen == b.seen && a.canIncrement == b.canIncrement &&
           a.historicNonASCII == b.historicNonASCII;
}

} // namespace

TEST(LocalActivityFilteringState, IndependentAdditionsFollowWhatWasLearnedOrRefuse) {
    const std::string key(32, 'k');
    {
        // A value excluded once is omitted from later contexts where the filter alone would keep it.
        State state(key);
        state.learn(besidePasswordLabel(10, "tangerine-horse"));
        const auto added = state.prepareIndependentAddition(typedAlone(20, "tangerine-horse"));
        ASSERT_TRUE(added);
        EXPECT_FALSE(holds(*added, "tangerine-horse"));
    }
    {
        // A new exclusion of a value indexed before cannot be added on its own; nothing is learned.
        State state(key);
        state.learn(typedAlone(10, "tangerine-horse"));
        const auto before = state;
        EXPECT_FALSE(state.prepareIndependentAddition(besidePasswordLabel(20, "tangerine-horse")));
        EXPECT_TRUE(sameState(state, before));
    }
    {
        // New values and new secrets are learned by the addition.
        State state(key);
        state.learn(typedAlone(10, "plain"));
        const auto added = state.prepareIndependentAddition(
            context({item("e1", "4111111111111111"), item("e2", "ordinary words")}, {observation(20, {"e1", "e2"})}));
        ASSERT_TRUE(added);
        EXPECT_FALSE(holds(*added, "4111111111111111"));
        EXPECT_TRUE(holds(*added, "ordinary words"));
        EXPECT_EQ(state.persistentState().exclusions.size(), 1u);
        EXPECT_EQ(state.persistentState().seen.size(), 3u);
    }
}

TEST(LocalActivityFilteringState, HistoryDecidesWhetherAdditionsMayBeIndependent) {
    const std::string key(32, 'k');
    auto withoutSnapshot = context({item("e1", "alpha")}, {observation(10, {"e1"})});
    withoutSnapshot.observations[0].snapshotRecordID.reset();
    const struct {
        const char* name;
        SessionContext history;
        bool allowed;
    } cases[] = {
        {"plain history", context({item("e1", "alpha")}, {observation(10, {"e1"})}), true},
        {"non-ASCII role", context({item("e1", "alpha", "R\xC3\xB4le")}, {observation(10, {"e1"})}), false},
        {"captured without snapshot id", withoutSnapshot, true},
    };
    for (const auto& test : cases) {
        State state(key);
        state.learn(test.history);
        EXPECT_EQ(state.prepareIndependentAddition(context({item("e1", "beta")}, {observation(20, {"e1"})})).has_value(), test.allowed)
            << test.name;
    }
    // A new context of its own with a non-ASCII role is never added independently, and the new
    // secret it holds is not kept as an exclusion either.
    State state(key);
    state.learn(context({item("e1", "alpha")}, {observation(10, {"e1"})}));
    const auto before = state;
    EXPECT_FALSE(state.prepareIndependentAddition(context({item("e1", "beta", "R\xC3\xB4le"), item("e2", "4111111111111111")},
                                                          {observation(20, {"e1", "e2"})})));
    EXPECT_TRUE(sameState(state, before));
}
