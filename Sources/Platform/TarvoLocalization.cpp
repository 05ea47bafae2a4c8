#include "Platform/TarvoLocalization.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <unordered_map>

#include "Platform/UserDefaults.hpp"

namespace Platform {

namespace {

constexpr std::string_view placeholder = "%@";

using Table = std::unordered_map<std::string_view, std::string_view>;

// English texts that differ from their key.
const Table& englishTable() {
    static const Table table{
        {"Vazozer exclusions", "Capture exclusions"},
        // Activity page.
        {"Your activity, remembered on this Mac.", "Your activity, remembered on this computer."},
        {"Search on this Mac · no AI call", "Search on this computer · no AI call"},
    };
    return table;
}

const Table& frenchTable() {
    static const Table table{
        {"Vazozer exclusions", "Exclusions de la capture"},
        {"Changes apply immediately to recording, including readings in progress. They do not erase observations "
         "already kept.",
         "Les modifications s’appliquent immédiatement à l’enregistrement, y compris aux lectures en cours. Elles "
         "n’effacent pas les observations déjà conservées."},
        {"Applications", "Applications"},
        {"One application identifier per line, for example com.apple.Safari. A captured application's identifier "
         "appears in its source.",
         "Un identifiant d’application par ligne, par exemple com.apple.Safari. L’identifiant d’une application "
         "capturée figure dans sa source."},
        {"Excluded application identifiers", "Identifiants des applications exclues"},
        {"Domains", "Domaines"},
        {"One domain or URL per line. Subdomains are excluded as well. When a URL needed for the check is not "
         "accessible, the surface concerned is suspended.",
         "Un domaine ou une URL par ligne. Les sous-domaines sont exclus aussi. Quand une URL nécessaire à la "
         "vérification n’est pas accessible, la surface concernée est suspendue."},
        {"Excluded domains", "Domaines exclus"},
        {"Private mode detection depends on the browser and is not guaranteed everywhere. To exclude all its "
         "windows, add the browser's identifier above. Secure fields are excluded by the reader.",
         "La détection de la navigation privée dépend du navigateur et n’est pas garantie partout. Pour exclure "
         "toutes ses fenêtres, ajoutez l’identifiant du navigateur ci-dessus. Les champs sécurisés sont exclus par "
         "le lecteur."},
        {"Tarvo is always excluded.", "Tarvo est toujours exclu."},
        {"Cancel", "Annuler"},
        {"Apply", "Appliquer"},
        {"Application, line %@: use an identifier like com.apple.Safari.",
         "Application, ligne %@\u00a0: utilisez un identifiant comme com.apple.Safari."},
        {"Domain, line %@: enter a valid domain or URL, without wildcard.",
         "Domaine, ligne %@\u00a0: saisissez un domaine ou une URL valide, sans caractère générique."},
        // The memory home.
        {"Memory", "Mémoire"},
        {"Observations", "Observations"},
        {"More", "Plus"},
        {"Chronicles", "Chroniques"},
        {"People & projects", "Personnes et projets"},
        {"Reports", "Rapports"},
        {"Refresh saved memory", "Relire la mémoire enregistrée"},
        {"Your work, within reach.", "Votre travail, à portée de main."},
        {"Period", "Période"},
        {"Day", "Jour"},
        {"Week", "Semaine"},
        {"Previous period", "Période précédente"},
        {"Next period", "Période suivante"},
        {"Today", "Aujourd’hui"},
        {"This week", "Cette semaine"},
        {"Week of %@", "Semaine du %@"},
        {"Ask about your work", "Interroger votre travail"},
        {"Find a topic", "Trouver un sujet"},
        {"Reading saved memory…", "Lecture de la mémoire enregistrée…"},
        {"Chronicle pending", "Chronique en attente"},
        {"Saved chronicle", "Chronique enregistrée"},
        {"No chronicle text for this hour.", "Aucun texte de chronique pour cette heure."},
        {"This chronicle overlaps the selected period and is shown in full.",
         "Cette chronique déborde de la période choisie et s’affiche en entier."},
        {"A correction changed this chronicle. Its previous text is hidden.",
         "Une correction a modifié cette chronique. Son texte précédent est masqué."},
        {"This period is waiting for a current chronicle.", "Cette période attend une chronique à jour."},
        {"People, projects and subjects", "Personnes, projets et sujets"},
        {"Your later note", "Votre note ultérieure"},
        {"Observation limit", "Limite de l’observation"},
        {"Editing field", "Champ en édition"},
        {"Source text", "Texte source"},
        {"Source %@", "Source %@"},
        {"Corrected source %@", "Source corrigée %@"},
        {"The hourly memory is unavailable. No unverified result is presented; consult the local sources.",
         "La mémoire horaire est indisponible. Aucun résultat non vérifié n’est présenté\u00a0; consultez les sources "
         "locales."},
        {"The chronicles changed during reading; refresh to reread the period.",
         "Les chroniques ont changé pendant la lecture\u00a0; actualisez pour relire la période."},
        // Activity page.
        {"Journal", "Journal"},
        {"Your activity, remembered on this Mac.", "Votre activité, mémorisée sur cet ordinateur."},
        {"Refresh", "Actualiser"},
        {"Search your activity", "Rechercher dans votre activité"},
        {"Reading the journal…", "Lecture du journal…"},
        {"No observation", "Aucune observation"},
        {"Activity appears here after the first observations.",
         "L’activité apparaît ici après les premières observations."},
        {"Try a word present in the text, the title or the application name.",
         "Essayez un mot présent dans le texte, le titre ou le nom de l’application."},
        {"Saved observation", "Observation enregistrée"},
        {"Correct", "Corriger"},
        {"Close", "Fermer"},
        {"Observation unavailable", "Observation indisponible"},
        {"Reading observation…", "Lecture de l’observation…"},
        {"Observation", "Observation"},
        {"Source observation", "Observation source"},
        {"Opens this saved observation.", "Ouvre cette observation enregistrée."},
        {"%@ visits", "%@ visites"},
        {"· Revisit", "· Nouvelle visite"},
        {"Source versions", "Versions sources"},
        {"Revisit", "Nouvelle visite"},
        {"%@ visits · %@ distinct texts · %@ of observed presence",
         "%@ visites · %@ textes distincts · %@ de présence observée"},
        {"Search on this Mac · no AI call", "Recherche sur cet ordinateur · aucun appel à l’IA"},
        {"Time per application", "Temps par application"},
        {"Estimate between close observations. Recorded pauses, gaps longer than 60 seconds and the unobserved end "
         "are excluded.",
         "Estimation entre observations proches. Les pauses enregistrées, les écarts de plus de 60 secondes et la fin "
         "non observée sont exclus."},
        {"Some journal observations could not be read. The list may be incomplete.",
         "Certaines observations du journal n’ont pas pu être lues. La liste peut être incomplète."},
        {"The 100 most relevant results are shown. Refine the search to find another text.",
         "Les 100 résultats les plus pertinents sont affichés. Précisez la recherche pour trouver un autre texte."},
        {"The 100 most recent observations are shown.", "Les 100 observations les plus récentes sont affichées."},
        {"The local activity could not be refreshed. The journal is kept; Refresh lets you try again.",
         "L’activité locale n’a pas pu être actualisée. Le journal est conservé ; Actualiser permet de réessayer."},
        {"The local search did not succeed. Try a few shorter words or refresh the activity.",
         "La recherche locale n’a pas abouti. Essayez quelques mots plus courts ou actualisez l’activité."},
        {"This observation could not be opened. Refresh the activity.",
         "Cette observation n’a pas pu être ouverte. Actualisez l’activité."},
        {"The source observation is no longer available in the journal.",
         "L’observation source n’est plus disponible dans le journal."},
        {"This source changed or is no longer available. Ask the question again.",
         "Cette source a changé ou n’est plus disponible. Posez de nouveau la question."},
        {"This source is no longer available. Ask the question again.",
         "Cette source n’est plus disponible. Posez de nouveau la question."},
        // Local questions coordinator.
        {"Saved answers; opened sources must be verified in their current version.",
         "Réponses enregistrées ; les sources ouvertes doivent être vérifiées dans leur version actuelle."},
        {"The question is too long.", "La question est trop longue."},
        {"The conversation context exceeds its limits or is invalid. No context was shortened and no question was sent.",
         "Le contexte de la conversation dépasse ses limites ou n’est pas valide. Aucun contexte n’a été raccourci et "
         "aucune question n’a été envoyée."},
        {"Cancelling. The questions have been cleared.", "Annulation en cours. Les questions ont été effacées."},
        {"The sources changed. Ask the question again for an updated answer.",
         "Les sources ont changé. Posez de nouveau la question pour obtenir une réponse à jour."},
        {"The conversation changed. Ask again with its current context.",
         "La conversation a changé. Posez de nouveau la question avec son contexte actuel."},
        {"A meeting changed. Ask again to use its current transcript.",
         "Une réunion a changé. Posez de nouveau la question pour utiliser sa transcription actuelle."},
        {"The questions file could not be erased.", "Le fichier des questions n’a pas pu être effacé."},
        {"The search policy is invalid.", "La politique de recherche n’est pas valide."},
        {"The question history could not be saved.", "L’historique des questions n’a pas pu être enregistré."},
        {"The question history cannot be loaded.", "L’historique des questions ne peut pas être chargé."},
        {"The cost audit could not be saved. No new call should be started before verification.",
         "L’audit des coûts n’a pas pu être enregistré. Aucun nouvel appel ne doit être lancé avant vérification."},
        {"Search stopped after 60 s.", "Recherche arrêtée après 60 s."},
    };
    return table;
}

// Post-visual error texts whose source form is French, with their English form.
const Table& visualErrors() {
    static const Table table{
        {"Ce fichier n’est pas une image PNG, JPEG ou HEIC valide.",
         "This file is not a valid PNG, JPEG or HEIC image."},
        {"Choisissez une image de moins de 20 Mo et de 40 millions de pixels.",
         "Choose an image under 20 MB and 40 million pixels."},
        {"Pour publier cette version, choisissez un PNG de moins de 2 Mo et de 6 000 pixels par côté.",
         "To publish this version, choose a PNG under 2 MB and 6,000 pixels per side."},
        {"L’image du brouillon est introuvable. Ajoutez-la à nouveau avant de publier.",
         "The draft image could not be found. Add it again before publishing."},
        {"L’image a changé. Vérifiez à nouveau le post avant de publier.",
         "The image changed. Review the post again before publishing."},
        {"Connectez votre compte Tarvo avant de sauvegarder le visuel.",
         "Connect your Tarvo account before saving the visual."},
        {"Utilisez une couleur hexadécimale à six caractères et une signature courte.",
         "Use a six-character hexadecimal color and a short signature."},
    };
    return table;
}

const Table& tableFor(std::string_view language) { return language == "fr" ? frenchTable() : englishTable(); }

std::string lookUp(std::string_view key, std::string_view language) {
    const Table& table = tableFor(language);
    const auto found = table.find(key);
    return std::string(found == table.end() ? key : found->second);
}

// Places each value at the first occurrence of its placeholder after the previous one. Values are
// never searched, so a value holding "%@" cannot take a later value's place.
std::optional<std::string> fill(std::string_view templateText,
                                const std::vector<TarvoLocalizedMessage::Argument>& arguments) {
    std::string result;
    std::size_t position = 0;
    for (const auto& argument : arguments) {
        const std::size_t found = templateText.find(argument.placeholder, position);
        if (found == std::string_view::npos || argument.placeholder.empty()) return std::nullopt;
        result.append(templateText.substr(position, found - position));
        result.append(argument.value);
        position = found + argument.placeholder.size();
    }
    result.append(templateText.substr(position));
    return result;
}

std::string fillWithFallbacks(std::string_view translated, std::string_view key,
                              const std::vector<TarvoLocalizedMessage::Argument>& arguments) {
    if (auto filled = fill(translated, arguments)) return *std::move(filled);
    if (auto filled = fill(key, arguments)) return *std::move(filled);
    return std::string(key);
}

std::string formatNumber(const TarvoLocalizedText::Value& value, std::string_view language) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    UErrorCode status = U_ZERO_ERROR;
    const std::string localeID(language);
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale::createCanonical(localeID.c_str()), status));
    icu::UnicodeString written;
    if (U_FAILURE(status) || !format) {
        return std::holds_alternative<std::int64_t>(value) ? std::to_string(std::get<std::int64_t>(value))
                                                           : std::to_string(std::get<double>(value));
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        format->format(static_cast<int64_t>(*integer), written);
    } else {
        format->format(std::get<double>(value), written);
    }
    std::string result;
    written.toUTF8String(result);
    return result;
}

} // namespace

