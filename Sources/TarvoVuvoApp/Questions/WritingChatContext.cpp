#include "TarvoVuvoApp/Questions/WritingChatContext.hpp"

namespace TarvoVuvoApp::WritingChatContext {

using UnderstandingEngine::LocalMemoryConversationContext;
using Turn = LocalMemoryConversationContext::Turn;

namespace {

std::string answerText(const LocalQuestionRecord& record) {
    std::vector<std::string> parts;
    for (const auto& statement : record.statements) parts.push_back(statement.text);
    if (record.missing) parts.push_back(*record.missing);
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += "\n\n";
        text += part;
    }
    return text;
}

} // namespace

Selection select(const std::vector<LocalQuestionRecord>& history, const std::string& draft) {
    Selection selection;
    if (!draft.empty() && draft.size() <= LocalMemoryConversationContext::maximumDraftBytes) selection.context.provisionalDraft = draft;
    std::size_t eligible = 0;
    for (const auto& record : history) {
        if (!record.errorCode) ++eligible;
    }
    std::size_t included = 0;
    for (auto record = history.rbegin(); record != history.rend(); ++record) {
        if (record->errorCode) continue;
        std::vector<Turn> candidate{{Turn::Role::user, record->question}};
        if (auto text = answerText(*record); !text.empty()) candidate.push_back({Turn::Role::assistant, std::move(text)});
        candidate.insert(candidate.end(), selection.context.turns.begin(), selection.context.turns.end());
        LocalMemoryConversationContext trial{candidate, selection.context.provisionalDraft};
        try {
            trial.validate();
        } catch (const std::exception&) {
            break;
        }
        selection.context.turns = std::move(candidate);
        ++included;
    }
    selection.omitted = included < eligible;
    return selection;
}

} // namespace TarvoVuvoApp::WritingChatContext
