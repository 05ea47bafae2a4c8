#include "TarvoVuvoApp/Entry/TarvoInlineStatusContent.hpp"

#include "Platform/TarvoLocalization.hpp"

namespace TarvoVuvoApp {

TarvoInlineStatusContent TarvoInlineStatusContent::make(std::string_view message, bool hasOpenSources,
                                                        std::string_view language) {
    TarvoInlineStatusContent content;
    if (message.starts_with("The hourly memory is unavailable")) {
        content.kind = Kind::hourlyMemoryNotice;
        content.symbol = "clock";
        content.title = Platform::Localized{"Context is not available yet", "Le contexte n’est pas encore disponible"}.in(language);
        content.body = Platform::Localized{
            "Your drafts are still available. You can review the saved sources or try again later.",
            "Vos brouillons restent accessibles. Vous pouvez consulter les sources enregistrées ou réessayer plus tard."}
                           .in(language);
        content.showsSourcesButton = hasOpenSources;
        if (hasOpenSources) content.sourcesLabel = Platform::TarvoLocalization::text("Sources", language);
        return content;
    }
    content.kind = Kind::actionFailure;
    content.symbol = "info.circle";
    content.title = Platform::Localized{"This action could not be completed", "Cette action n’a pas pu aboutir"}.in(language);
    content.body = Platform::TarvoLocalization::message(message, language);
    return content;
}

} // namespace TarvoVuvoApp