const std::string& Localized::in(std::string_view language) const { return language == "fr" ? fr : en; }

TarvoLocalizedMessage& TarvoLocalizedMessage::literal(std::string_view text) {
    key.append(text);
    return *this;
}

TarvoLocalizedMessage& TarvoLocalizedMessage::value(std::string_view text) {
    key.append(placeholder);
    arguments.push_back(Argument{std::string(placeholder), std::string(text)});
    return *this;
}

TarvoLocalizedText& TarvoLocalizedText::literal(std::string_view text) {
    key.append(text);
    return *this;
}

TarvoLocalizedText& TarvoLocalizedText::value(Value newValue) {
    key.append(placeholder);
    values.push_back(std::move(newValue));
    return *this;
}

namespace TarvoLocalization {

std::string language(const UserDefaults* defaults) {
    if (defaults == nullptr) return "en";
    const auto stored = defaults->string(interfaceLanguageKey);
    if (stored == "en" || stored == "fr") return *stored;
    return "en";
}

std::string message(std::string_view key, std::string_view language) {
    if (language == "en") {
        const auto found = visualErrors().find(key);
        if (found != visualErrors().end()) return std::string(found->second);
    }
    return lookUp(key, language);
}

std::string message(std::string_view key, const UserDefaults* defaults) {
    return message(key, TarvoLocalization::language(defaults));
}

std::string formatted(const TarvoLocalizedMessage& value, std::string_view language) {
    return fillWithFallbacks(message(value.key, language), value.key, value.arguments);
}

std::string formatted(const TarvoLocalizedMessage& value, const UserDefaults* defaults) {
    return formatted(value, TarvoLocalization::language(defaults));
}

std::string text(const TarvoLocalizedText& value, std::string_view language) {
    std::vector<TarvoLocalizedMessage::Argument> arguments;
    arguments.reserve(value.values.size());
    for (const auto& embedded : value.values) {
        arguments.push_back({std::string(placeholder), formatNumber(embedded, language)});
    }
    return fillWithFallbacks(lookUp(value.key, language), value.key, arguments);
}

std::string text(const TarvoLocalizedText& value, const UserDefaults* defaults) {
    return text(value, TarvoLocalization::language(defaults));
}

} // namespace TarvoLocalization

} // namespace Platform
