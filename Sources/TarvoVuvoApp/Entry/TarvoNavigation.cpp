#include "TarvoVuvoApp/Entry/TarvoNavigation.hpp"

#include "Platform/JSON.hpp"

namespace TarvoVuvoApp {

std::string_view toString(TarvoNavigation value) noexcept {
    switch (value) {
    case TarvoNavigation::home: return "home";
    case TarvoNavigation::posts: return "posts";
    case TarvoNavigation::interact: return "interact";
    case TarvoNavigation::published: return "published";
    case TarvoNavigation::leads: return "leads";
    case TarvoNavigation::grow: return "grow";
    case TarvoNavigation::conversations: return "conversations";
    case TarvoNavigation::activity: return "activity";
    case TarvoNavigation::meetings: return "meetings";
    case TarvoNavigation::questions: return "questions";
    case TarvoNavigation::chronicles: return "chronicles";
    case TarvoNavigation::days: return "days";
    case TarvoNavigation::entities: return "entities";
    case TarvoNavigation::reports: return "reports";
    case TarvoNavigation::strategy: return "strategy";
    case TarvoNavigation::drafts: return "drafts";
    case TarvoNavigation::readyToPublish: return "readyToPublish";
    case TarvoNavigation::settings: return "settings";
    case TarvoNavigation::profile: return "profile";
    case TarvoNavigation::support: return "support";
    case TarvoNavigation::productFeedback: return "productFeedback";
    }
    return {};
}

std::optional<TarvoNavigation> parseTarvoNavigation(std::string_view text) noexcept {
    for (const auto value : allTarvoNavigationCases) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

} // namespace TarvoVuvoApp

namespace Platform::JSON {

namespace {
using RawStrings = StringEnumCoding<TarvoVuvoApp::TarvoNavigation,
                                    static_cast<std::string_view (*)(TarvoVuvoApp::TarvoNavigation) noexcept>(
                                        TarvoVuvoApp::toString),
                                    TarvoVuvoApp::parseTarvoNavigation>;
} // namespace

Value Coding<TarvoVuvoApp::TarvoNavigation>::encode(TarvoVuvoApp::TarvoNavigation value, const Encoder& encoder) {
    return RawStrings::encode(value, encoder);
}

TarvoVuvoApp::TarvoNavigation Coding<TarvoVuvoApp::TarvoNavigation>::decode(const Node& node) {
    return RawStrings::decode(node);
}

} // namespace Platform::JSON
