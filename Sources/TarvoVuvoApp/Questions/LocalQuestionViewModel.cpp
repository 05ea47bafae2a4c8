#include "TarvoVuvoApp/Questions/LocalQuestionViewModel.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "Platform/DateText.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"

namespace TarvoVuvoApp {

namespace LocalQuestionViewContent {

namespace {

using Kind = UnderstandingEngine::LocalMemoryQuestionSource::Kind;

const LocalQuestionSourceLink* findSource(const LocalQuestionRecord& record, const std::string& alias) {
    for (const auto& link : record.sources) {
        if (link.alias == alias) return &link;
    }
    return nullptr;
}

std::string kindWord(Kind kind) {
    switch (kind) {
    case Kind::hourlyClaim: return "Chronicle";
    case Kind::humanCorrection: return "Correction";
    default: return "Source";
    }
}

LocalQuestionSourceSelection observation(const std::string& alias, const LocalQuestionSourceTarget& target) {
    return {LocalQuestionSourceSelection::Observation{alias, target}};
}

} // namespace

std::string title(bool showsComposer) { return showsComposer ? "Ask Tarvo" : "Earlier questions"; }

std::string subtitle(bool showsComposer) {
    return showsComposer ? "One explicit question · at most two local searches and two calls · cap of 0.05 $ per question · "
                           "verifiable local sources"
                         : "Your saved answers, with their sources, limits and costs.";
}

std::optional<std::string> emptyText(bool showsComposer, bool hasQuestions, bool isAsking) {
    if (hasQuestions || isAsking) return std::nullopt;
    return showsComposer ? "Find a conversation, a document or the context of a moment. The answer will state what the "
                           "sources allow to establish."
                         : "Your saved questions will appear here.";
}

std::optional<std::string> omittedFooter(std::int64_t omittedHistoryCount) {
    if (omittedHistoryCount < 1) return std::nullopt;
    return std::to_string(omittedHistoryCount) + " older question(s) removed from this limited history.";
}

std::optional<std::string> statusLabel(const LocalQuestionRecord& record) {
    static constexpr const char* deadline = "Search stopped after 60 s";
    if (record.errorCode) return *record.errorCode == "deadline" ? deadline : "Answer unavailable";
    if (record.stopReason == "deadline") return deadline;
    if (record.stopReason == "budget") return "Search limited by the budget";
    if (record.answered == false) return "Not observed in the selected sources";
    if (record.missing && record.stopReason != "answered") return "Partial answer";
    return std::nullopt;
}

std::string errorMessage(std::string_view errorCode) {
    if (errorCode == "sources_unavailable") {
        return "The sources are no longer available in their expected version. Ask the question again.";
    }
    if (errorCode == "budget_or_admission") {
        return "The budget or its admission control blocked the answer. Check the budget before asking the question again.";
    }
    if (errorCode == "cancelled") return "The request was cancelled.";
    if (errorCode == "deadline") return "The 60 s deadline passed before a verified answer. Any cost it incurred is still counted.";
    return "The request did not succeed. Any cost it incurred is still counted.";
}

std::optional<std::string> levelLine(const LocalQuestionRecord& record) {
    if (!record.levels) return std::nullopt;
    if (record.levels->size() < 2 && record.stopReason != "budget" && record.stopReason != "deadline") return std::nullopt;
    return levelSummary(record, *record.levels);
}

std::string levelSummary(const LocalQuestionRecord& record, const std::vector<LocalQuestionLevelSummary>& levels) {
    std::vector<std::string> parts;
    for (const auto& level : levels) {
        parts.push_back(std::string(level.level == 1 ? "Compact search" : "Expanded search") + ": " +
                        std::to_string(level.sourceCount) + " source(s)" + (level.sent ? ", sent" : ", not sent"));
    }
    const auto& stop = record.stopReason;
    if (stop == "no_new_evidence") parts.emplace_back("no new evidence, no second call");
    else if (stop == "budget") parts.emplace_back("question budget insufficient to continue");
    else if (stop == "deadline") parts.emplace_back("deadline passed");
    else if (stop == "expanded_failed") parts.emplace_back("second call without a valid answer; first answer kept");
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += " · ";
        text += part;
    }
    return text;
}

std::optional<std::string> limitedSelection(const LocalQuestionRecord& record) {
    const auto& coverage = record.coverage;
    if (!coverage || (!coverage->candidateLimitReached && coverage->omittedSources < 1 && coverage->oversizedPayloads < 1)) {
        return std::nullopt;
    }
    return "Limited selection: " + std::to_string(coverage->selectedSources) +
           " sources retained. Some elements were not presented to the model.";
}

std::optional<std::string> consultedSourcesTitle(const LocalQuestionRecord& record) {
    if (!record.missing || record.sources.empty()) return std::nullopt;
    return "Sources consulted (" + std::to_string(record.sources.size()) + ")";
}

std::string usd(double amount, std::string_view localeID) {
    UErrorCode status = U_ZERO_ERROR;
    const auto locale = localeID.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(localeID).c_str());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(locale, status));
    if (U_SUCCESS(status) && format) {
        format->setCurrency(u"USD", status);
        format->setMinimumFractionDigits(4);
        format->setMaximumFractionDigits(4);
    }
    if (U_FAILURE(status) || !format) {
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "US$%.4f", amount);
        return fallback;
    }
    icu::UnicodeString written;
    format->format(amount, written);
    std::string text;
    written.toUTF8String(text);
    return text;
}

