#include "UnderstandingEngine/Periodic/EntityMemoryCatalog.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

std::size_t EntityMemoryIdentityHash::operator()(const EntityMemoryIdentity& identity) const noexcept {
    // FNV-1a over the category, the byte count and the bytes: agrees with byte equality.
    std::uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&hash](std::uint64_t value) {
        hash ^= value;
        hash *= 1099511628211ULL;
    };
    mix(static_cast<std::uint64_t>(identity.category));
    mix(identity.name.size());
    for (const unsigned char byte : identity.name) mix(byte);
    return static_cast<std::size_t>(hash);
}

EntityMemoryCatalog EntityMemoryCatalog::collate(const std::vector<HourlyMemoryEntityRecord>& records) {
    EntityMemoryCatalog catalog;
    catalog.ingest(records);
    return catalog;
}

void EntityMemoryCatalog::ingest(const std::vector<HourlyMemoryEntityRecord>& records) {
    for (const auto& record : records) {
        EntityMemoryIdentity identity(record.update);
        const auto found = positions_.find(identity);
        if (found != positions_.end()) {
            auto& item = items_[found->second];
            item.latestHour = std::max(item.latestHour, record.hourStart);
            ++item.loadedUpdateCount;
            continue;
        }
        positions_.emplace(identity, items_.size());
        items_.push_back({std::move(identity), record.hourStart, 1});
    }
}

namespace {

// Canonical decomposition without combining marks, case-folded: "É" and "e" fold alike.
icu::UnicodeString folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString result = nfd->normalize(stripped, status);
    return U_FAILURE(status) ? stripped : result;
}

} // namespace

bool EntityMemorySearch::matches(std::string_view name, std::string_view query) {
    const auto trimmed = Platform::Text::trimmed(query);
    if (trimmed.empty()) return true;
    return folded(name).indexOf(folded(trimmed)) >= 0;
}

std::vector<EntityMemoryListItem> EntityMemorySearch::filter(const std::vector<EntityMemoryListItem>& items,
                                                             std::string_view query) {
    if (Platform::Text::trimmed(query).empty()) return items;
    std::vector<EntityMemoryListItem> result;
    for (const auto& item : items) {
        if (matches(item.name(), query)) result.push_back(item);
    }
    return result;
}

std::vector<HourlyMemoryEntityRecord> EntityMemoryTimeline::rows(const EntityMemoryIdentity& identity,
                                                                 const std::vector<HourlyMemoryEntityRecord>& records) {
    std::vector<HourlyMemoryEntityRecord> result;
    for (const auto& record : records) {
        if (record.update.category == identity.category && record.update.entity == identity.name) {
            result.push_back(record);
        }
    }
    return result;
}

std::vector<Platform::UUID> EntityMemoryTimeline::correctionIDs(const std::vector<HourlyMemoryEntityRecord>& records) {
    std::vector<Platform::UUID> result;
    std::unordered_set<Platform::UUID> seen;
    for (const auto& record : records) {
        for (const auto& claim : record.update.claims) {
            if (claim.kind != HourlyMemoryClaimKind::humanAssertion || !claim.correctionIDs) continue;
            for (const auto& id : *claim.correctionIDs) {
                if (seen.insert(id).second) result.push_back(id);
            }
        }
    }
    return result;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::EntityMemoryIdentity;
using UnderstandingEngine::HourlyMemoryEntityCategory;

Value Coding<EntityMemoryIdentity>::encode(const EntityMemoryIdentity& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("name", value.name).set("category", value.category).take();
}

EntityMemoryIdentity Coding<EntityMemoryIdentity>::decode(const Node& node) {
    return {node.required<std::string>("name"), node.required<HourlyMemoryEntityCategory>("category")};
}

} // namespace Platform::JSON
