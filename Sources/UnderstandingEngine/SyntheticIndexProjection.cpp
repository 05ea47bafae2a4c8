#include "UnderstandingEngine/SyntheticIndexProjection.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <sqlite3.h>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/SyntheticJournalPlan.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/VazozerJournalReader.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

namespace UnderstandingEngine {

namespace {

constexpr double projectionBound = 4'000'000'000.0;
constexpr std::int64_t hourPage = 500;
constexpr std::int64_t searchLimit = 100;
constexpr HourlyMemoryLimits projectionLimits{.maximumEvents = 20'000,
                                              .maximumPayloadBytes = 33'554'432,
                                              .maximumPreparedBytes = 67'108'864};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw std::filesystem::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw std::filesystem::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    return bytes;
}

void writeAll(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    if (!stream) throw std::filesystem::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

void setSchemaVersion(const std::filesystem::path& file, int version) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(db);
        throw LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex);
    }
    const std::string statement = "UPDATE schema_version SET version = " + std::to_string(version);
    const int result = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (result != SQLITE_OK) throw LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex);
}

} // namespace

SyntheticJournalFixture::OfficialBuild SyntheticJournalFixture::buildOfficialIndex(const std::filesystem::path& journal,
                                                                                   LocalVazozerIndex& index) {
    const auto read = UnderstandingCore::VazozerJournalReader().read(journal);
    if (read.records.empty()) {
        index.replaceAll(std::nullopt, [] {});
        return {};
    }
    const auto [earliest, latest] = std::minmax_element(
        read.records.begin(), read.records.end(),
        [](const auto& a, const auto& b) { return a.timestamp.secondsSince1970 < b.timestamp.secondsSince1970; });
    // The context admits start <= t < end: the end lies just above the latest record.
    double end = latest->timestamp.secondsSince1970;
    if (std::isfinite(end)) end = std::nextafter(end, std::numeric_limits<double>::infinity());
    const auto context = UnderstandingCore::SessionContextBuilder().build(
        read.records, {.start = earliest->timestamp, .end = Platform::Date::fromSecondsSince1970(end)});
    const auto prepared = PageBodyExtractor::prepare(context);
    index.replaceAll(std::nullopt,
                     [&] { index.ingest(prepared.bodyContext, std::string(PageBodyExtractor::version)); });
    return {.filtering = prepared.filteringStatistics,
            .body = prepared.statistics,
            .observations = static_cast<std::int64_t>(context.observations.size())};
}

const std::array<std::string, 6> IndexProjection::queries = {
    "fixture", "Alpha", "caf\u00E9", "brouillon", "lorem", std::string(ObserverResilience::SyntheticJournalPlan::secretMarker)};

IndexProjection IndexProjection::vazozer(LocalVazozerIndex& index) {
    IndexProjection projection;
    projection.summary = index.summary();
    projection.timeLedger = index.timeLedger();

    std::vector<Platform::Date> starts;
    auto bound = Platform::Date::fromSecondsSince1970(projectionBound);
    while (true) {
        const auto page = index.hourStarts(bound, hourPage);
        if (page.empty()) break;
        starts.insert(starts.end(), page.begin(), page.end());
        bound = page.back();
        if (static_cast<std::int64_t>(page.size()) < hourPage) break;
    }
    std::sort(starts.begin(), starts.end(),
              [](const auto& a, const auto& b) { return a.secondsSince1970 < b.secondsSince1970; });

    for (const auto& start : starts) {
        const auto input = index.hourlyInput(start, projectionLimits);
        const auto prepared = input.prepare(HourlyMemoryLimits::maximumArchiveBytes);
        projection.hours.push_back({.hourStart = start,
                                    .fingerprint = prepared.fingerprint,
                                    .events = prepared.metrics.events,
                                    .snapshots = prepared.metrics.snapshots,
                                    .distinctTexts = prepared.metrics.distinctTexts,
                                    .observedSeconds = prepared.metrics.observedSeconds});
        for (const auto& event : input.events) {
            auto detail = index.detail(event.id);
            if (!detail) throw LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex);
            projection.details.push_back({.id = event.id, .entry = std::move(detail->entry),
                                          .content = std::move(detail->content)});
        }
    }
    std::stable_sort(projection.details.begin(), projection.details.end(),
                     [](const Detail& a, const Detail& b) { return a.id.uuidString() < b.id.uuidString(); });

    for (const auto& query : queries) {
        auto& ids = projection.searches[query];
        for (const auto& entry : index.search(query, searchLimit)) ids.push_back(entry.id);
    }
    return projection;
}

std::string IndexProjection::digest() const {
    try {
        return Platform::sha256Hex(ObserverResilience::BenchJSON::encode(*this));
    } catch (const std::exception&) {
        return {};
    }
}

std::int64_t IndexProjection::visitCount() const noexcept {
    return std::count_if(details.begin(), details.end(), [](const Detail& detail) { return detail.content.has_value(); });
}

std::optional<IndexCorruption> IndexCorruption::fromRawValue(std::string_view text) noexcept {
    for (const auto kind : allCases) {
        if (IndexCorruption(kind).rawValue() == text) return IndexCorruption(kind);
    }
    return std::nullopt;
}

