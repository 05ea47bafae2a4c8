#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"

namespace UnderstandingEngine {

// What makes two mentions the same entity: the category and the exact bytes of the name as the
// chronicle wrote it. No case folding, trimming or normalisation: Acme and ACME, or a name in
// composed and decomposed form, are different entities.
struct EntityMemoryIdentity {
    std::string name;
    HourlyMemoryEntityCategory category = HourlyMemoryEntityCategory::topic;

    EntityMemoryIdentity() = default;
    EntityMemoryIdentity(std::string name, HourlyMemoryEntityCategory category)
        : name(std::move(name)), category(category) {}
    explicit EntityMemoryIdentity(const HourlyMemoryEntityUpdate& update)
        : name(update.entity), category(update.category) {}

    std::string_view nameBytes() const noexcept { return name; }
    bool operator==(const EntityMemoryIdentity&) const = default;
};

struct EntityMemoryIdentityHash {
    std::size_t operator()(const EntityMemoryIdentity& identity) const noexcept;
};

struct EntityMemoryListItem {
    EntityMemoryIdentity identity;
    Platform::Date latestHour;
    std::int64_t loadedUpdateCount = 0;

    const EntityMemoryIdentity& id() const noexcept { return identity; }
    const std::string& name() const noexcept { return identity.name; }
    HourlyMemoryEntityCategory category() const noexcept { return identity.category; }
    bool operator==(const EntityMemoryListItem&) const = default;
};

// The entities of the mentions loaded so far, in the order their first mention arrived. Items are
// only appended or updated in place, so a further page never moves what is already listed.
class EntityMemoryCatalog {
public:
    EntityMemoryCatalog() = default;

    static EntityMemoryCatalog collate(const std::vector<HourlyMemoryEntityRecord>& records);
    // Counts every record given: feed each page once.
    void ingest(const std::vector<HourlyMemoryEntityRecord>& records);

    const std::vector<EntityMemoryListItem>& items() const noexcept { return items_; }
    bool isEmpty() const noexcept { return items_.empty(); }
    bool operator==(const EntityMemoryCatalog&) const = default;

private:
    std::vector<EntityMemoryListItem> items_;
    std::unordered_map<EntityMemoryIdentity, std::size_t, EntityMemoryIdentityHash> positions_;
};

namespace EntityMemorySearch {

// A trimmed query that is empty matches every name; otherwise the case- and accent-folded query
// must occur in the folded name, compared under canonical equivalence and without a locale.
bool matches(std::string_view name, std::string_view query);
std::vector<EntityMemoryListItem> filter(const std::vector<EntityMemoryListItem>& items, std::string_view query);

} // namespace EntityMemorySearch

namespace EntityMemoryTimeline {

// The records of exactly this identity (byte rule), in the given order.
std::vector<HourlyMemoryEntityRecord> rows(const EntityMemoryIdentity& identity,
                                           const std::vector<HourlyMemoryEntityRecord>& records);
// The corrections named by human-assertion claims, each once, in first-seen order.
std::vector<Platform::UUID> correctionIDs(const std::vector<HourlyMemoryEntityRecord>& records);

} // namespace EntityMemoryTimeline

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::EntityMemoryIdentity> {
    static Value encode(const UnderstandingEngine::EntityMemoryIdentity& value, const Encoder& encoder);
    static UnderstandingEngine::EntityMemoryIdentity decode(const Node& node);
};
} // namespace Platform::JSON
