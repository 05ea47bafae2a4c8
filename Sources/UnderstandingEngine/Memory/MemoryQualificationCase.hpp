#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// A fixture describing one situation for the memory liaison and the links acceptable in it. Only
// its JSON form is defined here; kinds and statuses are kept as written, unchecked.
struct MemoryCase {
    struct Origin {
        UnderstandingCore::SessionContext context;
        UnderstandingReport report;
        Platform::UUID analysisID;
    };
    struct Human {
        std::string claimID;
        std::string text;
    };
    struct LinkRule {
        std::string kind;
        std::vector<std::string> statuses;
    };
    struct Expected {
        std::vector<LinkRule> allowed;
        std::vector<LinkRule> forbidden;
        bool abstentionAllowed = false;
        std::vector<std::string> mustCiteOriginClaimIDs;
        std::string notes;
    };

    std::string id;
    std::string protocolCase;
    std::string name;
    Origin origin;
    UnderstandingCore::SessionContext session;
    std::optional<Human> humanAssertion;
    Expected expected;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <> struct Coding<UnderstandingEngine::MemoryCase> {
    static Value encode(const UnderstandingEngine::MemoryCase& value, const Encoder& encoder);
    static UnderstandingEngine::MemoryCase decode(const Node& node);
};
} // namespace Platform::JSON
