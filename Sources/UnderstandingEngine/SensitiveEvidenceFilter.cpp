#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Platform/JSON.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "UnderstandingEngine/SensitiveEvidenceURL.hpp"
#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

namespace UnderstandingEngine {

namespace {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::SessionContext;

constexpr std::string_view paymentNumberPattern = R"((?<!\w)(?:[0-9][\s-]?){12,18}[0-9](?!\w))";

struct DetectorSource {
    std::string_view reason;
    std::string_view pattern;
};

constexpr std::array<DetectorSource, 8> detectorSources{{
    {"private_key", R"(-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|ENCRYPTED) )?PRIVATE KEY-----)"},
    {"recognized_token",
     R"((?i)\b(?:sk-(?:proj-|svcacct-|admin-|ant-)?[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|(?:xoxb|xoxa|xapp|xoxp|xoxe|xoxs)-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[A-Za-z0-9]{16}|AIza[A-Za-z0-9_-]{30,}|(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}|00D[A-Za-z0-9]{12,15}![A-Za-z0-9._-]{20,})\b)"},
    {"jwt", R"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)"},
    {"authorization",
     R"((?i)\b(?:Bearer|Basic)\s+[A-Za-z0-9+/_=.-]{8,}|\b(?:Authorization|Cookie|Set-Cookie)\s*:\s*\S{8,})"},
    {"secret_assignment",
     R"((?i)\b(?:api[_-]?key|api[_-]?token|access[_-]?token|refresh[_-]?token|id[_-]?token|client[_-]?secret|password|passwd|session[_-]?(?:id|key|token)|secret[_-]?key|(?:openai|anthropic|aws|stripe|github)[_-][a-z_-]*(?:key|token|secret))\b[\"'\s]*[:=][\"'\s]*[^\s\"'<>`,;\[\]{}]{8,})"},
    {"session_url",
     R"((?i)[?&#;](?:sid|session|sessionid|session_id|session_key|session_token|access_token|refresh_token|id_token|token|auth|authorization|auth_token|api_key|apikey|key|secret|client_secret|password|passwd|samlresponse|samlrequest|assertion|ticket|code|jwt|signature|sig|x-amz-signature|x-goog-signature)=([^\s&#\"'<>]+))"},
    {"url_credentials", R"((?i)\b[a-z][a-z0-9+.-]*://[^\s/@:]+:[^\s/@]+@)"},
    {"session_url_path",
     R"((?i)https?://[^\s/]+/(?:[^\s/?#]+/)*(?:session|auth|magic-link|reset-password|password-reset|verify-token)/[A-Za-z0-9._~-]{12,})"},
}};

constexpr std::string_view secretFieldLabelPattern =
    R"((?i)(?:\b(?:verification|security|confirmation|authentication|login|sign-?in|one[ -]time|recovery|backup|access)\s+(?:code|passcode|password|pin)\b|\b(?:OTP|TOTP|2FA|MFA|passcode|password|passphrase|authenticator)\b|\bPIN\b(?:\s+code)?|\bcode\s+(?:de\s+(?:v[ée]rification|s[ée]curit[ée]|confirmation|connexion|r[ée]cup[ée]ration|secours|validation|acc[èe]s)|[àa]\s+usage\s+unique|re[çc]u\s+par\s+(?:sms|e-?mail|courriel))\b|\bmot\s+de\s+passe\b))";

constexpr std::string_view paymentFieldLabelPattern =
    R"((?i)(?:\b(?:card\s*(?:number|expiry|expiration|security)|credit\s*card|debit\s*card|CVC|CVV|cryptogramme|IBAN|routing\s*number|bank\s*account)\b|\bnum[ée]ro\s*(?:de\s*)?(?:la\s*)?carte\b|\bcarte\s*(?:bancaire|de\s*cr[ée]dit|de\s*d[ée]bit)\b|\bdate\s+d[’']expiration\b|\bMM\s*/\s*(?:YY|AA)\b|\b(?:client\s*secret|API\s*key)\b))";

constexpr std::string_view urlPatternSource = R"((?i)\b(?:https?|ftp)://[^\s<>\"']+)";

// The twelve patterns, compiled once on first use (thread-safe static initialisation).
struct Patterns {
    std::unique_ptr<Platform::Regex> paymentNumber;
    std::array<std::unique_ptr<Platform::Regex>, 8> detectors;
    std::unique_ptr<Platform::Regex> secretFieldLabel;
    std::unique_ptr<Platform::Regex> paymentFieldLabel;
    std::unique_ptr<Platform::Regex> url;
};

// Per search: about a third of a second of matching on current hardware, far above what any
// ordinary text needs, so only a text built to make a pattern backtrack reaches it.
constexpr std::int32_t searchTimeLimit = 50;

std::unique_ptr<Platform::Regex> compile(std::string_view pattern) {
    try {
        return std::make_unique<Platform::Regex>(pattern, searchTimeLimit);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "UnderstandingEngine/SensitiveEvidenceFilter: %s\n", error.what());
        std::abort();
    }
}

const Patterns& patterns() {
    static const Patterns compiled = [] {
        Patterns result;
        result.paymentNumber = compile(paymentNumberPattern);
        for (std::size_t index = 0; index < detectorSources.size(); ++index) {
            result.detectors[index] = compile(detectorSources[index].pattern);
        }
        result.secretFieldLabel = compile(secretFieldLabelPattern);
        result.paymentFieldLabel = compile(paymentFieldLabelPattern);
        result.url = compile(urlPatternSource);
        return result;
    }();
    return compiled;
}

bool passesLuhn(const std::string& digits) {
    int sum = 0;
    bool doubleIt = false;
    for (auto position = digits.rbegin(); position != digits.rend(); ++position) {
        int value = *position - '0';
        if (doubleIt) {
            value *= 2;
            if (value > 9) value -= 9;
        }
        sum += value;
        doubleIt = !doubleIt;
    }
    return sum % 10 == 0;
}

// A search that hit its time limit counts as a match: the text cannot be shown to be harmless.
bool occurs(const Platform::Regex& regex, std::string_view text) { return regex.occursIn(text).value_or(true); }

bool hasPaymentNumber(std::string_view text) {
    const auto search = patterns().paymentNumber->allMatches(text);
    for (const auto& match : search.matches) {
        if (!match.mapped) continue;
        std::string digits;
        for (std::size_t index = match.begin; index < match.end; ++index) {
            if (text[index] >= '0' && text[index] <= '9') digits.push_back(text[index]);
        }
        if (digits.size() >= 13 && digits.size() <= 19 && passesLuhn(digits)) return true;
    }
    return search.timedOut;
}

// Whole-text element paths are near when they share at least three leading components and each
// is at most one component deeper than the shared part.
bool near(const std::vector<std::string>& field, const std::vector<std::string>& label) {
    std::size_t shared = 0;
    while (shared < field.size() && shared < label.size() && field[shared] == label[shared]) ++shared;
    return shared >= 3 && shared + 1 >= field.size() && shared + 1 >= label.size();
}

} // namespace

