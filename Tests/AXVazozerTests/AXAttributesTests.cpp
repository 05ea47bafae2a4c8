#include "AXVazozer/AXAttributes.hpp"
#include "AXVazozer/AXFailureDiagnostics.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

namespace AX = Platform::AX;
using AXVazozer::AXAttributes;
using AXVazozer::AXFailureDiagnostics;
using Failure = AXAttributes::Failure;
using Phase = AXFailureDiagnostics::Phase;

constexpr std::array<std::string_view, 3> names{"AXRole", "AXSize", "AXChildren"};

TEST(AXAttributesTests, WholeRequestOutcomes) {
    struct Case {
        AX::ErrorCode error;
        bool withValues;
        std::vector<Failure> failures;
    };
    const Case cases[] = {
        {AX::noValue, false, {}},
        {AX::attributeUnsupported, false, {}},
        {AX::parameterizedAttributeUnsupported, false, {}},
        {AX::success, false, {}},
        {AX::cannotComplete, false, {Failure{std::nullopt, AX::cannotComplete}}},
        {AX::cannotComplete, true, {Failure{std::nullopt, AX::cannotComplete}}},
    };
    for (const auto& c : cases) {
        std::optional<std::vector<AX::Value>> values;
        if (c.withValues) values = std::vector<AX::Value>{std::string("AXGroup")};
        const AXAttributes attributes(names, c.error, values);
        EXPECT_TRUE(attributes.values().empty()) << c.error;
        EXPECT_EQ(attributes.failureDetails(), c.failures) << c.error;
    }
}

TEST(AXAttributesTests, PerAttributeValues) {
    const std::array<std::string_view, 5> asked{"AXRole", "AXTitle", "AXValue", "AXRole", "AXSize"};
    const AXAttributes attributes(asked, AX::success,
                                  std::vector<AX::Value>{std::string("AXGroup"), AX::ErrorValue{AX::noValue},
                                                         AX::ErrorValue{AX::cannotComplete}, std::string("AXList")});
    EXPECT_EQ(attributes.string("AXRole"), "AXList"); // the later value wins
    EXPECT_EQ(attributes.string("AXTitle"), std::nullopt);
    EXPECT_EQ(attributes.failureDetails(), (std::vector<Failure>{{std::string("AXValue"), AX::cannotComplete}}));
    EXPECT_EQ(attributes.value("AXSize"), nullptr); // no value came back for it: absent, no failure

    const std::array<std::string_view, 1> one{"AXValue"};
    EXPECT_TRUE(AXAttributes(one, AX::success, std::vector<AX::Value>{AX::Null{}}).values().empty());
}

TEST(AXAttributesTests, FocusedElementIsReadOnItsOwn) {
    const std::array<std::string_view, 1> focusedOnly{"AXFocusedUIElement"};
    int batches = 0;
    const auto batch = [&](std::span<const std::string_view>) {
        ++batches;
        return AX::BatchAnswer{};
    };
    struct Case {
        AX::Answer answer;
        std::vector<Failure> failures;
        bool stored;
    };
    const Case cases[] = {
        {AX::Answer{AX::success, AX::Value(AX::Element("e1"))}, {}, true},
        {AX::Answer{AX::success, std::nullopt}, {Failure{std::string("AXFocusedUIElement"), AX::failure}}, false},
        {AX::Answer{AX::success, AX::Value(std::string("x"))}, {Failure{std::string("AXFocusedUIElement"), AX::failure}}, false},
        {AX::Answer{AX::noValue, std::nullopt}, {}, false},
        {AX::Answer{AX::cannotComplete, std::nullopt}, {Failure{std::string("AXFocusedUIElement"), AX::cannotComplete}}, false},
    };
    for (const auto& c : cases) {
        const AXAttributes attributes(focusedOnly, batch, [&] { return c.answer; });
        EXPECT_EQ(attributes.failureDetails(), c.failures);
        EXPECT_EQ(attributes.element("AXFocusedUIElement").has_value(), c.stored);
    }
    EXPECT_EQ(batches, 0);

    int focusedReads = 0;
    const AXAttributes nothing(std::span<const std::string_view>{}, batch, [&] {
        ++focusedReads;
        return AX::Answer{};
    });
    EXPECT_EQ(batches + focusedReads, 0); // no names, no request
    EXPECT_TRUE(nothing.values().empty());
    EXPECT_FALSE(nothing.hasFailures());

    const std::array<std::string_view, 2> both{"AXFocusedUIElement", "AXFocusedWindow"};
    std::vector<std::string_view> requested;
    const AXAttributes attributes(
        both,
        [&](std::span<const std::string_view> rest) {
            requested.assign(rest.begin(), rest.end());
            return AX::BatchAnswer{AX::success, std::vector<AX::Value>{AX::ErrorValue{AX::cannotComplete}}};
        },
        [] { return AX::Answer{AX::invalidUIElement, std::nullopt}; });
    EXPECT_EQ(requested, (std::vector<std::string_view>{"AXFocusedWindow"}));
    // The focused element's failure comes after the batch's.
    EXPECT_EQ(attributes.failureDetails(), (std::vector<Failure>{{std::string("AXFocusedWindow"), AX::cannotComplete},
                                                                 {std::string("AXFocusedUIElement"), AX::invalidUIElement}}));
}

