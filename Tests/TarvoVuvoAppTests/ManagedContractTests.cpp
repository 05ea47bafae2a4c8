#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Bundle.hpp"
#include "Platform/HTTPClient.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace {

using TarvoVuvoApp::TarvoManagedError;
namespace Contract = TarvoVuvoApp::TarvoManagedContract;
using Case = TarvoManagedError::Case;

std::optional<Case> baseFailure(const std::string& base) {
    try {
        Contract::validateBase(base);
        return std::nullopt;
    } catch (const TarvoManagedError& error) {
        return error.kind();
    }
}

TEST(ManagedContract, BaseAddressesOutsideTheApprovedHostsAreRefused) {
    struct Row {
        std::string base;
        bool accepted;
    };
    const Row rows[] = {
        {"https://app.tarvo.sh", true},
        {"https://app.tarvo.sh/", true},
        {"https://APP.Tarvo.SH", true},
        {"https://staging.app.tarvo.sh/", true},
        {"https://app.tarvo.sh:443", false},
        {"https://app.tarvo.sh:8443/", false},
        {"http://app.tarvo.sh", false},
        {"HTTPS://app.tarvo.sh", false},
        {"https://app.tarvo.sh/api", false},
        {"https://app.tarvo.sh/?x=1", false},
        {"https://app.tarvo.sh/#top", false},
        {"https://user@app.tarvo.sh", false},
        {"https://user:pw@app.tarvo.sh", false},
        {"https://evil.example", false},
        {"https://app.tarvo.sh.evil.example", false},
        {"", false},
        {"app.tarvo.sh", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(baseFailure(row.base), row.accepted ? std::nullopt : std::optional(Case::invalidAPIBase)) << row.base;
    }
}

TEST(ManagedContract, TheConfiguredBaseFallsBackOnlyWhenTheKeyIsAbsentOrNotText) {
    auto bundleWith = [](Platform::JSON::Value info) { return Platform::Bundle("/nowhere", info); };
    EXPECT_EQ(Contract::configuredBase(bundleWith(Platform::JSON::Value::object())), "https://app.tarvo.sh");
    EXPECT_EQ(Contract::configuredBase(bundleWith({{"TarvoAPIBaseURL", 12}})), "https://app.tarvo.sh");
    EXPECT_EQ(Contract::configuredBase(bundleWith({{"TarvoAPIBaseURL", "https://staging.app.tarvo.sh/"}})),
              "https://staging.app.tarvo.sh/");
    for (const char* refused : {"", "https://elsewhere.example", "http://app.tarvo.sh"}) {
        EXPECT_THROW(Contract::configuredBase(bundleWith({{"TarvoAPIBaseURL", refused}})), TarvoManagedError) << refused;
    }
}

TEST(ManagedContract, EmailAddressesAreTrimmedLoweredAndChecked) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"  Jane.Doe@Example.COM \n", "jane.doe@example.com"},
        {"a@b.co", "a@b.co"},
        {"a@@b.co", std::nullopt},
        {"a@b@c.co", std::nullopt},
        {"@b.co", std::nullopt},
        {"a@localhost", std::nullopt},
        {"jane doe@example.com", std::nullopt},
        {"jane@exa\u00a0mple.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(Contract::canonicalEmail(input), expected) << input;
}

TEST(ManagedContract, LinkedInProfilesComeBackOnTheWWWHostWithALowerCaseName) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"linkedin.com/in/jo", "https://www.linkedin.com/in/jo/"},
        {"  https://www.linkedin.com/in/Jane-Doe-42/?trk=x#about ", "https://www.linkedin.com/in/jane-doe-42/"},
        {"https://LinkedIn.com/IN/JaneDoe", "https://www.linkedin.com/in/janedoe/"},
        {"www.linkedin.com/in/Jos\u00e9", "https://www.linkedin.com/in/jos%C3%A9/"},
        {"linkedin.com/in/j", std::nullopt},
        {"linkedin.com/in/jane_doe", std::nullopt},
        {"linkedin.com/company/tarvo", std::nullopt},
        {"linkedin.com/in/jane/details", std::nullopt},
        {"http://www.linkedin.com/in/jane", std::nullopt},
        {"https://linkedin.example/in/jane", std::nullopt},
        {"https://www.linkedin.com:443/in/jane", std::nullopt},
        {"https://me@www.linkedin.com/in/jane", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(Contract::linkedIn(input), expected) << input;
}

