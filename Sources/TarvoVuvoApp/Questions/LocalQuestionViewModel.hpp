#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace Platform {
class MainQueue;
}

namespace TarvoVuvoApp {

class LocalQuestionCoordinator;

// The texts of the saved-questions screen, computed from a record or from the coordinator's
// published state. English only: the screen does not follow the interface language. Pure
// functions, callable from any thread.
namespace LocalQuestionViewContent {

// One button under a statement or in the consulted sources: a link, or a menu of the observations
// a source falls in.
struct SourceButton {
    struct MenuEntry {
        std::string label;
        LocalQuestionSourceSelection selection;
        bool operator==(const MenuEntry&) const = default;
    };

    std::string label;
    std::string tooltip;
    // A link opens this; a menu has entries instead.
    std::optional<LocalQuestionSourceSelection> selection;
    std::vector<MenuEntry> entries;

    bool isMenu() const { return !selection; }
    bool operator==(const SourceButton&) const = default;
};

// The line under a question: when, where, what came of it, and what it cost.
struct StatusLine {
    std::string askedAt;
    std::optional<std::string> timeZone;
    std::optional<std::string> label;
    std::optional<std::string> calls;
    std::string cost;
    std::optional<std::string> unknownUsage;
    std::optional<std::string> unconfirmedProvision;

    bool operator==(const StatusLine&) const = default;
};

std::string title(bool showsComposer);
std::string subtitle(bool showsComposer);
// Only while nothing is saved and nothing is being asked.
std::optional<std::string> emptyText(bool showsComposer, bool hasQuestions, bool isAsking);
std::optional<std::string> omittedFooter(std::int64_t omittedHistoryCount);

std::optional<std::string> statusLabel(const LocalQuestionRecord& record);
std::string errorMessage(std::string_view errorCode);
// The search-levels line, shown for two levels or more, or when the budget or the deadline stopped
// the search.
std::optional<std::string> levelLine(const LocalQuestionRecord& record);
std::string levelSummary(const LocalQuestionRecord& record, const std::vector<LocalQuestionLevelSummary>& levels);
std::optional<std::string> limitedSelection(const LocalQuestionRecord& record);
// "Sources consulted (n)", when the record has a missing text and sources.
std::optional<std::string> consultedSourcesTitle(const LocalQuestionRecord& record);

// An amount in US dollars with exactly four fraction digits, written the way the locale writes
// currency (empty: the user's locale).
std::string usd(double amount, std::string_view localeID = {});
// Empty identifiers: the user's locale and time zone.
StatusLine statusLine(const LocalQuestionRecord& record, std::string_view localeID = {}, std::string_view timeZoneID = {});

// The buttons of the given aliases, in order; an alias with no source, or a source that is neither
// a meeting nor has targets, gets none.
std::vector<SourceButton> sourceButtons(const LocalQuestionRecord& record, const std::vector<std::string>& aliases);
// Every source's alias, in the record's order.
std::vector<std::string> sourceAliases(const LocalQuestionRecord& record);

} // namespace LocalQuestionViewContent

// The meeting turn a record's link keeps, as the workspace opens it.
VelnorMeetingSource workspaceMeetingSource(const UnderstandingEngine::VelnorMeetingSource& source);

// The state of the saved-questions screen besides what the coordinator publishes: the question
// being typed. Main queue only. It never cancels a question it started; the coordinator decides
// what is refused.
class LocalQuestionViewModel final : public Platform::ObservableObject {
public:
    LocalQuestionViewModel(std::shared_ptr<LocalQuestionCoordinator> coordinator, Platform::MainQueue& queue,
                           std::string initialQuestion, bool showsComposer);
    ~LocalQuestionViewModel() override;

    LocalQuestionCoordinator& coordinator() const { return *coordinator_; }
    bool showsComposer() const noexcept { return showsComposer_; }
    const std::string& draft() const noexcept { return draft_; }
    void setDraft(std::string text);

    // Once shown: in composer mode an empty draft takes the initial question; from now on every
    // change of the coordinator's content revision empties the draft.
    void appear();
    bool canAsk() const;
    bool canClear() const;
    // Sends the draft as typed and empties it; does nothing while a question runs.
    void submit();
    void clearQuestions();

private:
    void coordinatorChanged();

    std::shared_ptr<LocalQuestionCoordinator> coordinator_;
    Platform::MainQueue& queue_;
    const std::string initialQuestion_;
    const bool showsComposer_;
    std::string draft_;
    bool appeared_ = false;
    std::uint64_t seenRevision_ = 0;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp
