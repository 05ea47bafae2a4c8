#include "TarvoVuvoApp/LocalActivity/LocalActivityFilteringState.hpp"

#include <cmath>
#include <map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = LocalActivityFilteringState::Failure::Case;

bool nonASCII(std::string_view text) {
    for (const unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

void appendLength(std::string& bytes, std::uint64_t length) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(char((length >> shift) & 0xFF));
}

void appendField(std::string& bytes, std::string_view field) {
    appendLength(bytes, field.size());
    bytes.append(field);
}

std::string canonical(const std::string& text) { return nonASCII(text) ? Platform::Text::nfc(text) : text; }

} // namespace

LocalActivityFilteringState::Failure::Failure(Case kind) : Platform::Error("LocalActivityFilteringState.Failure"), kind_(kind) {}
std::string LocalActivityFilteringState::Failure::typeName() const { return "LocalActivityFilteringState.Failure"; }

std::string LocalActivityFilteringState::policy() {
    return std::string(UnderstandingEngine::SensitiveEvidenceFilter::version) + "+" +
           std::string(UnderstandingEngine::PageBodyExtractor::version);
}

std::string LocalActivityFilteringState::fingerprintKey(const Platform::Keychain& keychain) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto found = keychain.copyMatching(keychainService, keychainAccount);
        if (found.status == Platform::KeychainStatus::success && found.data && found.data->size() == 32) return *found.data;
        if (found.status != Platform::KeychainStatus::itemNotFound) throw Platform::Error("The activity index key could not be read.");
        const auto key = Platform::randomBytes(32);
        const auto added =
            keychain.add(keychainService, keychainAccount, key, Platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
        if (added == Platform::KeychainStatus::success) return key;
        if (added != Platform::KeychainStatus::duplicateItem) throw Platform::Error("The activity index key could not be stored.");
    }
    throw Platform::Error("The activity index key could not be read.");
}

