#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {

class MemoryArchiveFile;

// The durable journal of the hourly runner's runs, in the runner's audit folder:
//
//   <audit>/            archive holding {"version":1}, locked while the journal lives
//   <audit>/receipts/   archive (empty), locked; one archive per hour and input digest inside
//   <audit>/runs/       archive (empty), locked; one archive per run id inside
//
// Every audit update is two durable replacements, the run's archive first and then the receipt of
// its hour and input: a crash between them leaves the run newer than the receipt, never the other
// way round, and the next write of that run brings the receipt level again. The receipt therefore
// holds the newest run of exactly that hour and input, which is how an unchanged hour that was
// already tried is recognised without listing the journal.
//
// `latest`, `write` and `purge` expect the caller to hold `mutex`. Every one of them first
// re-reads the three locked archives, so a folder moved or replaced under the journal is noticed
// (MemoryArchiveFileError::unsafeLocation) before anything is read or written.
class HourlyRunnerAuditJournal {
public:
    static constexpr std::size_t maximumPayloadBytes = 65'536;

    struct Schema {
        std::int64_t version = 1;
    };

    // Opens or creates the folder; throws the archives' errors, or
    // HourlyMemoryRunnerError::unsupportedAudit for a schema other than version 1.
    explicit HourlyRunnerAuditJournal(std::filesystem::path directory);
    ~HourlyRunnerAuditJournal();
    HourlyRunnerAuditJournal(const HourlyRunnerAuditJournal&) = delete;
    HourlyRunnerAuditJournal& operator=(const HourlyRunnerAuditJournal&) = delete;

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // "<hour seconds, shortest form with a fraction>:<digest>", as the receipt's name hashes it.
    static std::string receiptText(Platform::Date hour, std::string_view digest);
    // The receipt folder of an hour and input; touches no file.
    std::filesystem::path receipt(Platform::Date hour, std::string_view digest) const;

    // The audit in the receipt of `hour` and `digest`; absent when none was written. Throws
    // auditUnavailable for a receipt without payload, undecodable, or of another schema, hour or
    // digest.
    std::optional<HourlyMemoryRunnerAudit> latest(Platform::Date hour, std::string_view digest);
    // Writes the run's archive, then its receipt. Throws auditUnavailable for an encoding over
    // 65,536 bytes (nothing written), else the archives' errors.
    void write(const HourlyMemoryRunnerAudit& audit);
    // Removes every run and receipt, then flushes both folders.
    void purge();
    // How many purges began; a run admitted before the latest one writes nothing more.
    std::uint64_t purges() const noexcept { return purges_; }
    // Reads the three locked archives and discards what they hold.
    void revalidate();

    std::mutex mutex;

private:
    std::filesystem::path directory_;
    std::unique_ptr<MemoryArchiveFile> lease_;
    std::unique_ptr<MemoryArchiveFile> receiptsLease_;
    std::unique_ptr<MemoryArchiveFile> runsLease_;
    std::uint64_t purges_ = 0;
};

// The audit of the run in progress, shared by the runner, the audited client and the analysis's
// attempt callback, which may run on other threads. Every access holds `mutex`; a journal write
// made inside also holds the journal's mutex, always taken after this one. Once the journal has
// been purged after the box was made, its writes fail with auditUnavailable: a run cut short by a
// purge of the history must not write its hour back.
class HourlyRunnerAuditBox {
public:
    HourlyRunnerAuditBox(HourlyMemoryRunnerAudit audit, std::shared_ptr<HourlyRunnerAuditJournal> journal);

    // Writes the admitted audit; throws what the write throws.
    void admit();
    // Throws auditUnavailable once a `record` failed, else what re-reading the journal throws.
    void check();
    // Sets the outcome (an absent code clears the old one) and writes the audit.
    void finish(HourlyMemoryRunnerAudit::State state, Platform::Date at, std::optional<std::string> code);
    // Stores the attempt list and writes the audit; a failed write only sets `failed`.
    void record(const std::vector<HourlyMemoryAttemptAudit>& attempts) noexcept;

    HourlyMemoryRunnerAudit audit() const;
    bool hadAttempt() const;
    bool failed() const;

private:
    void writeLocked();

    mutable std::mutex mutex_;
    HourlyMemoryRunnerAudit audit_;
    bool failed_ = false;
    std::shared_ptr<HourlyRunnerAuditJournal> journal_;
    std::uint64_t purges_;
};

// The model client an hour's analysis talks to: every request first asks the run's box whether
// its audit can still be written, so no request is paid for without its audit. Token counting is
// refused (the hour analysis never counts through it).
class HourlyRunnerAuditedClient final : public UnderstandingModelClient {
public:
    HourlyRunnerAuditedClient(std::shared_ptr<UnderstandingModelClient> client, std::shared_ptr<HourlyRunnerAuditBox> box);

    std::string model() const override;
    std::int64_t maximumOutputTokens() const override;
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token stop) override;

private:
    std::shared_ptr<UnderstandingModelClient> client_;
    std::shared_ptr<HourlyRunnerAuditBox> box_;
};

} // namespace UnderstandingEngine
