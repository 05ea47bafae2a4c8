#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace UnderstandingEngine {

// The values the capture index hands out. Texts compare under canonical equivalence.

struct LocalVazozerIndexSummary {
    std::int64_t snapshots = 0;
    std::int64_t visits = 0;
    double seconds = 0;

    bool operator==(const LocalVazozerIndexSummary& other) const = default;
};

// Seconds spent in one application, domain and title within one UTC clock hour.
struct LocalTimeEntry {
    Platform::Date hour;
    std::string app;
    std::optional<std::string> domain;
    std::optional<std::string> title;
    double seconds = 0;

    bool operator==(const LocalTimeEntry& other) const;
};

// One indexed event. The five snapshot fields (app … sightingCount) come from the snapshot row and
// are absent for an event without a snapshot.
struct LocalVazozerEntry {
    Platform::UUID id;
    Platform::Date timestamp;
    VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::captured;
    std::optional<std::string> snapshotKey;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<Platform::Date> snapshotTimestamp;
    std::optional<std::string> app;
    std::optional<std::string> domain;
    std::optional<std::string> title;
    std::optional<std::string> bodyVersion;
    std::optional<std::int64_t> sightingCount;

    bool operator==(const LocalVazozerEntry& other) const;
};

struct LocalVazozerDetail {
    LocalVazozerEntry entry;
    std::optional<LocalVazozerContent> content;

    bool operator==(const LocalVazozerDetail& other) const = default;
};

// Which state of the index a reader saw; equal revisions mean nothing changed in between.
struct LocalVazozerReadRevision {
    Platform::UUID connectionID;
    std::int64_t externalVersion = 0;
    std::int64_t localChanges = 0;
    std::string fileStamp; // "size:mtime_s:mtime_ns:ctime_s:ctime_ns"

    bool operator==(const LocalVazozerReadRevision& other) const = default;
};

// The lower-cased host of a document URL; absent without a URL, for text that is not a URL, or a
// URL without a host.
std::optional<std::string> localVazozerDomain(const std::optional<std::string>& documentURL);

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalVazozerIndexSummary> {
    static Value encode(const UnderstandingEngine::LocalVazozerIndexSummary& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerIndexSummary decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalTimeEntry> {
    static Value encode(const UnderstandingEngine::LocalTimeEntry& value, const Encoder& encoder);
    static UnderstandingEngine::LocalTimeEntry decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerEntry> {
    static Value encode(const UnderstandingEngine::LocalVazozerEntry& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerEntry decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalVazozerDetail> {
    static Value encode(const UnderstandingEngine::LocalVazozerDetail& value, const Encoder& encoder);
    static UnderstandingEngine::LocalVazozerDetail decode(const Node& node);
};
} // namespace Platform::JSON