// The decision cache's bound is the memory it takes. Window texts captured while typing rarely
// recur, so a larger cache only holds more of them; 1 MiB keeps the texts of the last records,
// which is what an addition meets again.
LocalActivityFilteringState::LocalActivityFilteringState(std::string key)
    : key_(std::move(key)),
      decisionCache_(std::make_shared<UnderstandingEngine::SensitiveEvidenceFilter::DecisionCache>(1'048'576, 8'192)) {}

LocalActivityFilteringState::LocalActivityFilteringState(std::string key, const PersistentState& persisted)
    : LocalActivityFilteringState(std::move(key)) {
    if (persisted.policy != policy()) throw Failure(Case::incompatiblePolicy);
    exclusionFingerprints_.insert(persisted.exclusions.begin(), persisted.exclusions.end());
    learnedSignatures_.insert(persisted.seen.begin(), persisted.seen.end());
    canIncrement_ = persisted.canIncrement;
    historicNonASCII_ = persisted.historicNonASCII;
}

LocalActivityFilteringState::PersistentState LocalActivityFilteringState::persistentState() const {
    // std::set orders std::array by unsigned bytes.
    return PersistentState{.policy = policy(),
                           .exclusions = {exclusionFingerprints_.begin(), exclusionFingerprints_.end()},
                           .canIncrement = canIncrement_,
                           .seen = {learnedSignatures_.begin(), learnedSignatures_.end()},
                           .historicNonASCII = historicNonASCII_};
}

LocalActivityFilteringState::Fingerprint LocalActivityFilteringState::fingerprint(const Signature& signature) const {
    std::string bytes;
    appendField(bytes, VazozerCore::toString(signature.kind));
    appendField(bytes, canonical(signature.role));
    appendField(bytes, canonical(signature.attribute));
    appendLength(bytes, std::uint64_t(signature.ordinal));
    bytes.append(signature.text);
    return Platform::hmacSHA256(key_, bytes);
}

std::optional<std::unordered_map<std::string, LocalActivityFilteringState::Signature>> LocalActivityFilteringState::signatures(
    const UnderstandingCore::SessionContext& context) {
    struct ValueKey {
        std::string text, kind, role, attribute;
        bool operator<(const ValueKey& o) const {
            return std::tie(text, kind, role, attribute) < std::tie(o.text, o.kind, o.role, o.attribute);
        }
    };
    std::map<ValueKey, std::int64_t> values;
    std::unordered_map<std::string, std::int64_t> valueOf;
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> items;
    for (const auto& item : context.evidence) {
        if (!items.emplace(item.id, &item).second) return std::nullopt;
        const ValueKey key{item.text, std::string(VazozerCore::toString(item.kind)), item.role, item.attribute};
        const auto number = values.emplace(key, std::int64_t(values.size())).first->second;
        valueOf[item.id] = number;
    }
    std::unordered_map<std::string, std::int64_t> ordinalOf;
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> owner;
    for (const auto& observation : context.observations) {
        std::map<std::int64_t, std::int64_t> counts;
        for (const auto& reference : observation.evidence) {
            const auto value = valueOf.find(reference.evidenceID);
            if (value == valueOf.end()) return std::nullopt;
            const auto ordinal = counts[value->second]++;
            const auto known = ordinalOf.find(reference.evidenceID);
            if (known == ordinalOf.end()) {
                if (!owner.emplace(std::make_pair(value->second, ordinal), reference.evidenceID).second) return std::nullopt;
                ordinalOf[reference.evidenceID] = ordinal;
            } else if (known->second != ordinal) {
                return std::nullopt;
            }
        }
    }
    std::unordered_map<std::string, Signature> result;
    for (const auto& item : context.evidence) {
        const auto ordinal = ordinalOf.find(item.id);
        if (ordinal == ordinalOf.end()) return std::nullopt;
        result[item.id] = Signature{item.text, item.kind, item.role, item.attribute, ordinal->second};
    }
    return result;
}

void LocalActivityFilteringState::learn(const UnderstandingCore::SessionContext& context) {
    const auto found = signatures(context);
    if (!found) throw Failure(Case::invalidEvidence);
    const auto filtered = UnderstandingEngine::SensitiveEvidenceFilter::apply(context, decisionCache_.get()).context;

    auto previous = lastLearnedTimestamp_;
    for (const auto& observation : context.observations) {
        const double at = observation.timestamp.secondsSince1970;
        if (!std::isfinite(at) || (previous && at < *previous)) throw Failure(Case::outOfOrderLearning);
        previous = at;
    }
    std::unordered_set<std::string> kept;
    for (const auto& item : filtered.evidence) kept.insert(item.id);
    for (const auto& [id, signature] : *found)
        if (!kept.count(id)) exclusionFingerprints_.insert(fingerprint(signature));
    bool anyNonASCII = false;
    for (const auto& item : context.evidence) {
        const bool itemNonASCII = nonASCII(item.role) || nonASCII(item.attribute);
        anyNonASCII = anyNonASCII || itemNonASCII;
        const auto print = fingerprint(found->at(item.id));
        if (learnedSignatures_.insert(print).second && itemNonASCII) firstMetadata_[print] = {item.role, item.attribute};
    }
    if (!context.observations.empty()) lastLearnedTimestamp_ = context.observations.back().timestamp.secondsSince1970;
    historicNonASCII_ = historicNonASCII_ || anyNonASCII;
    bool snapshotsKnown = true;
    for (const auto& observation : context.observations) {
        const bool needsSnapshot = observation.status == VazozerCore::VazozerStatus::captured ||
                                   observation.status == VazozerCore::VazozerStatus::unchanged;
        if (needsSnapshot && !observation.snapshotRecordID) snapshotsKnown = false;
    }
    canIncrement_ = canIncrement_ && !anyNonASCII && snapshotsKnown;
}

UnderstandingCore::SessionContext LocalActivityFilteringState::prepareLearned(const UnderstandingCore::SessionContext& context) const {
    const auto found = signatures(context);
    if (!found) throw Failure(Case::invalidEvidence);
    auto copy = context;
    std::set<std::string> omitted;
    for (auto& item : copy.evidence) {
        const auto print = fingerprint(found->at(item.id));
        if (!learnedSignatures_.count(print)) throw Failure(Case::unlearnedEvidence);
        if (const auto spelling = firstMetadata_.find(print); spelling != firstMetadata_.end()) {
            item.role = spelling->second.first;
            item.attribute = spelling->second.second;
        } else if (nonASCII(item.role) || nonASCII(item.attribute)) {
            item.role = Platform::Text::nfc(item.role);
            item.attribute = Platform::Text::nfc(item.attribute);
            if (nonASCII(item.role) || nonASCII(item.attribute)) throw Failure(Case::invalidEvidence);
        }
        if (exclusionFingerprints_.count(print)) omitted.insert(item.id);
    }
    return UnderstandingEngine::PageBodyExtractor::prepare(omitting(omitted, std::move(copy)), decisionCache_.get()).bodyContext;
}

namespace {

bool policyCurrent() {
    return std::string_view(UnderstandingEngine::SensitiveEvidenceFilter::version) == "sensitive-evidence-filter-v3" &&
           std::string_view(UnderstandingEngine::PageBodyExtractor::version) == "page-body-structural-v1";
}

bool snapshotsKnown(const UnderstandingCore::SessionContext& context) {
    for (const auto& observation : context.observations) {
        const bool needsSnapshot = observation.status == VazozerCore::VazozerStatus::captured ||
                                   observation.status == VazozerCore::VazozerStatus::unchanged;
        if (needsSnapshot && !observation.snapshotRecordID) return false;
    }
    return true;
}

} // namespace

std::optional<UnderstandingCore::SessionContext> LocalActivityFilteringState::prepareIncremental(
    const UnderstandingCore::SessionContext& context, bool resolvingHistoricDependencies) const {
    if (!(canIncrement_ || (resolvingHistoricDependencies && !historicNonASCII_))) return std::nullopt;
    if (!policyCurrent()) return std::nullopt;
    for (const auto& item : context.evidence)
        if (nonASCII(item.role) || nonASCII(item.attribute)) return std::nullopt;
    const auto found = signatures(context);
    if (!found || !snapshotsKnown(context)) return std::nullopt;

    auto first = UnderstandingEngine::PageBodyExtractor::prepare(context, decisionCache_.get());
    std::unordered_set<std::string> kept;
    for (const auto& item : first.filteredContext.evidence) kept.insert(item.id);
    std::set<std::string> omitted;
    for (const auto& item : context.evidence) {
        const auto print = fingerprint(found->at(item.id));
        const bool excluded = exclusionFingerprints_.count(print) > 0;
        if (!kept.count(item.id)) {
            // Dropped here but kept elsewhere: the indexed contexts would disagree.
            if (!excluded) return std::nullopt;
        } else if (excluded) {
            // Only typed text can be dropped without changing how the rest of the page reads.
            if (item.kind != VazozerCore::TextKind::editing || item.text.empty()) return std::nullopt;
            omitted.insert(item.id);
        }
    }
    if (omitted.empty()) return std::move(first.bodyContext);
    return UnderstandingEngine::PageBodyExtractor::prepare(omitting(omitted, context), decisionCache_.get()).bodyContext;
}

std::optional<UnderstandingCore::SessionContext> LocalActivityFilteringState::prepareIndependentAddition(
    const UnderstandingCore::SessionContext& context) {
    const auto found = signatures(context);
    if (!found) return std::nullopt;
    const auto filtered = UnderstandingEngine::SensitiveEvidenceFilter::apply(context, decisionCache_.get()).context;
    std::unordered_set<std::string> kept;
    for (const auto& item : filtered.evidence) kept.insert(item.id);
    std::set<Fingerprint> fresh;
    for (const auto& [id, signature] : *found) {
        if (kept.count(id)) continue;
        const auto print = fingerprint(signature);
        if (exclusionFingerprints_.count(print)) continue;
        // Excluded now, but kept in contexts already indexed.
        if (learnedSignatures_.count(print)) return std::nullopt;
        fresh.insert(print);
    }
    // Tried with the new exclusions in place (no copy of the learned sets), which leave again
    // unless the addition is prepared.
    exclusionFingerprints_.insert(fresh.begin(), fresh.end());
    std::optional<UnderstandingCore::SessionContext> prepared;
    try {
        prepared = prepareIncremental(context, true);
    } catch (...) {
        for (const auto& print : fresh) exclusionFingerprints_.erase(print);
        throw;
    }
    if (!prepared) {
        for (const auto& print : fresh) exclusionFingerprints_.erase(print);
        return std::nullopt;
    }
    for (const auto& [id, signature] : *found) learnedSignatures_.insert(fingerprint(signature));
    return prepared;
}

UnderstandingCore::SessionContext LocalActivityFilteringState::omitting(const std::set<std::string>& ids,
                                                                        UnderstandingCore::SessionContext context) {
    if (ids.empty()) return context;
    const auto gone = [&](const std::string& id) { return ids.count(id) > 0; };
    std::erase_if(context.evidence, [&](const auto& item) { return gone(item.id); });
    for (auto& observation : context.observations) {
        std::erase_if(observation.evidence, [&](const auto& reference) { return gone(reference.evidenceID); });
        if (observation.focusedTerminal && gone(observation.focusedTerminal->descriptorEvidenceID)) observation.focusedTerminal.reset();
        for (auto& region : observation.terminalRegions) {
            if (region.identity && gone(region.identity->descriptorEvidenceID)) region.identity.reset();
            std::erase_if(region.rowEvidenceIDs, gone);
            std::erase_if(region.supplementaryEvidenceIDs, gone);
        }
    }
    return context;
}

} // namespace TarvoVuvoApp
