#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace UnderstandingEngine {
struct PreparedUnderstandingPrompt;
}

namespace TarvoVuvoApp {

// One model reply of a retry run as it is kept beside the result file, and as a replay manifest
// lists it.
struct HourlyMaintenanceResponseReceipt {
    std::string model;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::string promptDigest;
    std::string promptVersion;
    std::string inputFormat;
    std::string data;
    // Written only as true.
    std::optional<bool> reusedResponse;

    // SHA-256 of instructions, a zero byte, input, a zero byte and schema, in lower-case hex.
    static std::string digest(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt);
    // Compact JSON, "/" escaped, the data in standard Base64.
    std::string encoded() const;

    bool operator==(const HourlyMaintenanceResponseReceipt&) const = default;
};

// Replies recorded by an earlier run, found by prompt digest. Immutable once built; shared by
// every call of a run.
class HourlyMaintenanceReplay {
public:
    static constexpr std::int64_t maximumManifestBytes = 8'388'608;
    static constexpr std::int64_t outputLimit = 4000;
    static constexpr std::size_t maximumResponses = 64;
    static constexpr std::size_t maximumResponseBytes = 65'536;
    static constexpr std::string_view recordedModel = "gpt-5.6-luna";

    struct Manifest {
        std::int64_t schemaVersion = 0;
        std::string inputDigest;
        std::int64_t maximumOutputTokens = 0;
        std::vector<HourlyMaintenanceResponseReceipt> responses;
    };

    // None without a file. The path must hold no ".", ".." or symbolic link and name a regular
    // file of at most 8 MiB. Throws UnderstandingModelError(invalidConfiguration) for any fault
    // but a failed read, which throws the reader's error.
    static std::optional<HourlyMaintenanceReplay> load(const std::optional<std::filesystem::path>& file,
                                                       const std::string& inputDigest);
    // Throws UnderstandingModelError(invalidConfiguration) unless the bytes are a valid manifest
    // made for `inputDigest`.
    HourlyMaintenanceReplay(std::string_view data, const std::string& inputDigest);

    std::int64_t maximumOutputTokens() const noexcept { return outputLimit; }
    const std::map<std::string, HourlyMaintenanceResponseReceipt>& responses() const noexcept { return responses_; }

    // The recorded reply for the prompt, marked reused, or none when the prompt was not recorded.
    // Throws invalidConfiguration for another output limit or model, or a recording made under
    // another model, prompt version or input format.
    std::optional<UnderstandingEngine::UnderstandingModelResponse>
    response(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt, const std::string& model,
             std::int64_t outputLimit) const;

private:
    std::map<std::string, HourlyMaintenanceResponseReceipt> responses_;
};

// Numbers the model calls of one run and writes each reply as "<result file>.attempt-<n>.response.json".
class HourlyMaintenanceRecorder {
public:
    explicit HourlyMaintenanceRecorder(std::filesystem::path output) : output_(std::move(output)) {}

    const std::filesystem::path& output() const noexcept { return output_; }
    // The next attempt number, from 1; never reused. Any thread.
    std::int64_t nextAttempt();
    std::int64_t attempts() const;
    std::filesystem::path receiptFile(std::int64_t attempt) const;

    // Creates the receipt file 0600, refusing an existing file or a symbolic link; throws
    // HourlyMemoryRunnerError(auditUnavailable) when it cannot be created, the write's error when
    // a write fails.
    void save(const UnderstandingEngine::UnderstandingModelResponse& response,
              const UnderstandingEngine::PreparedUnderstandingPrompt& prompt, std::int64_t attempt) const;

private:
    const std::filesystem::path output_;
    mutable std::mutex lock_;
    std::int64_t attempts_ = 0;
};

// The hourly model client of a retry run: replays what the manifest holds, calls the model for
// the rest, and records every reply it returns.
class HourlyMaintenanceRecordedClient final : public UnderstandingEngine::UnderstandingModelClient {
public:
    HourlyMaintenanceRecordedClient(std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> base,
                                    std::shared_ptr<HourlyMaintenanceRecorder> recorder,
                                    std::shared_ptr<const HourlyMaintenanceReplay> replay)
        : base_(std::move(base)), recorder_(std::move(recorder)), replay_(std::move(replay)) {}

    std::string model() const override { return base_->model(); }
    std::int64_t maximumOutputTokens() const override { return base_->maximumOutputTokens(); }
    std::int64_t countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt,
                                  std::stop_token stop) override;
    UnderstandingEngine::UnderstandingModelResponse generate(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt,
                                                             std::stop_token stop) override;

private:
    std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> base_;
    std::shared_ptr<HourlyMaintenanceRecorder> recorder_;
    std::shared_ptr<const HourlyMaintenanceReplay> replay_;
};

} // namespace TarvoVuvoApp
