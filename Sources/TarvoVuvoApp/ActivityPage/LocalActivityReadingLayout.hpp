#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

namespace TarvoVuvoApp {

// One observation laid out for reading: titled sections of paragraphs, the editable fields with
// their labels, and the active terminal. The first layout that applies wins: a terminal whose
// focused terminal is known, a chat window, a page in a known browser, any other window. Pure;
// the texts it writes are English only.
struct LocalActivityReadingLayout {
    struct Paragraph {
        std::int64_t id = 0; // a block index, or a negative number made up for terminal texts
        std::string text;    // as captured, never trimmed
        bool isSupplement = false;

        bool operator==(const Paragraph&) const = default;
    };

    struct Section {
        std::int64_t id = 0;
        std::optional<std::string> title;
        std::vector<Paragraph> paragraphs;
        bool isSupplementary = false;
        bool isMonospaced = false;

        bool operator==(const Section&) const = default;
    };

    struct Field {
        std::int64_t id = 0;
        std::string text;
        std::optional<std::string> label;
        bool isFocused = false;

        bool operator==(const Field&) const = default;
    };

    // The title to show for an observation, and its window's titles.
    struct Header {
        std::string title;
        std::optional<std::string> windowTitle;
        std::optional<std::string> documentTitle;
        bool hasConflictingSlackTitles = false;

        explicit Header(const UnderstandingEngine::LocalVazozerDetail& detail);
        // Trimmed, without a trailing " - Slack" (or em dash, en dash, bar) and trimmed again.
        static std::string withoutAppSuffix(const std::string& title);
    };

    std::vector<Section> sections;
    std::vector<Field> fields;
    std::optional<std::string> activeTerminalNumber;

    explicit LocalActivityReadingLayout(const UnderstandingEngine::LocalVazozerContent& content);

    // A chat window of the desktop application (bundle id, any case) or of its web application
    // (document host, any case).
    static bool isSlack(const VazozerCore::VazozerSource& source);
    static constexpr const char* slackWebHost = "app.slack.com";
};

} // namespace TarvoVuvoApp
