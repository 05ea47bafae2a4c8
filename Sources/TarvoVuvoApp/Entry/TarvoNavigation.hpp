#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Platform/JSONValue.hpp"

namespace TarvoVuvoApp {

// The sections of the main window's workspace. The raw value (the case name) is what the root
// workspace stores under navigationDestinationKey.
enum class TarvoNavigation {
    home,
    posts,
    interact,
    published,
    leads,
    grow,
    conversations,
    activity,
    meetings,
    questions,
    chronicles,
    days,
    entities,
    reports,
    strategy,
    drafts,
    readyToPublish,
    settings,
    profile,
    support,
    productFeedback,
};

inline constexpr std::string_view navigationDestinationKey = "tarvo.navigation.destination";

inline constexpr std::array<TarvoNavigation, 21> allTarvoNavigationCases{
    TarvoNavigation::home,          TarvoNavigation::posts,     TarvoNavigation::interact,
    TarvoNavigation::published,     TarvoNavigation::leads,     TarvoNavigation::grow,
    TarvoNavigation::conversations, TarvoNavigation::activity,  TarvoNavigation::meetings,
    TarvoNavigation::questions,     TarvoNavigation::chronicles, TarvoNavigation::days,
    TarvoNavigation::entities,      TarvoNavigation::reports,   TarvoNavigation::strategy,
    TarvoNavigation::drafts,        TarvoNavigation::readyToPublish, TarvoNavigation::settings,
    TarvoNavigation::profile,       TarvoNavigation::support,   TarvoNavigation::productFeedback,
};

std::string_view toString(TarvoNavigation value) noexcept;
// Exact, case-sensitive match of the whole text.
std::optional<TarvoNavigation> parseTarvoNavigation(std::string_view text) noexcept;

} // namespace TarvoVuvoApp

namespace Platform::JSON {
template <>
struct Coding<TarvoVuvoApp::TarvoNavigation> {
    static Value encode(TarvoVuvoApp::TarvoNavigation value, const Encoder& encoder);
    static TarvoVuvoApp::TarvoNavigation decode(const Node& node);
};
} // namespace Platform::JSON
