#include "TarvoVuvoApp/Sales/TarvoSalesError.hpp"

#include <utility>

namespace TarvoVuvoApp {

namespace {

std::string serviceMessage(const std::string& code) {
    if (code == "outreach_context_unavailable") {
        return "Lead context is not available yet. Your draft is kept; no message was sent.";
    }
    return "Tarvo could not continue. Try again when you choose.";
}

} // namespace

TarvoSalesError::TarvoSalesError(Case kind, std::string code, std::string message)
    : Platform::Error(std::move(message)), kind_(kind), code_(std::move(code)) {}

TarvoSalesError TarvoSalesError::service(std::string code) {
    std::string message = serviceMessage(code);
    return TarvoSalesError(Case::service, std::move(code), std::move(message));
}

std::string TarvoSalesError::typeName() const { return "TarvoSalesError"; }

} // namespace TarvoVuvoApp