TEST(AXAttributesTests, TypedAccessors) {
    const std::array<std::string_view, 9> asked{"AXPosition", "AXSize",     "AXVisibleCharacterRange", "AXURL",
                                                "AXDocument", "AXHidden",   "AXNumberOfCharacters",    "AXChildren",
                                                "AXTitle"};
    const AXAttributes attributes(
        asked, AX::success,
        std::vector<AX::Value>{AX::Point{1, 2}, AX::Size{30, 40}, AX::Range{3, 4}, AX::URLText{"https://a.example/"},
                               std::string("file:///tmp/x"), std::int64_t{1}, 12.0,
                               AX::ElementList{AX::Element("a"), AX::Element(), AX::Element("b")}, AX::Element("t")});
    EXPECT_EQ(attributes.rect(), (AX::Rect{1, 2, 30, 40}));
    EXPECT_EQ(attributes.visibleRange(), (AX::Range{3, 4}));
    EXPECT_EQ(attributes.url("AXURL"), "https://a.example/");
    EXPECT_EQ(attributes.url("AXDocument"), "file:///tmp/x");
    EXPECT_EQ(attributes.string("AXURL"), std::nullopt);
    EXPECT_EQ(attributes.boolean("AXHidden"), true);
    EXPECT_EQ(attributes.integer("AXNumberOfCharacters"), 12);
    EXPECT_EQ(attributes.elements("AXChildren"), (AX::ElementList{AX::Element("a"), AX::Element("b")}));
    EXPECT_TRUE(attributes.elements("AXTitle").empty());
    EXPECT_EQ(attributes.string("AXTitle"), std::nullopt);

    const std::array<std::string_view, 3> poor{"AXPosition", "AXSize", "AXVisibleCharacterRange"};
    const AXAttributes flat(poor, AX::success,
                            std::vector<AX::Value>{AX::Point{1, 2}, AX::Size{30, 0}, AX::Range{-1, 4}});
    EXPECT_EQ(flat.rect(), std::nullopt);
    EXPECT_EQ(flat.visibleRange(), std::nullopt);
}

TEST(AXFailureDiagnosticsTests, GroupsByCanonicalKey) {
    AXFailureDiagnostics details;
    const std::array<std::string_view, 2> asked{"AXChildren", "AXCustomThing"};
    const AXAttributes failed(asked, AX::success,
                              std::vector<AX::Value>{AX::ErrorValue{AX::cannotComplete}, AX::ErrorValue{AX::failure}});
    details.record(failed, Phase::metadata, std::string("AXGroup"));
    details.record(failed, Phase::metadata, std::string("AXGroup"));
    details.recordTextRangeFailure(AX::success, std::string("AXStaticText"));
    details.add(Phase::metadata, std::string("MyCustomRole"), std::nullopt, "error-25204");
    details.add(Phase::metadata, std::nullopt, std::string("AXRole"), "missingRole");

    const auto diagnostics = details.diagnostics();
    std::vector<std::pair<std::string, std::int64_t>> seen;
    for (const auto& diagnostic : diagnostics) {
        seen.emplace_back(diagnostic.code, diagnostic.count.value_or(-1));
        EXPECT_EQ(diagnostic.message,
                  "AX read failure grouped by phase, canonical role, attribute and outcome; no field content is included.");
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"ax.attributeFailure.metadata.AXGroup.AXChildren.error-25204", 2},
                        {"ax.attributeFailure.metadata.AXGroup.unknownAttribute.error-25200", 2},
                        {"ax.attributeFailure.metadata.unknownRole.AXRole.missingRole", 1},
                        {"ax.attributeFailure.metadata.unknownRole.batch.error-25204", 1},
                        {"ax.attributeFailure.text.AXStaticText.AXStringForRange.invalidValue", 1},
                    }));
}

TEST(AXFailureDiagnosticsTests, KeepsTwelveGroupsAndCountsTheRest) {
    AXFailureDiagnostics details;
    for (int code = 1; code <= 13; ++code)
        details.add(Phase::text, std::string("AXTextArea"), std::string("AXValue"), "error-" + std::to_string(code));
    details.add(Phase::text, std::string("AXTextArea"), std::string("AXValue"), "error-1");

    const auto diagnostics = details.diagnostics();
    ASSERT_EQ(diagnostics.size(), 13u);
    // Sorted by code as plain text: error-1, error-10, error-11, error-12, error-2, ...
    EXPECT_EQ(diagnostics[0].code, "ax.attributeFailure.text.AXTextArea.AXValue.error-1");
    EXPECT_EQ(diagnostics[0].count, 2);
    EXPECT_EQ(diagnostics[1].code, "ax.attributeFailure.text.AXTextArea.AXValue.error-10");
    EXPECT_EQ(diagnostics[11].code, "ax.attributeFailure.text.AXTextArea.AXValue.error-9");
    EXPECT_EQ(diagnostics[12].code, "ax.attributeFailure.detailsOmitted");
    EXPECT_EQ(diagnostics[12].message,
              "Additional AX failure details exceeded the per-observation group limit; the aggregate failure count is "
              "unchanged.");
    EXPECT_EQ(diagnostics[12].count, 1);
    EXPECT_EQ(details.total(), 14) << "kept and omitted failures alike";
    EXPECT_TRUE(AXFailureDiagnostics().diagnostics().empty());
}

} // namespace
