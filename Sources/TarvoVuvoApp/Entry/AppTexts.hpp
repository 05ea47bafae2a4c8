#pragma once

#include "Platform/TarvoLocalization.hpp"

// The application-level texts of the windows, the menu-bar extra and the owner-unavailable view,
// in both interface languages.
namespace TarvoVuvoApp::AppTexts {

using Platform::Localized;

inline const Localized mainWindowTitle{"Tarvo", "Tarvo"};
inline const Localized vazozerSettingsTitle{"Tarvo — Capture settings", "Tarvo — Réglages de la capture"};
inline const Localized diagnosticsTitle{"Tarvo — Diagnostics", "Tarvo — Diagnostics"};
inline const Localized quitTarvo{"Quit Tarvo", "Quitter Tarvo"};

inline const Localized labelRunning{"Tarvo — Capture running", "Tarvo — Capture en cours"};
inline const Localized labelPaused{"Tarvo — Capture paused", "Tarvo — Capture en pause"};

inline const Localized vazozerRunning{"Capture running", "Capture en cours"};
inline const Localized vazozerPaused{"Capture paused", "Capture en pause"};
inline const Localized vazozerUnavailable{"Capture unavailable in this instance", "Capture indisponible dans cette instance"};
inline const Localized vazozerDiagnostics{"Capture diagnostics…", "Diagnostics de la capture…"};
inline const Localized understandSequence{"Understand a sequence…", "Comprendre une séquence…"};
inline const Localized openTarvo{"Open Tarvo", "Ouvrir Tarvo"};
inline const Localized allowAccessibility{"Allow Accessibility", "Autoriser l’accessibilité"};
inline const Localized pause{"Pause", "Pause"};
inline const Localized startCapture{"Start capture", "Démarrer la capture"};

inline const Localized nothingReadOrWritten{
    "No observation is read or written here. No journal, index or fallback memory is created.",
    "Aucune observation n’est lue ni écrite ici. Aucun journal, index ou mémoire de secours n’est créé."};

inline const Localized diagnosticsUnavailableTitle{"Diagnostics are not available yet",
                                                   "Les diagnostics ne sont pas encore disponibles"};
inline const Localized diagnosticsUnavailableDescription{
    "This version of Tarvo does not include the understanding inspector. Capture keeps running.",
    "Cette version de Tarvo n’inclut pas l’inspecteur de compréhension. La capture continue."};

} // namespace TarvoVuvoApp::AppTexts
