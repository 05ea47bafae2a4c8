#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/DatedAdmissionJournal.hpp"
#include "ObserverResilience/DatedBudgetRecords.hpp"
#include "Platform/JSON.hpp"

using namespace ObserverResilience;
using Case = DatedAdmissionError::Case;

namespace {

Platform::UUID uuid(const char* text) { return Platform::UUID::parse(text).value(); }

const Platform::JSON::Encoder millisecondsEncoder{Platform::JSON::DateStrategy::millisecondsSince1970};
const Platform::JSON::Decoder millisecondsDecoder{Platform::JSON::DateStrategy::millisecondsSince1970};

template <class T>
T roundTrip(const T& value) {
    const auto bytes = Platform::JSON::encodeBytes(value, millisecondsEncoder, {Platform::JSON::KeyOrder::sorted});
    return Platform::JSON::decodeBytes<T>(bytes, millisecondsDecoder);
}

} // namespace

TEST(MicroDollarConversion, RoundsTheDoubleProduct) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double usd;
        MicroRounding rounding;
        std::optional<std::int64_t> micros;
    } cases[] = {
        {5, MicroRounding::down, 5'000'000},
        {60, MicroRounding::down, 60'000'000},
        {8.2, MicroRounding::down, 8'199'999},
        {8.2, MicroRounding::up, 8'200'000},
        {0.000001, MicroRounding::down, 1},
        {0.0000015, MicroRounding::down, 1},
        {0.0000009, MicroRounding::down, std::nullopt},
        {0.0000001, MicroRounding::up, 1},
        {0.25, MicroRounding::up, 250'000},
        {0.00051, MicroRounding::up, 511},
        {9.2e12, MicroRounding::down, 9'200'000'000'000'000'000},
        {9.3e12, MicroRounding::down, std::nullopt},
        {std::numeric_limits<double>::denorm_min(), MicroRounding::up, 1},
        {0, MicroRounding::up, std::nullopt},
        {-3, MicroRounding::up, std::nullopt},
        {inf, MicroRounding::up, std::nullopt},
        {std::nan(""), MicroRounding::up, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(microsFromUSD(c.usd, c.rounding), c.micros) << c.usd;
        if (!c.micros) {
            EXPECT_THROW(DatedAdmissionJournal::micros(c.usd, c.rounding), DatedAdmissionError);
        }
    }
}

TEST(DatedBudgetPolicy, BuildsFromDollarCeilings) {
    const auto policy = DatedBudgetPolicy::make("Europe/Paris", 5, 60);
    EXPECT_EQ(policy, (DatedBudgetPolicy{"Europe/Paris", 5'000'000, 60'000'000}));
    EXPECT_EQ(DatedBudgetPolicy::make("Europe/Paris", 5, 2).monthlyCapMicros, 2'000'000);
    EXPECT_EQ(DatedBudgetPolicy::make("UTC", 8.2, 60).dailyCapMicros, 8'199'999);

    const auto failure = [](const std::string& zone, double daily, double monthly) -> std::optional<Case> {
        try {
            DatedBudgetPolicy::make(zone, daily, monthly);
            return std::nullopt;
        } catch (const DatedAdmissionError& error) {
            EXPECT_TRUE(isModelSpendAdmissionRefusal(error));
            return error.kind();
        }
    };
    EXPECT_EQ(failure("Mars/Olympus", -1, 60), Case::invalidPolicy);
    EXPECT_EQ(failure("europe/paris", 5, 60), Case::invalidPolicy);
    for (double bad : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(failure("Europe/Paris", bad, 60), Case::invalidAmount) << bad;
    }
    EXPECT_EQ(failure("Europe/Paris", 5, 9.3e12), Case::invalidAmount);
}

TEST(DatedAdmissionError, Messages) {
    const std::string shared = "The dated admissions journal is invalid or unavailable; no call is authorized.";
    for (Case kind : {Case::reservationConflict, Case::unknownAdmission, Case::settlementConflict, Case::storageUnavailable,
                      Case::corruptJournal, Case::invalidAmount, Case::invalidPolicy}) {
        EXPECT_EQ(DatedAdmissionError(kind).message(), shared);
    }
    EXPECT_EQ(DatedAdmissionError::unsupportedSchema(3).message(), "Unknown dated journal version (3); no call is authorized.");
    EXPECT_EQ(DatedAdmissionError::unsupportedSchema(-2).message(), "Unknown dated journal version (-2); no call is authorized.");
    EXPECT_EQ(DatedAdmissionError::admissionsClosed("undated_ledger_reservation").message(),
              "The registers contradict each other (undated_ledger_reservation): admissions closed until an explicit "
              "decision.");
    EXPECT_NE(DatedAdmissionError::admissionsClosed("a"), DatedAdmissionError::admissionsClosed("b"));
    EXPECT_EQ(DatedAdmissionError(Case::dailyExceeded).message(), "The daily ceiling would be exceeded: call refused.");
}

TEST(DatedBudgetRecords, DerivedValues) {
    DatedAdmission admission{uuid("00000000-0000-4000-8000-000000000001"), {}, "2026-03-07", "2026-03", 5'000, 1'200, false};
    EXPECT_EQ(admission.chargedMicros(), 1'200);
    admission.knownCostMicros.reset();
    EXPECT_EQ(admission.chargedMicros(), 5'000);
    auto phantom = admission;
    phantom.isPhantom = true;
    EXPECT_NE(phantom, admission);

    EXPECT_EQ((DatedPeriodTotals{"2026-03", 5'000'000, 7'000'000, 2, true}.remainingMicros()), 0);
    EXPECT_EQ((DatedPeriodTotals{"2026-03", 5'000'000, 1'000'000, 2, true}.remainingMicros()), 4'000'000);

    DatedAdmissionSnapshot snapshot;
    snapshot.acknowledged = {admission.id};
    EXPECT_FALSE(snapshot.admissionsClosed());
    snapshot.closure = DatedAdmissionClosure{"undated_ledger_reservation", {admission.id}, {}};
    EXPECT_TRUE(snapshot.admissionsClosed());
}

TEST(DatedBudgetRecords, ActivationIsNormalised) {
    const auto a = uuid("0000000A-0000-4000-8000-000000000000");
    const auto b = uuid("0000000b-0000-4000-8000-000000000000");
    const auto activation = DatedActivation::make(Platform::Date::fromMillisecondsSince1970(62.5), {b, a, b});
    EXPECT_EQ(activation.historicalCohort, (std::vector<Platform::UUID>{a, b}));
    EXPECT_DOUBLE_EQ(activation.activatedAt.millisecondsSince1970(), 63);
    EXPECT_DOUBLE_EQ(DatedActivation::make(Platform::Date::fromMillisecondsSince1970(-62.5), {}).activatedAt.millisecondsSince1970(),
                     -63);
}

TEST(DatedBudgetRecords, JSONForms) {
    const auto id = uuid("00000000-0000-4000-8000-000000000001");
    const DatedAdmission admission{id, Platform::Date::fromMillisecondsSince1970(1'700'000'000'000.25), "2023-11-14",
                                   "2023-11", 900, std::nullopt, false};
    const auto written = Platform::JSON::encodeBytes(admission, millisecondsEncoder, {Platform::JSON::KeyOrder::sorted});
    EXPECT_EQ(written, "{\"admittedAt\":1700000000000.25,\"day\":\"2023-11-14\",\"id\":\"" + id.uuidString() +
                           "\",\"isPhantom\":false,\"month\":\"2023-11\",\"upperBoundMicros\":900}");
    EXPECT_EQ(roundTrip(admission), admission);

    const std::string base = "{\"id\":\"" + id.uuidString() + "\",\"admittedAt\":0,\"day\":\"d\",\"month\":\"m\",\"upperBoundMicros\":1";
    EXPECT_FALSE(Platform::JSON::decodeBytes<DatedAdmission>(base + ",\"knownCostMicros\":null,\"isPhantom\":true}", millisecondsDecoder)
                     .knownCostMicros.has_value());
    EXPECT_THROW(Platform::JSON::decodeBytes<DatedAdmission>(base + "}", millisecondsDecoder), Platform::JSON::DecodingError);

    DatedAdmissionSnapshot snapshot{id,
                                    DatedBudgetPolicy{"Europe/Paris", 5'000'000, 60'000'000},
                                    DatedPeriodTotals{"2023-11-14", 5'000'000, 900, 1, true},
                                    DatedPeriodTotals{"2023-11", 60'000'000, 900, 1, false},
                                    {admission},
                                    std::nullopt,
                                    std::nullopt,
                                    {}};
    EXPECT_EQ(roundTrip(snapshot), snapshot);
    snapshot.activation = DatedActivation::make(Platform::Date::fromMillisecondsSince1970(10), {id});
    snapshot.closure = DatedAdmissionClosure{"reason", {id}, Platform::Date::fromMillisecondsSince1970(20)};
    EXPECT_EQ(roundTrip(snapshot), snapshot);

    auto value = Platform::JSON::encode(snapshot, millisecondsEncoder);
    value.erase("acknowledged");
    EXPECT_THROW(Platform::JSON::decode<DatedAdmissionSnapshot>(value, millisecondsDecoder), Platform::JSON::DecodingError);

    const DatedPolicyChange change{Platform::Date::fromMillisecondsSince1970(5), snapshot.policy,
                                   DatedBudgetPolicy{"UTC", 1, 2}, "user"};
    EXPECT_EQ(roundTrip(change), change);
}
