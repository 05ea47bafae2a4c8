#include "AXVazozer/AXAttributes.hpp"
#include "AXVazozer/AXFocusIdentity.hpp"
#include "AXVazozer/AXFocusPath.hpp"
#include "AXVazozer/AXSourceTransitions.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

namespace AX = Platform::AX;
using AXVazozer::AXAttributes;
using AXVazozer::AXFocusIdentity;
using AXVazozer::AXFocusPath;
using AXVazozer::AXSourceTransitions;

constexpr std::array<std::string_view, 3> metadataNames{"AXRole", "AXSubrole", "AXHidden"};
constexpr std::array<std::string_view, 2> labelNames{"AXTitle", "AXDescription"};

AXAttributes metadata(std::vector<AX::Value> values, AX::ErrorCode error = AX::success) {
    return AXAttributes(metadataNames, error, std::move(values));
}

AXAttributes labels(std::vector<AX::Value> values, AX::ErrorCode error = AX::success) {
    return AXAttributes(labelNames, error, std::move(values));
}

TEST(AXFocusIdentityTests, MadeOnlyWithoutDoubt) {
    const auto field = metadata({std::string("AXTextField"), AX::ErrorValue{AX::noValue}, false});
    const auto named = labels({std::string("Search"), AX::ErrorValue{AX::noValue}});
    EXPECT_EQ(AXFocusIdentity::make(field, named),
              (AXFocusIdentity{"AXTextField", std::nullopt, std::string("Search"), std::nullopt}));

    EXPECT_EQ(AXFocusIdentity::make(metadata({std::string("AXTextField"), std::string("AXSecureTextField"), false}), named),
              std::nullopt);
    EXPECT_EQ(AXFocusIdentity::make(metadata({std::string("AXTextField"), AX::ErrorValue{AX::noValue}, true}), named),
              std::nullopt);
    EXPECT_EQ(AXFocusIdentity::make(metadata({AX::ErrorValue{AX::noValue}}), named), std::nullopt);
    EXPECT_EQ(AXFocusIdentity::make(metadata({std::string("AXTextField"), AX::ErrorValue{AX::cannotComplete}}), named),
              std::nullopt);
    EXPECT_EQ(AXFocusIdentity::make(field, labels({}, AX::cannotComplete)), std::nullopt);
    EXPECT_EQ(AXFocusIdentity::make(field, labels({AX::ErrorValue{AX::cannotComplete}})), std::nullopt);
}

VazozerCore::TextBlock block(std::string id) {
    return VazozerCore::TextBlock{std::move(id), "t", VazozerCore::TextKind::editing, "AXTextField", "AXValue",
                                  std::nullopt, VazozerCore::TextVisibility::unknown, true};
}

TEST(AXFocusPathTests, AttachMovesOnlyFocusBlocks) {
    std::vector<VazozerCore::TextBlock> blocks{block("focus/AXValue/utf16:0"), block("focused/AXValue/utf16:0"),
                                               block("window/1/AXValue/utf16:0"), block("focus/AXTitle/utf16:0")};
    AXFocusPath::attach(blocks, "window/0/2", std::string("window/0"));
    EXPECT_EQ(blocks[0].id, "window/0/2/AXValue/utf16:0");
    EXPECT_EQ(blocks[0].parentPath, "window/0");
    EXPECT_EQ(blocks[1].id, "focused/AXValue/utf16:0");
    EXPECT_EQ(blocks[1].parentPath, std::nullopt);
    EXPECT_EQ(blocks[2].id, "window/1/AXValue/utf16:0");
    EXPECT_EQ(blocks[3].id, "window/0/2/AXTitle/utf16:0");
}

VazozerCore::VazozerSource source(std::string windowID, std::optional<std::string> url, std::optional<std::string> title,
                                  std::optional<std::string> bundleID = std::string("org.mozilla.firefox")) {
    VazozerCore::VazozerSource value;
    value.processID = 42;
    value.bundleID = std::move(bundleID);
    value.appName = "Firefox";
    value.windowID = std::move(windowID);
    value.documentURL = std::move(url);
    value.documentTitle = std::move(title);
    return value;
}

TEST(AXSourceTransitionsTests, FlagsAURLChangeUnderTheSameTitle) {
    AXSourceTransitions memory(256);
    struct Step {
        std::optional<std::string> url;
        std::optional<std::string> title;
        bool flag;
    };
    const Step steps[] = {
        {"https://a.example/1", "Page", false}, // new window
        {"https://a.example/2", "Page", true},  // URL changed, title not
        {"https://a.example/2", "Page", true},  // stays raised while the title stays
        {std::nullopt, "Page", true},           // one URL absent: kept
        {"https://a.example/3", "Other", false},
        {"https://a.example/4", "", false},     // empty title: stored as absent
        {"https://a.example/5", "Other", false},
    };
    for (const auto& step : steps)
        EXPECT_EQ(memory.observe(source("w1", step.url, step.title)), step.flag) << step.url.value_or("-");
}

TEST(AXSourceTransitionsTests, ForgetsTheLeastRecentlyObservedWindow) {
    AXSourceTransitions memory(256);
    for (int window = 0; window < 256; ++window) memory.observe(source("w" + std::to_string(window), "https://x/", "T"));
    memory.observe(source("w0", "https://x/", "T")); // w0 becomes the most recent
    memory.observe(source("w256", "https://x/", "T")); // forgets w1
    EXPECT_EQ(memory.count(), 256u);
    EXPECT_TRUE(memory.observe(source("w0", "https://y/", "T")));
    EXPECT_FALSE(memory.observe(source("w1", "https://y/", "T"))); // starts afresh
    // A bundle id present or absent makes two windows.
    EXPECT_FALSE(memory.observe(source("w2", "https://z/", "T", std::nullopt)));
}

} // namespace