// ---- Exclusion rules --------------------------------------------------------------------------

std::optional<std::string> SensitiveEvidenceFilter::exclusionReason(std::string_view text) {
    std::string current(text);
    for (int pass = 1; pass <= 3; ++pass) {
        if (hasPaymentNumber(current)) return std::string("payment_number");
        for (std::size_t index = 0; index < detectorSources.size(); ++index) {
            if (occurs(*patterns().detectors[index], current)) return std::string(detectorSources[index].reason);
        }
        if (pass == 3) break;
        auto decoded = SensitiveEvidenceURL::percentDecoded(current);
        if (!decoded || *decoded == current) break;
        current = std::move(*decoded);
    }
    return std::nullopt;
}

bool SensitiveEvidenceFilter::isSecretFieldLabel(std::string_view text) {
    return occurs(*patterns().secretFieldLabel, text) || occurs(*patterns().paymentFieldLabel, text);
}

// ---- Decision cache ---------------------------------------------------------------------------

SensitiveEvidenceFilter::DecisionCache::DecisionCache(std::int64_t maximumBytes, std::int64_t maximumEntries)
    : maximumBytes_(maximumBytes < 0 ? 0 : maximumBytes), maximumEntries_(maximumEntries < 0 ? 0 : maximumEntries) {}

