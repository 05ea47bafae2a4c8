#include "UnderstandingEngine/LocalVazozerEntry.hpp"

#include "Platform/JSON.hpp"
#include "Platform/URL.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace UnderstandingEngine {

bool LocalTimeEntry::operator==(const LocalTimeEntry& other) const {
    using VazozerCore::CanonicalText::equal;
    return hour == other.hour && equal(app, other.app) && equal(domain, other.domain) && equal(title, other.title) &&
           seconds == other.seconds;
}

bool LocalVazozerEntry::operator==(const LocalVazozerEntry& other) const {
    using VazozerCore::CanonicalText::equal;
    return id == other.id && timestamp == other.timestamp && status == other.status &&
           equal(snapshotKey, other.snapshotKey) && snapshotRecordID == other.snapshotRecordID &&
           snapshotTimestamp == other.snapshotTimestamp && equal(app, other.app) && equal(domain, other.domain) &&
           equal(title, other.title) && equal(bodyVersion, other.bodyVersion) && sightingCount == other.sightingCount;
}

std::optional<std::string> localVazozerDomain(const std::optional<std::string>& documentURL) {
    if (!documentURL) return std::nullopt;
    const auto url = Platform::URL::parse(*documentURL);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    std::string host = *url->host;
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return host;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<LocalVazozerIndexSummary>::encode(const LocalVazozerIndexSummary& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("snapshots", value.snapshots)
        .set("visits", value.visits)
        .set("seconds", value.seconds)
        .take();
}

LocalVazozerIndexSummary Coding<LocalVazozerIndexSummary>::decode(const Node& node) {
    return LocalVazozerIndexSummary{
        .snapshots = node.required<std::int64_t>("snapshots"),
        .visits = node.required<std::int64_t>("visits"),
        .seconds = node.required<double>("seconds"),
    };
}

Value Coding<LocalTimeEntry>::encode(const LocalTimeEntry& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("hour", value.hour)
        .set("app", value.app)
        .setIfPresent("domain", value.domain)
        .setIfPresent("title", value.title)
        .set("seconds", value.seconds)
        .take();
}

LocalTimeEntry Coding<LocalTimeEntry>::decode(const Node& node) {
    return LocalTimeEntry{
        .hour = node.required<Date>("hour"),
        .app = node.required<std::string>("app"),
        .domain = node.optional<std::string>("domain"),
        .title = node.optional<std::string>("title"),
        .seconds = node.required<double>("seconds"),
    };
}

Value Coding<LocalVazozerEntry>::encode(const LocalVazozerEntry& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("timestamp", value.timestamp)
        .set("status", value.status)
        .setIfPresent("snapshotKey", value.snapshotKey)
        .setIfPresent("snapshotRecordID", value.snapshotRecordID)
        .setIfPresent("snapshotTimestamp", value.snapshotTimestamp)
        .setIfPresent("app", value.app)
        .setIfPresent("domain", value.domain)
        .setIfPresent("title", value.title)
        .setIfPresent("bodyVersion", value.bodyVersion)
        .setIfPresent("sightingCount", value.sightingCount)
        .take();
}

LocalVazozerEntry Coding<LocalVazozerEntry>::decode(const Node& node) {
    return LocalVazozerEntry{
        .id = node.required<UUID>("id"),
        .timestamp = node.required<Date>("timestamp"),
        .status = node.required<VazozerCore::VazozerStatus>("status"),
        .snapshotKey = node.optional<std::string>("snapshotKey"),
        .snapshotRecordID = node.optional<UUID>("snapshotRecordID"),
        .snapshotTimestamp = node.optional<Date>("snapshotTimestamp"),
        .app = node.optional<std::string>("app"),
        .domain = node.optional<std::string>("domain"),
        .title = node.optional<std::string>("title"),
        .bodyVersion = node.optional<std::string>("bodyVersion"),
        .sightingCount = node.optional<std::int64_t>("sightingCount"),
    };
}

Value Coding<LocalVazozerDetail>::encode(const LocalVazozerDetail& value, const Encoder& encoder) {
    return ObjectBuilder(encoder).set("entry", value.entry).setIfPresent("content", value.content).take();
}

LocalVazozerDetail Coding<LocalVazozerDetail>::decode(const Node& node) {
    return LocalVazozerDetail{
        .entry = node.required<LocalVazozerEntry>("entry"),
        .content = node.optional<LocalVazozerContent>("content"),
    };
}

} // namespace Platform::JSON
