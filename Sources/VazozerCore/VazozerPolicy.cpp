#include "VazozerCore/VazozerPolicy.hpp"

#include <algorithm>
#include <vector>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/URL.hpp"

namespace VazozerCore {

namespace {

// Login window, authorization prompts and screen saver of the original platform.
constexpr std::string_view builtInExcludedBundleIDs[] = {
    "com.apple.loginwindow",
    "com.apple.SecurityAgent",
    "com.apple.ScreenSaver.Engine",
};

// Their Linux counterparts, by desktop-file id (executable name where the program has no desktop
// file): screen lockers and greeters, polkit agents, passphrase prompts, keyrings and password
// managers.
constexpr std::string_view builtInLinuxExcludedBundleIDs[] = {
    // Screen lockers and login greeters
    "gnome-screensaver",
    "cinnamon-screensaver",
    "mate-screensaver",
    "xfce4-screensaver",
    "xscreensaver",
    "light-locker",
    "kscreenlocker_greet",
    "org.kde.kscreenlocker_greet",
    "i3lock",
    "xsecurelock",
    "lightdm-gtk-greeter",
    "slick-greeter",
    // polkit authentication agents
    "polkit-gnome-authentication-agent-1",
    "polkit-kde-authentication-agent-1",
    "org.kde.polkit-kde-authentication-agent-1",
    "polkit-mate-authentication-agent-1",
    "lxpolkit",
    "lxqt-policykit-agent",
    "xfce-polkit",
    // Passphrase and password prompts
    "pinentry",
    "pinentry-gnome3",
    "pinentry-gtk-2",
    "pinentry-qt",
    "pinentry-fltk",
    "gcr-prompter",
    "org.gnome.keyring.SystemPrompter",
    "ssh-askpass",
    "ssh-askpass-gnome",
    "ksshaskpass",
    "org.kde.ksshaskpass",
    // Keyrings and password managers
    "org.gnome.seahorse.Application",
    "org.kde.kwalletmanager5",
    "org.kde.kwalletmanager",
    "org.keepassxc.KeePassXC",
    "keepassxc",
    "keepass2",
    "com.bitwarden.desktop",
    "bitwarden",
    "1password",
    "org.gnome.World.Secrets",
    "org.gnome.PasswordSafe",
};

template <std::size_t N>
bool contains(const std::string_view (&table)[N], std::string_view value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

std::string_view withoutEdgeDots(std::string_view text) {
    while (text.starts_with('.')) text.remove_prefix(1);
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

// The label separators of IDNA besides ".": ideographic, fullwidth and halfwidth full stops.
std::string withASCIIDots(std::string_view text) {
    std::string result(text);
    for (const std::string_view stop : {"\u3002", "\uFF0E", "\uFF61"}) {
        for (auto at = result.find(stop); at != std::string::npos; at = result.find(stop, at + 1)) {
            result.replace(at, stop.size(), ".");
        }
    }
    return result;
}

// The form in which hosts and excluded domains are compared: lower case, no dots at the ends,
// ASCII (punycode). A host that fails IDNA as a whole is converted label by label, the failing
// labels kept lower-cased as written, so one malformed label cannot hide the domain that the
// rest of the host lies in.
std::string comparableHost(std::string_view host) {
    const std::string lowered(withoutEdgeDots(Platform::Text::lowercased(host)));
    if (auto ascii = Platform::IDNA::toASCII(lowered)) return std::string(withoutEdgeDots(*ascii));

    std::string result;
    const std::string labels = withASCIIDots(lowered);
    std::size_t start = 0;
    while (true) {
        const auto end = labels.find('.', start);
        const std::string_view label = std::string_view(labels).substr(start, end - start);
        if (start != 0) result.push_back('.');
        result += Platform::IDNA::toASCII(label).value_or(std::string(label));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string(withoutEdgeDots(result));
}

bool hostLiesInDomain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

} // namespace

bool VazozerPolicy::excludesApp(const std::optional<std::string>& bundleID) const {
    if (!bundleID) return false;
    if (*bundleID == ownBundleID) return true;
    if (contains(builtInExcludedBundleIDs, *bundleID)) return true;
    if (contains(builtInLinuxExcludedBundleIDs, *bundleID)) return true;
    return excludedBundleIDs.contains(*bundleID);
}

bool VazozerPolicy::excludesURL(std::string_view text) const {
    const auto url = Platform::URL::parse(text);
    if (!url || !url->host) return false;
    const std::string host = comparableHost(*url->host);
    return std::any_of(excludedDomains.begin(), excludedDomains.end(),
                       [&](const std::string& domain) { return hostLiesInDomain(host, domain); });
}

std::optional<std::string> VazozerPolicy::normalizeDomain(std::string_view text) {
    std::string candidate = Platform::Text::lowercased(Platform::Text::trimmed(text));
    if (candidate.empty()) return std::nullopt;
    if (candidate.find("://") == std::string::npos) candidate.insert(0, "https://");

    const auto url = Platform::URL::parse(candidate);
    if (!url || !url->host) return std::nullopt;
    const std::string& host = *url->host;
    if (host.find('*') != std::string::npos) return std::nullopt;
    if (url->user || url->password) return std::nullopt;
    const std::string_view stripped = withoutEdgeDots(host);
    if (stripped.empty() || Platform::Text::containsSeparatorControlOrFormat(stripped)) return std::nullopt;

    // IDNA maps compatibility forms too (a fullwidth asterisk becomes "*"), so check again.
    std::string domain = comparableHost(stripped);
    if (domain.empty() || domain.find('*') != std::string::npos) return std::nullopt;
    return domain;
}

} // namespace VazozerCore

namespace Platform::JSON {

namespace {

std::vector<std::string> members(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

std::set<std::string> setOf(std::vector<std::string> list) {
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

} // namespace

Value Coding<VazozerCore::VazozerPolicy>::encode(const VazozerCore::VazozerPolicy& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("excludedBundleIDs", members(value.excludedBundleIDs))
        .set("excludedDomains", members(value.excludedDomains))
        .set("ownBundleID", value.ownBundleID)
        .set("maxNodes", value.maxNodes)
        .set("maxDepth", value.maxDepth)
        .set("maxCharacters", value.maxCharacters)
        .set("maxDuration", value.maxDuration)
        .take();
}

VazozerCore::VazozerPolicy Coding<VazozerCore::VazozerPolicy>::decode(const Node& node) {
    return VazozerCore::VazozerPolicy{
        .excludedBundleIDs = setOf(node.required<std::vector<std::string>>("excludedBundleIDs")),
        .excludedDomains = setOf(node.required<std::vector<std::string>>("excludedDomains")),
        .ownBundleID = node.required<std::string>("ownBundleID"),
        .maxNodes = node.required<std::int64_t>("maxNodes"),
        .maxDepth = node.required<std::int64_t>("maxDepth"),
        .maxCharacters = node.required<std::int64_t>("maxCharacters"),
        .maxDuration = node.required<double>("maxDuration"),
    };
}

} // namespace Platform::JSON