SensitiveEvidenceFilter::DecisionCache::~DecisionCache() = default;

namespace {

// Heap bytes of a text of this length: none within the short-string buffer, else the text, its
// terminator and the allocator's header rounded to 16 bytes.
std::int64_t heapBytes(std::size_t length) {
    if (length < sizeof(std::string)) return 0;
    return static_cast<std::int64_t>((length + 1 + 8 + 15) / 16 * 16);
}

} // namespace

std::int64_t SensitiveEvidenceFilter::DecisionCache::bytesOf(const std::string& key, const Decisions& decisions) {
    // Map node (next pointer, cached hash, key and value) with its allocator header, one bucket
    // pointer, and the eviction order's slot, counted twice for the room it keeps to grow.
    constexpr auto fixed = static_cast<std::int64_t>((sizeof(std::pair<const std::string, Decisions>) + 2 * sizeof(void*) + 8 + 15) /
                                                         16 * 16 +
                                                     sizeof(void*) + 2 * sizeof(const std::string*));
    std::int64_t total = fixed + heapBytes(key.size());
    if (decisions.reason && *decisions.reason) total += heapBytes((*decisions.reason)->size());
    return total;
}

std::int64_t SensitiveEvidenceFilter::DecisionCache::entryBytes(std::string_view text) {
    return bytesOf(std::string(text), Decisions{});
}

bool SensitiveEvidenceFilter::DecisionCache::bypasses(std::string_view text) const {
    return maximumBytes_ == 0 || maximumEntries_ == 0 || entryBytes(text) > maximumBytes_;
}

std::optional<std::string> SensitiveEvidenceFilter::DecisionCache::reason(std::string_view text) {
    if (bypasses(text)) {
        ++exclusionEvaluations_;
        return exclusionReason(text);
    }
    Decisions decisions;
    if (const auto found = decisions_.find(std::string(text)); found != decisions_.end()) {
        if (found->second.reason) return *found->second.reason;
        decisions.secretLabel = found->second.secretLabel;
    }
    ++exclusionEvaluations_;
    auto result = exclusionReason(text);
    decisions.reason = result;
    store(decisions, text);
    return result;
}

bool SensitiveEvidenceFilter::DecisionCache::secretLabel(std::string_view text) {
    if (bypasses(text)) {
        ++labelEvaluations_;
        return isSecretFieldLabel(text);
    }
    Decisions decisions;
    if (const auto found = decisions_.find(std::string(text)); found != decisions_.end()) {
        if (found->second.secretLabel) return *found->second.secretLabel;
        decisions.reason = found->second.reason;
    }
    ++labelEvaluations_;
    const bool result = isSecretFieldLabel(text);
    decisions.secretLabel = result;
    store(decisions, text);
    return result;
}

void SensitiveEvidenceFilter::DecisionCache::store(const Decisions& decisions, std::string_view text) {
    std::string key(text);
    if (const auto found = decisions_.find(key); found != decisions_.end()) {
        retainedByteCount_ += bytesOf(found->first, decisions) - bytesOf(found->first, found->second);
        found->second = decisions;
    } else {
        const auto bytes = bytesOf(key, decisions);
        if (bytes > maximumBytes_) return;
        while (!decisions_.empty() &&
               (static_cast<std::int64_t>(decisions_.size()) >= maximumEntries_ || maximumBytes_ - retainedByteCount_ < bytes)) {
            const auto oldest = decisions_.find(*insertionOrder_[oldest_]);
            ++oldest_;
            retainedByteCount_ -= bytesOf(oldest->first, oldest->second);
            decisions_.erase(oldest);
        }
        if (oldest_ > 0 && oldest_ >= insertionOrder_.size() / 2) {
            insertionOrder_.erase(insertionOrder_.begin(), insertionOrder_.begin() + static_cast<std::ptrdiff_t>(oldest_));
            oldest_ = 0;
        }
        const auto inserted = decisions_.emplace(std::move(key), decisions).first;
        insertionOrder_.push_back(&inserted->first);
        retainedByteCount_ += bytes;
    }
    // A reason added to a kept entry can take the cache past its bound: the oldest others go.
    while (retainedByteCount_ > maximumBytes_ && decisions_.size() > 1) {
        const auto oldest = decisions_.find(*insertionOrder_[oldest_]);
        if (oldest->first == text) break;
        ++oldest_;
        retainedByteCount_ -= bytesOf(oldest->first, oldest->second);
        decisions_.erase(oldest);
    }
}