StatusLine statusLine(const LocalQuestionRecord& record, std::string_view localeID, std::string_view timeZoneID) {
    StatusLine line;
    line.askedAt = Platform::DateText::skeleton(record.askedAt, "dMMMjm", localeID, timeZoneID);
    line.timeZone = record.timeZoneIdentifier;
    line.label = statusLabel(record);
    if (const auto calls = record.sentCallCount(); calls >= 2) line.calls = std::to_string(calls) + " calls";
    line.cost = usd(record.accountedCostUSD(), localeID);
    if (record.hasUnknownUsage()) line.unknownUsage = "reserve · usage unknown";
    if (const auto provision = record.unconfirmedProvisionUSD(); provision > 0) {
        line.unconfirmedProvision = "unconfirmed provision · " + usd(provision, localeID);
    }
    return line;
}

std::vector<SourceButton> sourceButtons(const LocalQuestionRecord& record, const std::vector<std::string>& aliases) {
    std::vector<SourceButton> buttons;
    for (const auto& alias : aliases) {
        const auto* link = findSource(record, alias);
        if (!link) continue;
        if (link->meeting) {
            buttons.push_back({alias + " · Meeting", link->title + " · " + link->meeting->speaker,
                               LocalQuestionSourceSelection{
                                   LocalQuestionSourceSelection::Meeting{alias, workspaceMeetingSource(*link->meeting)}},
                               {}});
            continue;
        }
        if (link->targets.empty()) continue;
        const auto locations = link->locations();
        if (locations.size() == 1) {
            buttons.push_back({alias + " · " + kindWord(link->kind), link->title, observation(alias, link->targets.front()), {}});
            continue;
        }
        SourceButton menu;
        menu.label = alias + " · " + (link->kind == Kind::humanCorrection ? "Correction · " : "") +
                     std::to_string(locations.size()) + " observations";
        menu.tooltip = link->title;
        for (std::size_t index = 0; index < locations.size(); ++index) {
            menu.entries.push_back({"Observation " + std::to_string(index + 1) + " · " +
                                        std::to_string(locations[index].passageCount) + " passage(s)",
                                    observation(alias, locations[index].firstTarget)});
        }
        buttons.push_back(std::move(menu));
    }
    return buttons;
}

std::vector<std::string> sourceAliases(const LocalQuestionRecord& record) {
    std::vector<std::string> aliases;
    for (const auto& link : record.sources) aliases.push_back(link.alias);
    return aliases;
}

} // namespace LocalQuestionViewContent

VelnorMeetingSource workspaceMeetingSource(const UnderstandingEngine::VelnorMeetingSource& source) {
    return {source.sessionID.uuidString(), source.revisionDigest, source.title, source.startedAt, source.endedAt,
            source.turnID, source.track, source.speaker, source.speakerID, source.startSeconds, source.endSeconds,
            source.warnings};
}

// ---- The draft ----

LocalQuestionViewModel::LocalQuestionViewModel(std::shared_ptr<LocalQuestionCoordinator> coordinator, Platform::MainQueue& queue,
                                               std::string initialQuestion, bool showsComposer)
    : coordinator_(std::move(coordinator)),
      queue_(queue),
      initialQuestion_(std::move(initialQuestion)),
      showsComposer_(showsComposer),
      seenRevision_(coordinator_->contentRevision()) {
    subscription_ = coordinator_->subscribe([this] { coordinatorChanged(); });
}

LocalQuestionViewModel::~LocalQuestionViewModel() = default;

void LocalQuestionViewModel::setDraft(std::string text) {
    if (draft_ == text) return;
    draft_ = std::move(text);
    notifyChanged();
}

void LocalQuestionViewModel::appear() {
    if (appeared_) return;
    appeared_ = true;
    seenRevision_ = coordinator_->contentRevision();
    if (showsComposer_ && draft_.empty()) setDraft(initialQuestion_);
}

bool LocalQuestionViewModel::canAsk() const {
    return !coordinator_->isAsking() && !Platform::Text::trimmed(draft_).empty();
}

bool LocalQuestionViewModel::canClear() const { return !coordinator_->questions().empty() || coordinator_->isAsking(); }

void LocalQuestionViewModel::submit() {
    if (coordinator_->isAsking()) return;
    auto question = std::exchange(draft_, std::string());
    notifyChanged();
    // Trimming, limits and refusals are the coordinator's; the task is never cancelled from here.
    Platform::spawn(queue_, [coordinator = coordinator_, question = std::move(question)](std::stop_token) -> Platform::Task<void> {
        co_await coordinator->ask(question, {}, std::nullopt, std::nullopt, std::nullopt, false);
    });
}

void LocalQuestionViewModel::clearQuestions() {
    setDraft({});
    coordinator_->clear();
}

void LocalQuestionViewModel::coordinatorChanged() {
    const auto revision = coordinator_->contentRevision();
    if (revision != seenRevision_) {
        seenRevision_ = revision;
        // New content replaces whatever was being typed.
        if (appeared_) draft_.clear();
    }
    notifyChanged();
}

} // namespace TarvoVuvoApp
