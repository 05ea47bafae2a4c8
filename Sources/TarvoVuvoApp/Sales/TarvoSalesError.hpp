#pragma once

#include <string>

#include "Platform/Error.hpp"

namespace TarvoVuvoApp {

// Errors of the sales workspace. `service` carries the service's error code; its message is
// chosen by code.
class TarvoSalesError : public Platform::Error {
public:
    enum class Case { service, configuration, response, network, temporarilyUnavailable };

    static TarvoSalesError service(std::string code);

    Case kind() const noexcept { return kind_; }
    const std::string& code() const noexcept { return code_; }
    std::string typeName() const override;

    bool operator==(const TarvoSalesError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
    TarvoSalesError(Case kind, std::string code, std::string message);
    Case kind_;
    std::string code_;
};

} // namespace TarvoVuvoApp
