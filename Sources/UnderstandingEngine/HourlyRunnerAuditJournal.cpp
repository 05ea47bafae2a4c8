#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"

#include <array>
#include <charconv>
#include <system_error>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"

namespace UnderstandingEngine {

namespace {

using RunnerError = HourlyMemoryRunnerError;

constexpr std::string_view schemaPayload = R"({"version":1})";

// Removes the archive folders inside `folder`, leaving the folder's own lock and payload.
void removeEntries(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name == ".memory.lock" || name == "memory.json") continue;
        std::error_code error;
        std::filesystem::remove_all(entry.path(), error);
        if (error) throw Platform::SystemError("remove", error.value());
    }
    if (const int error = Platform::FileIO::synchronizeFolder(folder); error != 0) {
        throw Platform::SystemError("fsync", error);
    }
}

} // namespace

HourlyRunnerAuditJournal::HourlyRunnerAuditJournal(std::filesystem::path directory)
    : directory_(std::move(directory)) {
    lease_ = std::make_unique<MemoryArchiveFile>(directory_);
    receiptsLease_ = std::make_unique<MemoryArchiveFile>(directory_ / "receipts");
    runsLease_ = std::make_unique<MemoryArchiveFile>(directory_ / "runs");
    const auto payload = lease_->read();
    if (!payload) {
        lease_->write(std::string(schemaPayload));
        return;
    }
    try {
        const auto value = Platform::JSON::parse(*payload);
        const Platform::JSON::Decoder decoder;
        const Platform::JSON::Node node(value, decoder);
        if (node.required<std::int64_t>("version") != Schema{}.version) throw RunnerError(RunnerError::Case::unsupportedAudit);
    } catch (const Platform::JSON::DecodingError&) {
        throw RunnerError(RunnerError::Case::unsupportedAudit);
    }
}

HourlyRunnerAuditJournal::~HourlyRunnerAuditJournal() = default;

std::string HourlyRunnerAuditJournal::receiptText(Platform::Date hour, std::string_view digest) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hour.secondsSince1970);
    std::string seconds(buffer.data(), error == std::errc() ? end : buffer.data());
    if (seconds.find_first_of(".eEn") == std::string::npos) seconds += ".0";
    return seconds + ":" + std::string(digest);
}

std::filesystem::path HourlyRunnerAuditJournal::receipt(Platform::Date hour, std::string_view digest) const {
    return directory_ / "receipts" / Platform::sha256Hex(receiptText(hour, digest));
}

void HourlyRunnerAuditJournal::revalidate() {
    (void)lease_->read();
    (void)receiptsLease_->read();
    (void)runsLease_->read();
}

std::optional<HourlyMemoryRunnerAudit> HourlyRunnerAuditJournal::latest(Platform::Date hour, std::string_view digest) {
    revalidate();
    const auto folder = receipt(hour, digest);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return std::nullopt;
    MemoryArchiveFile archive(folder);
    const auto payload = archive.read();
    if (!payload) throw RunnerError(RunnerError::Case::auditUnavailable);
    HourlyMemoryRunnerAudit audit;
    try {
        audit = HourlyMemoryRunnerAudit::decode(*payload);
    } catch (const Platform::JSON::DecodingError&) {
        throw RunnerError(RunnerError::Case::auditUnavailable);
    }
    if (audit.schemaVersion != 1 || audit.hourStart != hour || audit.inputDigest != digest) {
        throw RunnerError(RunnerError::Case::auditUnavailable);
    }
    return audit;
}

void HourlyRunnerAuditJournal::write(const HourlyMemoryRunnerAudit& audit) {
    revalidate();
    const auto payload = audit.encoded();
    if (payload.size() > maximumPayloadBytes) throw RunnerError(RunnerError::Case::auditUnavailable);
    {
        MemoryArchiveFile run(directory_ / "runs" / audit.id.uuidString());
        run.write(payload);
    }
    MemoryArchiveFile latestRun(receipt(audit.hourStart, audit.inputDigest));
    latestRun.write(payload);
}

void HourlyRunnerAuditJournal::purge() {
    ++purges_;
    revalidate();
    removeEntries(directory_ / "runs");
    removeEntries(directory_ / "receipts");
}

// ---- Box ----------------------------------------------------------------------------------------

namespace {

std::uint64_t purgesOf(HourlyRunnerAuditJournal& journal) {
    std::lock_guard lock(journal.mutex);
    return journal.purges();
}

} // namespace

HourlyRunnerAuditBox::HourlyRunnerAuditBox(HourlyMemoryRunnerAudit audit, std::shared_ptr<HourlyRunnerAuditJournal> journal)
    : audit_(std::move(audit)), journal_(std::move(journal)), purges_(purgesOf(*journal_)) {}

void HourlyRunnerAuditBox::writeLocked() {
    const auto copy = audit_;
    std::lock_guard journalLock(journal_->mutex);
    if (journal_->purges() != purges_) throw RunnerError(RunnerError::Case::auditUnavailable);
    journal_->write(copy);
}

void HourlyRunnerAuditBox::admit() {
    std::lock_guard lock(mutex_);
    writeLocked();
}

void HourlyRunnerAuditBox::check() {
    std::lock_guard lock(mutex_);
    if (failed_) throw RunnerError(RunnerError::Case::auditUnavailable);
    journal_->revalidate();
}

void HourlyRunnerAuditBox::finish(HourlyMemoryRunnerAudit::State state, Platform::Date at, std::optional<std::string> code) {
    std::lock_guard lock(mutex_);
    audit_.state = state;
    audit_.finishedAt = at;
    audit_.errorCode = std::move(code);
    writeLocked();
}

void HourlyRunnerAuditBox::record(const std::vector<HourlyMemoryAttemptAudit>& attempts) noexcept {
    std::lock_guard lock(mutex_);
    try {
        audit_.attempts = attempts;
        writeLocked();
    } catch (...) {
        failed_ = true;
    }
}

HourlyMemoryRunnerAudit HourlyRunnerAuditBox::audit() const {
    std::lock_guard lock(mutex_);
    return audit_;
}

bool HourlyRunnerAuditBox::hadAttempt() const {
    std::lock_guard lock(mutex_);
    return !audit_.attempts.empty();
}

bool HourlyRunnerAuditBox::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

// ---- Audited client -------------------------------------------------------------------------------

HourlyRunnerAuditedClient::HourlyRunnerAuditedClient(std::shared_ptr<UnderstandingModelClient> client,
                                                     std::shared_ptr<HourlyRunnerAuditBox> box)
    : client_(std::move(client)), box_(std::move(box)) {}

std::string HourlyRunnerAuditedClient::model() const { return client_->model(); }

std::int64_t HourlyRunnerAuditedClient::maximumOutputTokens() const { return client_->maximumOutputTokens(); }

UnderstandingModelResponse HourlyRunnerAuditedClient::generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) {
    box_->check();
    Platform::throwIfCancelled(stop);
    return client_->generate(prompt, stop);
}

} // namespace UnderstandingEngine