// ---- Filtering a context ----------------------------------------------------------------------

SensitiveEvidenceFilteringResult SensitiveEvidenceFilter::apply(const SessionContext& context, DecisionCache* cache) {
    {
        std::unordered_set<std::string> ids;
        for (const auto& evidence : context.evidence) {
            if (!ids.insert(evidence.id).second) {
                throw NormalizedUnderstandingInput::Failure(NormalizedUnderstandingInput::Failure::Case::duplicateEvidenceID);
            }
        }
    }
    const auto decide = [cache](std::string_view text) {
        return cache ? cache->reason(text) : exclusionReason(text);
    };
    const auto isLabel = [cache](std::string_view text) {
        return cache ? cache->secretLabel(text) : isSecretFieldLabel(text);
    };

    SensitiveEvidenceFilteringResult result;
    auto& statistics = result.statistics;
    std::unordered_set<std::string> excluded;
    const auto exclude = [&](const ContextEvidence& evidence, const std::string& reason) {
        excluded.insert(evidence.id);
        statistics.excludedEvidence += 1;
        statistics.excludedEvidenceBytes += static_cast<std::int64_t>(evidence.text.size());
        statistics.reasons[reason] += 1;
    };

    for (const auto& evidence : context.evidence) {
        if (auto reason = decide(evidence.text)) exclude(evidence, *reason);
    }

    std::unordered_map<std::string, const ContextEvidence*> pool;
    for (const auto& evidence : context.evidence) pool.emplace(evidence.id, &evidence);

    for (const auto& observation : context.observations) {
        std::vector<std::vector<std::string>> labelPaths;
        for (const auto& reference : observation.evidence) {
            const auto found = pool.find(reference.evidenceID);
            if (found == pool.end() || found->second->kind != VazozerCore::TextKind::label) continue;
            if (!isLabel(found->second->text)) continue;
            for (const auto& blockID : reference.blockIDs) labelPaths.push_back(SourceCardPresentationContext::path(blockID));
        }
        if (labelPaths.empty()) continue;
        for (const auto& reference : observation.evidence) {
            if (excluded.contains(reference.evidenceID)) continue;
            const auto found = pool.find(reference.evidenceID);
            if (found == pool.end() || found->second->kind != VazozerCore::TextKind::editing ||
                found->second->text.empty()) {
                continue;
            }
            for (const auto& blockID : reference.blockIDs) {
                const auto fieldPath = SourceCardPresentationContext::path(blockID);
                if (fieldPath.size() < 3) continue;
                bool isNear = false;
                for (const auto& labelPath : labelPaths) {
                    if (near(fieldPath, labelPath)) {
                        isNear = true;
                        break;
                    }
                }
                if (isNear) {
                    exclude(*found->second, "secret_field_context");
                    break;
                }
            }
        }
    }

    SessionContext filtered = context;
    std::erase_if(filtered.evidence, [&](const ContextEvidence& evidence) { return excluded.contains(evidence.id); });

    const auto diagnosticGoes = [&](const VazozerCore::VazozerDiagnostic& diagnostic) {
        const bool code = decide(diagnostic.code).has_value();
        const bool message = decide(diagnostic.message).has_value();
        return code || message;
    };
    const auto removedDiagnostics = std::erase_if(filtered.diagnostics, diagnosticGoes);
    statistics.excludedDiagnostics += static_cast<std::int64_t>(removedDiagnostics);

    const auto metadata = [&](const std::string& value, bool isURL) {
        return SensitiveEvidenceURL::cleanedMetadata(value, isURL, *patterns().url,
                                                     [&](std::string_view text) { return decide(text).has_value(); });
    };

    for (auto& observation : filtered.observations) {
        bool affected = false;
        const auto references = std::erase_if(observation.evidence, [&](const auto& reference) {
            return excluded.contains(reference.evidenceID);
        });
        if (references > 0) {
            statistics.excludedReferences += static_cast<std::int64_t>(references);
            result.excludedReferencesByObservation[observation.id] = static_cast<std::int64_t>(references);
            affected = true;
        }
        if (observation.focusedTerminal && excluded.contains(observation.focusedTerminal->descriptorEvidenceID)) {
            observation.focusedTerminal.reset();
        }
        for (auto& region : observation.terminalRegions) {
            if (region.identity && excluded.contains(region.identity->descriptorEvidenceID)) region.identity.reset();
            std::erase_if(region.rowEvidenceIDs, [&](const std::string& id) { return excluded.contains(id); });
            std::erase_if(region.supplementaryEvidenceIDs, [&](const std::string& id) { return excluded.contains(id); });
        }
        const auto diagnostics = std::erase_if(observation.diagnostics, diagnosticGoes);
        if (diagnostics > 0) {
            statistics.excludedDiagnostics += static_cast<std::int64_t>(diagnostics);
            result.excludedDiagnosticsByObservation[observation.id] = static_cast<std::int64_t>(diagnostics);
            affected = true;
        }
        if (observation.source) {
            auto& source = *observation.source;
            const auto clean = [&](const std::optional<std::string>& value, bool isURL) -> std::optional<std::string> {
                if (!value) return std::nullopt;
                auto cleaned = metadata(*value, isURL);
                if (!cleaned || *cleaned != *value) {
                    statistics.cleanedMetadataFields += 1;
                    affected = true;
                }
                return cleaned;
            };
            source.appName = clean(source.appName, false).value_or("[Application metadata excluded]");
            source.bundleID = clean(source.bundleID, false);
            source.windowID = clean(source.windowID, false).value_or("excluded-window-" + observation.id.uuidString());
            source.windowTitle = clean(source.windowTitle, false);
            source.documentTitle = clean(source.documentTitle, false);
            source.documentURL = clean(source.documentURL, true);
        }
        if (affected) statistics.affectedObservations += 1;
    }

    result.context = std::move(filtered);
    return result;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::SensitiveEvidenceFilteringStatistics;

Value Coding<SensitiveEvidenceFilteringStatistics>::encode(const SensitiveEvidenceFilteringStatistics& value,
                                                            const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("version", value.version)
        .set("excludedEvidence", value.excludedEvidence)
        .set("excludedEvidenceBytes", value.excludedEvidenceBytes)
        .set("excludedReferences", value.excludedReferences)
        .set("excludedDiagnostics", value.excludedDiagnostics)
        .set("cleanedMetadataFields", value.cleanedMetadataFields)
        .set("affectedObservations", value.affectedObservations)
        .set("reasons", value.reasons)
        .take();
}

SensitiveEvidenceFilteringStatistics Coding<SensitiveEvidenceFilteringStatistics>::decode(const Node& node) {
    return SensitiveEvidenceFilteringStatistics{
        .version = node.required<std::string>("version"),
        .excludedEvidence = node.required<std::int64_t>("excludedEvidence"),
        .excludedEvidenceBytes = node.required<std::int64_t>("excludedEvidenceBytes"),
        .excludedReferences = node.required<std::int64_t>("excludedReferences"),
        .excludedDiagnostics = node.required<std::int64_t>("excludedDiagnostics"),
        .cleanedMetadataFields = node.required<std::int64_t>("cleanedMetadataFields"),
        .affectedObservations = node.required<std::int64_t>("affectedObservations"),
        .reasons = node.required<std::map<std::string, std::int64_t>>("reasons"),
    };
}

} // namespace Platform::JSON
