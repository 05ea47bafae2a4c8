#include "AXVazozer/AXDocumentProbe.hpp"

#include "Platform/URL.hpp"
#include "VazozerCore/VazozerPolicy.hpp"

namespace AXVazozer {

bool AXDocumentProbe::isWebURL(const std::optional<std::string>& text) {
    if (!text) return false;
    const auto url = Platform::URL::parse(*text);
    if (!url) return false;
    return (url->scheme == "https" || url->scheme == "http") && url->host && !url->host->empty();
}

std::optional<std::string> AXDocumentProbe::domainDenial(const std::vector<const AXDocumentIdentity*>& documents,
                                                         const std::optional<std::string>& windowURL, bool isWeb,
                                                         bool complete, const VazozerCore::VazozerPolicy& policy) {
    if (windowURL && policy.excludesURL(*windowURL)) return "excluded.domain";
    for (const auto* document : documents)
        if (document->url && policy.excludesURL(*document->url)) return "excluded.domain";
    if (policy.excludedDomains.empty()) return std::nullopt;
    if (!complete) return "excluded.domainUnverifiable";
    if (!isWeb) return std::nullopt;
    if (documents.empty()) {
        if (isWebURL(windowURL)) return std::nullopt;
        return "excluded.domainUnverifiable";
    }
    for (const auto* document : documents)
        if (!isWebURL(document->url)) return "excluded.domainUnverifiable";
    return std::nullopt;
}

} // namespace AXVazozer