std::string_view IndexCorruption::rawValue() const noexcept {
    switch (kind_) {
    case Case::truncated: return "truncated";
    case Case::headerOverwritten: return "headerOverwritten";
    case Case::pageZeroed: return "pageZeroed";
    case Case::schemaV1: return "schemaV1";
    case Case::schemaV2: return "schemaV2";
    case Case::missingFile: return "missingFile";
    }
    return {};
}

void IndexCorruption::apply(const std::filesystem::path& file) const {
    switch (kind_) {
    case Case::truncated: {
        auto bytes = readAll(file);
        bytes.resize(std::min(bytes.size(), std::max<std::size_t>(bytes.size(), 2) / 2));
        writeAll(file, bytes);
        return;
    }
    case Case::headerOverwritten: {
        auto bytes = readAll(file);
        std::fill_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 128), '\xFF');
        writeAll(file, bytes);
        return;
    }
    case Case::pageZeroed: {
        auto bytes = readAll(file);
        const std::size_t start = std::min<std::size_t>(bytes.size(), 12'288);
        const std::size_t end = std::min<std::size_t>(start + 4'096, bytes.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  '\0');
        writeAll(file, bytes);
        return;
    }
    case Case::schemaV1: setSchemaVersion(file, 1); return;
    case Case::schemaV2: setSchemaVersion(file, 2); return;
    case Case::missingFile: {
        std::error_code error;
        if (!std::filesystem::remove(file, error)) {
            if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
            throw std::filesystem::filesystem_error("cannot remove", file, error);
        }
        return;
    }
    }
}

bool IndexCorruption::detectionMatchesContract(const std::exception* openError, const std::exception* projectionError,
                                               bool fileUnchanged, bool openedEmpty) const {
    using Index = LocalVazozerIndexError;
    switch (kind_) {
    case Case::truncated:
    case Case::headerOverwritten:
    case Case::pageZeroed: {
        const std::exception* first = openError ? openError : projectionError;
        const auto* error = dynamic_cast<const Index*>(first);
        if (!fileUnchanged || !error) return false;
        if (error->kind() == Index::Case::corruptIndex) return true;
        const int primary = error->code() & 0xFF;
        return error->kind() == Index::Case::database && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
    }
    case Case::schemaV1:
    case Case::schemaV2: {
        const auto* error = dynamic_cast<const Index*>(openError);
        return fileUnchanged && error && error->kind() == Index::Case::rebuildRequired &&
               error->fromVersion() == (kind_ == Case::schemaV1 ? 1 : 2);
    }
    case Case::missingFile: return !openError && !projectionError && openedEmpty;
    }
    return false;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<IndexProjection::Hour>::encode(const IndexProjection::Hour& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("hourStart", value.hourStart)
        .set("fingerprint", value.fingerprint)
        .set("events", value.events)
        .set("snapshots", value.snapshots)
        .set("distinctTexts", value.distinctTexts)
        .set("observedSeconds", value.observedSeconds)
        .take();
}
IndexProjection::Hour Coding<IndexProjection::Hour>::decode(const Node& node) {
    return {.hourStart = node.required<Date>("hourStart"),
            .fingerprint = node.required<std::string>("fingerprint"),
            .events = node.required<std::int64_t>("events"),
            .snapshots = node.required<std::int64_t>("snapshots"),
            .distinctTexts = node.required<std::int64_t>("distinctTexts"),
            .observedSeconds = node.required<double>("observedSeconds")};
}

Value Coding<IndexProjection::Detail>::encode(const IndexProjection::Detail& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("entry", value.entry)
        .setIfPresent("content", value.content)
        .take();
}
IndexProjection::Detail Coding<IndexProjection::Detail>::decode(const Node& node) {
    return {.id = node.required<UUID>("id"),
            .entry = node.required<LocalVazozerEntry>("entry"),
            .content = node.optional<LocalVazozerContent>("content")};
}

Value Coding<IndexProjection>::encode(const IndexProjection& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("summary", value.summary)
        .set("timeLedger", value.timeLedger)
        .set("hours", value.hours)
        .set("details", value.details)
        .set("searches", value.searches)
        .take();
}
IndexProjection Coding<IndexProjection>::decode(const Node& node) {
    return {.summary = node.required<LocalVazozerIndexSummary>("summary"),
            .timeLedger = node.required<std::vector<LocalTimeEntry>>("timeLedger"),
            .hours = node.required<std::vector<IndexProjection::Hour>>("hours"),
            .details = node.required<std::vector<IndexProjection::Detail>>("details"),
            .searches = node.required<std::map<std::string, std::vector<UUID>>>("searches")};
}

Value Coding<IndexCorruption>::encode(const IndexCorruption& value, const Encoder&) {
    return Value(std::string(value.rawValue()));
}
IndexCorruption Coding<IndexCorruption>::decode(const Node& node) {
    const auto text = node.as<std::string>();
    if (auto corruption = IndexCorruption::fromRawValue(text)) return *corruption;
    throw DecodingError(DecodingError::Case::dataCorrupted, "", "unknown corruption " + text);
}

} // namespace Platform::JSON