TEST(ManagedContract, WebsitesArePublicHTTPSAddressesWithANormalisedPath) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"Example.COM", "https://example.com/"},
        {"https://example.com//a///b?q=1#f", "https://example.com/a/b/"},
        {"https://example.com/a/", "https://example.com/a/"},
        {"  https://shop.example.org/Catalogue  ", "https://shop.example.org/Catalogue/"},
        {"http://example.com", std::nullopt},
        {"localhost", std::nullopt},
        {"printer.local", std::nullopt},
        {"wiki.corp.internal", std::nullopt},
        {"example.com:8080", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(Contract::website(input), expected) << input;
}

TEST(ManagedErrors, ServerCodesChooseTheirMessage) {
    EXPECT_EQ(TarvoManagedError::messageFor("something_new", 429),
              "The service rate limit or quota was reached (429). Try again later.");
    EXPECT_EQ(TarvoManagedError::messageFor("something_new", std::nullopt), "Tarvo could not continue. Try again when you choose.");
    EXPECT_EQ(TarvoManagedError::messageFor("something_new", 500), "Tarvo could not continue. Try again when you choose.");
    EXPECT_EQ(TarvoManagedError::messageFor("contract_version_mismatch", 409),
              TarvoManagedError(Case::versionMismatch).message());
    EXPECT_EQ(TarvoManagedError::messageFor("code_rejected", 429), "That code is invalid or expired. Request a new one.");
    EXPECT_EQ(TarvoManagedError::messageFor("ai_spend_budget_exceeded", 402),
              "Tarvo\u2019s spending safety limit refused this request. No automatic retry.");

    Platform::InMemoryUserDefaults defaults;
    const std::pair<const char*, const char*> languages[] = {
        {"fr", "Connectez LinkedIn pour poursuivre l\u2019onboarding."},
        {"en", "Connect LinkedIn to continue setup."},
        {"FR", "Connect LinkedIn to continue setup."},
        {"de", "Connect LinkedIn to continue setup."},
    };
    EXPECT_EQ(TarvoManagedError::messageFor("linkedin_connection_required", 403, &defaults), "Connect LinkedIn to continue setup.");
    for (const auto& [language, text] : languages) {
        defaults.setString("tarvo.interfaceLanguage.v1", language);
        EXPECT_EQ(TarvoManagedError::messageFor("linkedin_connection_required", 403, &defaults), text) << language;
    }
}

TEST(ManagedErrors, FixedMessagesAndEquality) {
    EXPECT_EQ(TarvoManagedError(Case::credentialUnavailable).message(),
              "Tarvo could not access its saved connection. Unlock Keychain and try again.");
    EXPECT_EQ(TarvoManagedError(Case::invalidLinkedIn).message(),
              "Enter a LinkedIn profile URL such as linkedin.com/in/your-name.");
    EXPECT_EQ(TarvoManagedError(Case::identityUnavailable).message(),
              "Tarvo could not use this computer\u2019s secure identity. It has not replaced your saved identity.");
    EXPECT_EQ(TarvoManagedError::server(500, "x"), TarvoManagedError::server(500, "x"));
    EXPECT_FALSE(TarvoManagedError::server(500, "x") == TarvoManagedError::server(502, "x"));
    EXPECT_FALSE(TarvoManagedError::server(500, "x") == TarvoManagedError::server(500, "y"));
    EXPECT_FALSE(TarvoManagedError(Case::timedOut) == TarvoManagedError(Case::backendUnavailable));
}

TEST(ManagedReplyCheck, NonSuccessRepliesBecomeTheirError) {
    struct Row {
        int status;
        std::string body;
        std::optional<TarvoManagedError> expected;
    };
    const Row rows[] = {
        {200, "", std::nullopt},
        {204, "not json", std::nullopt},
        {404, R"({"error":"anything"})", TarvoManagedError(Case::serviceNotConfigured)},
        {426, "", TarvoManagedError(Case::versionMismatch)},
        {500, R"({"error":{"code":"analysis_provider_degraded"}})", TarvoManagedError::server(500, "analysis_provider_degraded")},
        {400, R"({"error":"code_rejected"})", TarvoManagedError::server(400, "code_rejected")},
        {502, "<html>bad gateway</html>", TarvoManagedError::server(502, "request_failed")},
        {500, R"(["error"])", TarvoManagedError::server(500, "request_failed")},
        {500, R"({"error":{"code":7}})", TarvoManagedError::server(500, "request_failed")},
        {301, "", TarvoManagedError::server(301, "request_failed")},
    };
    for (const auto& row : rows) {
        Platform::HTTPResponse response;
        response.status = row.status;
        try {
            TarvoVuvoApp::TarvoManagedAccountAPI::check(response, row.body);
            EXPECT_FALSE(row.expected) << row.status << " passed";
        } catch (const TarvoManagedError& error) {
            ASSERT_TRUE(row.expected) << row.status << " threw";
            EXPECT_EQ(error, *row.expected) << row.status << " " << row.body;
        }
    }
}

} // namespace
