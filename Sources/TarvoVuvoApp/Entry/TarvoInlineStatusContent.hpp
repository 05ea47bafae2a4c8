#pragma once

#include <string>
#include <string_view>

namespace TarvoVuvoApp {

// What the shared inline status card shows for a message, in an interface language. A message
// starting with "The hourly memory is unavailable" is a notice that the hourly memory is not
// ready (its text is replaced by a reassurance); any other message is an action failure, shown
// translated.
struct TarvoInlineStatusContent {
    static constexpr std::string_view accessibilityIdentifier = "tarvo.inline-status";

    enum class Kind { hourlyMemoryNotice, actionFailure };

    Kind kind = Kind::actionFailure;
    std::string symbol; // "clock" or "info.circle"
    std::string title;
    std::string body;
    // The "Sources" button: only for the hourly-memory notice with an operation to run.
    bool showsSourcesButton = false;
    std::string sourcesLabel;

    static TarvoInlineStatusContent make(std::string_view message, bool hasOpenSources, std::string_view language);

    bool operator==(const TarvoInlineStatusContent&) const = default;
};

} // namespace TarvoVuvoApp
