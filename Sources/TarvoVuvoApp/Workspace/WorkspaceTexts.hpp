#pragma once

#include "Platform/TarvoLocalization.hpp"

// The texts of the main window's workspace, in both interface languages. Where a text is the same
// in both, it is written twice.
namespace TarvoVuvoApp::WorkspaceTexts {

using Platform::Localized;

// Sections.
inline const Localized today{"Today", "Aujourd’hui"};
inline const Localized posts{"Posts", "Posts"};
inline const Localized interact{"Interact", "Interact"};
inline const Localized grow{"Grow", "Grow"};
inline const Localized leads{"Leads", "Prospects"};
inline const Localized conversations{"Conversations", "Conversations"};
inline const Localized tarvoMeeting{"Tarvo Meeting", "Tarvo Meeting"};
inline const Localized memory{"Memory", "Mémoire"};
inline const Localized askTarvo{"Ask Tarvo", "Demander à Tarvo"};
inline const Localized support{"Support", "Support"};
inline const Localized productFeedback{"Product feedback", "Retour produit"};
inline const Localized settings{"Settings", "Réglages"};
inline const Localized myProfile{"My profile", "Mon profil"};
inline const Localized beta{"Beta", "Bêta"};

// Sidebar.
inline const Localized wordmark{"Tarvo", "Tarvo"};
inline const Localized captureActive{"Capture is active", "La capture est active"};
inline const Localized capturePaused{"Capture is paused", "La capture est en pause"};
inline const Localized captureNotActivated{"Capture not activated", "Capture non activée"};
inline const Localized manageCapture{"Manage capture & privacy", "Gérer la capture et la confidentialité"};
inline const Localized workingOn{"WORKING ON", "EN COURS"};
inline const Localized draftContinue{"Draft · Continue with Tarvo", "Brouillon · Continuer avec Tarvo"};
inline const Localized previewOnly{"Cette rubrique ne fait pas partie de cet aperçu.",
                                   "Cette rubrique ne fait pas partie de cet aperçu."};

// Section bars.
inline const Localized ideas{"Ideas", "Idées"};
inline const Localized drafts{"Drafts", "Brouillons"};
inline const Localized ready{"Ready", "Prêts"};
inline const Localized published{"Published", "Publiés"};
inline const Localized connectionsPrivacy{"Connections & privacy", "Connexions et confidentialité"};
inline const Localized voiceStrategy{"Voice & strategy", "Voix et stratégie"};

// Main column strips.
inline const Localized previewBanner{"Aperçu local · Posts et Interact · Exemples fictifs, aucun envoi",
                                     "Aperçu local · Posts et Interact · Exemples fictifs, aucun envoi"};
inline const Localized newResults{"Your new results", "Vos nouveaux résultats"};
inline const Localized viewIdeas{"View ideas", "Voir les idées"};
inline const Localized viewContacts{"View contacts", "Voir les contacts"};
inline const Localized close{"Close", "Fermer"};

// Top bar.
inline const Localized slash{"/", "/"};
inline const Localized newDraft{"New draft", "Nouveau brouillon"};
inline const Localized updating{"Updating…", "Mise à jour…"};
inline const Localized observing{"Observing", "Observation"};
inline const Localized paused{"Paused", "En pause"};
inline const Localized pauseCapture{"Pause capture", "Mettre la capture en pause"};
inline const Localized resumeCapture{"Resume capture", "Reprendre la capture"};
inline const Localized captureSettings{"Capture settings", "Réglages de la capture"};

// Journal bar.
inline const Localized backToMemory{"Back to Memory", "Retour à la mémoire"};
inline const Localized more{"More", "Plus"};
inline const Localized chronicles{"Chronicles", "Chroniques"};
inline const Localized daysWeeks{"Days & weeks", "Jours et semaines"};
inline const Localized peopleProjects{"People & projects", "Personnes et projets"};
inline const Localized reports{"Reports", "Rapports"};
inline const Localized originalObservations{"Original observations", "Observations originales"};

// Pages and their stand-ins.
inline const Localized connectYourAccount{"Connect your account", "Connectez votre compte"};
inline const Localized completeSetupLeads{"Complete your setup to open Leads.",
                                          "Terminez votre configuration pour ouvrir Prospects."};
inline const Localized completeProfileGrow{"Complete your profile to open Grow.",
                                           "Complétez votre profil pour ouvrir Grow."};
inline const Localized meetingsUnavailable{"Meetings unavailable", "Réunions indisponibles"};
inline const Localized completeSetupProfile{"Complete your setup to see your profile.",
                                            "Terminez votre configuration pour voir votre profil."};
inline const Localized continueSetup{"Continue setup", "Continuer la configuration"};

// Above the conversations page.
inline const Localized connectingWorkspace{"Connecting your Tarvo workspace…", "Connexion de votre espace Tarvo…"};
inline const Localized tryAgain{"Try again", "Réessayer"};

// The unavailable-source alert.
inline const Localized sourceUnavailable{"Source unavailable", "Source indisponible"};
inline const Localized sourceUnavailableMessage{
    "This source changed or was erased. Refresh the originating view to consult the available sources.",
    "Cette source a changé ou a été effacée. Actualisez la vue d’origine pour consulter les sources disponibles."};

// First-content status.
inline const Localized allowAccessibility{
    "Allow Accessibility in Settings so Tarvo can learn from the apps you authorize.",
    "Autorisez l’Accessibilité dans les réglages pour que Tarvo découvre les applications autorisées."};

} // namespace TarvoVuvoApp::WorkspaceTexts
