#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/TarvoLocalization.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceMembers.hpp"

namespace TarvoVuvoApp {

class LocalQuestionCoordinator;

// The assistant's one running conversation of the workspace.
namespace TarvoGeneralConversation {

inline constexpr std::string_view id = "tarvo-general-v1";

// The records of the conversation, oldest first, from the coordinator's list (newest first).
std::vector<LocalQuestionRecord> history(const std::vector<LocalQuestionRecord>& records);

} // namespace TarvoGeneralConversation

// The fixed texts of the conversation page, in both interface languages.
namespace QuestionPageTexts {

using Platform::Localized;

inline const Localized askTarvo{"Ask Tarvo", "Demander à Tarvo"};
inline const Localized earlierQuestions{"Earlier questions", "Questions précédentes"};
inline const Localized welcomeTitle{"What would you like to remember?", "Que souhaitez-vous retrouver ?"};
inline const Localized welcomeBody{
    "Ask about your work or continue a thought. You can open the sources behind an answer.",
    "Posez une question sur votre travail ou poursuivez une réflexion. Vous pouvez ouvrir les sources d’une réponse."};
inline const Localized looking{"Looking through your memory…", "Recherche dans votre mémoire…"};
inline const Localized finishingAnother{"Tarvo is finishing another question.", "Tarvo termine une autre question."};
inline const Localized replyIncomplete{"This reply could not be completed. Your question is kept here.",
                                       "Cette réponse n’a pas pu aboutir. Votre question est conservée ici."};
inline const Localized sources{"Sources", "Sources"};
inline const Localized placeholder{"Talk to Tarvo…", "Parler à Tarvo…"};
inline const Localized sendLabel{"Send message to Tarvo", "Envoyer le message à Tarvo"};
inline const Localized recentPart{"Tarvo is using the recent part of this conversation.",
                                  "Tarvo utilise la partie récente de cette conversation."};
inline const Localized olderDropped{"Some older exchanges are no longer in the saved history.",
                                    "Certains échanges anciens ne sont plus dans l’historique enregistré."};
inline const Localized done{"Done", "Terminé"};
// The answer's label is the same in every language.
inline constexpr std::string_view tarvo = "Tarvo";

} // namespace QuestionPageTexts

// What the conversation page shows besides its exchanges, from the coordinator's published state,
// the composer's text and the message waiting for its answer.
struct QuestionPageState {
    std::vector<LocalQuestionRecord> history;
    bool welcome = false;
    std::optional<std::string> pendingMessage;
    bool finishingAnother = false;
    // The coordinator's messages, translated.
    std::optional<std::string> error;
    std::optional<std::string> notice;
    bool canSend = false;
    bool recentPartOnly = false;
    bool olderDropped = false;
};

QuestionPageState questionPageState(const LocalQuestionCoordinator& coordinator, std::string_view message,
                                    const std::optional<std::string>& pendingMessage, std::string_view language);

// One record as an exchange of the conversation.
struct QuestionExchange {
    struct SourceButton {
        std::string label;
        LocalQuestionSourceSelection selection;
        bool operator==(const SourceButton&) const = default;
    };

    std::string question;
    std::vector<std::string> statements;
    std::optional<std::string> missing;
    bool failed = false;
    // Under a collapsed "Sources" group; no group when the record has no sources.
    bool hasSources = false;
    std::vector<SourceButton> sources;
};

QuestionExchange questionExchange(const LocalQuestionRecord& record);

} // namespace TarvoVuvoApp
