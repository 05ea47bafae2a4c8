#include "TarvoVuvoApp/Questions/QuestionPageContent.hpp"

#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionViewModel.hpp"
#include "TarvoVuvoApp/Questions/WritingChatContext.hpp"

namespace TarvoVuvoApp {

std::vector<LocalQuestionRecord> TarvoGeneralConversation::history(const std::vector<LocalQuestionRecord>& records) {
    return generalConversationHistory(records);
}

QuestionPageState questionPageState(const LocalQuestionCoordinator& coordinator, std::string_view message,
                                    const std::optional<std::string>& pendingMessage, std::string_view language) {
    QuestionPageState state;
    state.history = TarvoGeneralConversation::history(coordinator.questions());
    state.welcome = state.history.empty();
    state.pendingMessage = pendingMessage;
    // A question asked from another screen is running.
    state.finishingAnother = !pendingMessage && coordinator.isAsking();
    if (const auto& error = coordinator.error()) state.error = Platform::TarvoLocalization::message(*error, language);
    if (const auto& notice = coordinator.notice()) state.notice = Platform::TarvoLocalization::message(*notice, language);
    state.canSend = !coordinator.isAsking() && !pendingMessage && !coordinator.isAdmissionClosed() &&
                    !Platform::Text::trimmed(message).empty();
    state.recentPartOnly = WritingChatContext::select(state.history, {}).omitted;
    state.olderDropped = coordinator.omittedHistoryCount() >= 1;
    return state;
}

QuestionExchange questionExchange(const LocalQuestionRecord& record) {
    QuestionExchange exchange;
    exchange.question = record.question;
    for (const auto& statement : record.statements) exchange.statements.push_back(statement.text);
    exchange.missing = record.missing;
    exchange.failed = record.errorCode.has_value();
    exchange.hasSources = !record.sources.empty();
    for (const auto& link : record.sources) {
        if (link.meeting) {
            exchange.sources.push_back({link.title + " · " + link.meeting->speaker,
                                        {LocalQuestionSourceSelection::Meeting{link.alias, workspaceMeetingSource(*link.meeting)}}});
        }
        const auto locations = link.locations();
        for (std::size_t index = 0; index < locations.size(); ++index) {
            auto label = locations.size() == 1 ? link.title : link.title + " · " + std::to_string(index + 1);
            exchange.sources.push_back(
                {std::move(label), {LocalQuestionSourceSelection::Observation{link.alias, locations[index].firstTarget}}});
        }
    }
    return exchange;
}

} // namespace TarvoVuvoApp
