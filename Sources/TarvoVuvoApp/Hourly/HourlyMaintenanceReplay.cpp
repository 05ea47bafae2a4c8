#include "TarvoVuvoApp/Hourly/HourlyMaintenanceReplay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

namespace {

namespace fs = std::filesystem;
using UnderstandingEngine::HourlyMemoryRunnerError;
using UnderstandingEngine::PreparedUnderstandingPrompt;
using UnderstandingEngine::UnderstandingModelError;
using UnderstandingEngine::UnderstandingModelResponse;

[[noreturn]] void invalid() { throw UnderstandingModelError(UnderstandingModelError::Case::invalidConfiguration); }

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

HourlyMaintenanceResponseReceipt decodeReceipt(const Platform::JSON::Node& node) {
    HourlyMaintenanceResponseReceipt receipt;
    receipt.model = node.required<std::string>("model");
    receipt.inputTokens = node.optional<std::int64_t>("inputTokens");
    receipt.outputTokens = node.optional<std::int64_t>("outputTokens");
    receipt.promptDigest = node.required<std::string>("promptDigest");
    receipt.promptVersion = node.required<std::string>("promptVersion");
    receipt.inputFormat = node.required<std::string>("inputFormat");
    const auto data = Platform::base64Decode(node.required<std::string>("data"));
    if (!data) invalid();
    receipt.data = *data;
    receipt.reusedResponse = node.optional<bool>("reusedResponse");
    return receipt;
}

HourlyMaintenanceReplay::Manifest decodeManifest(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    HourlyMaintenanceReplay::Manifest manifest;
    manifest.schemaVersion = node.required<std::int64_t>("schemaVersion");
    manifest.inputDigest = node.required<std::string>("inputDigest");
    manifest.maximumOutputTokens = node.required<std::int64_t>("maximumOutputTokens");
    for (const auto& element : node.member("responses").elements()) manifest.responses.push_back(decodeReceipt(element));
    return manifest;
}

bool isUsable(const HourlyMaintenanceResponseReceipt& receipt) {
    return receipt.model == HourlyMaintenanceReplay::recordedModel && isLowerHexDigest(receipt.promptDigest) &&
           !receipt.promptVersion.empty() && !receipt.inputFormat.empty() && !receipt.data.empty() &&
           receipt.data.size() <= HourlyMaintenanceReplay::maximumResponseBytes && receipt.inputTokens &&
           receipt.outputTokens && *receipt.inputTokens >= 0 && *receipt.outputTokens >= 0 &&
           (*receipt.inputTokens != 0 || *receipt.outputTokens != 0);
}

} // namespace

std::string HourlyMaintenanceResponseReceipt::digest(const PreparedUnderstandingPrompt& prompt) {
    std::string bytes;
    bytes.reserve(prompt.instructions.size() + prompt.input.size() + prompt.schema.size() + 2);
    bytes += prompt.instructions;
    bytes += '\0';
    bytes += prompt.input;
    bytes += '\0';
    bytes += prompt.schema;
    return Platform::sha256Hex(bytes);
}

std::string HourlyMaintenanceResponseReceipt::encoded() const {
    Platform::JSON::ObjectBuilder object({});
    object.set("model", model)
        .setIfPresent("inputTokens", inputTokens)
        .setIfPresent("outputTokens", outputTokens)
        .set("promptDigest", promptDigest)
        .set("promptVersion", promptVersion)
        .set("inputFormat", inputFormat)
        .set("data", Platform::base64Encode(data));
    if (reusedResponse == true) object.set("reusedResponse", true);
    return Platform::JSON::write(object.take());
}

std::optional<HourlyMaintenanceReplay> HourlyMaintenanceReplay::load(const std::optional<fs::path>& file,
                                                                     const std::string& inputDigest) {
    if (!file) return std::nullopt;
    std::error_code error;
    const auto resolved = fs::canonical(*file, error);
    if (error || file->lexically_normal() != *file || resolved != *file) invalid();

    struct stat status {};
    if (::lstat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        status.st_size > maximumManifestBytes) {
        invalid();
    }
    Platform::FileIO::Descriptor descriptor(::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor) throw Platform::SystemError("open manifest", errno);
    std::string bytes;
    const auto read = Platform::FileIO::readAll(descriptor.get(), bytes, maximumManifestBytes);
    if (read.status == Platform::FileIO::ReadResult::Status::failed) throw Platform::SystemError("read manifest", read.error);
    if (read.status == Platform::FileIO::ReadResult::Status::tooLarge) invalid();
    return HourlyMaintenanceReplay(bytes, inputDigest);
}

HourlyMaintenanceReplay::HourlyMaintenanceReplay(std::string_view data, const std::string& inputDigest) {
    if (data.size() > static_cast<std::size_t>(maximumManifestBytes)) invalid();
    Manifest manifest;
    try {
        manifest = decodeManifest(data);
    } catch (const UnderstandingModelError&) {
        throw;
    } catch (const std::exception&) {
        invalid();
    }
    if (manifest.schemaVersion != 1 || manifest.inputDigest != inputDigest ||
        manifest.maximumOutputTokens != outputLimit || manifest.responses.empty() ||
        manifest.responses.size() > maximumResponses) {
        invalid();
    }
    for (auto& receipt : manifest.responses) {
        if (!isUsable(receipt) || responses_.contains(receipt.promptDigest)) invalid();
        auto key = receipt.promptDigest;
        responses_.emplace(std::move(key), std::move(receipt));
    }
}

std::optional<UnderstandingModelResponse> HourlyMaintenanceReplay::response(const PreparedUnderstandingPrompt& prompt,
                                                                            const std::string& model,
                                                                            std::int64_t limit) const {
    if (limit != outputLimit || model != recordedModel) invalid();
    const auto found = responses_.find(HourlyMaintenanceResponseReceipt::digest(prompt));
    if (found == responses_.end()) return std::nullopt;
    const auto& receipt = found->second;
    if (receipt.model != model || receipt.promptVersion != prompt.promptVersion ||
        receipt.inputFormat != prompt.inputFormat) {
        invalid();
    }
    return UnderstandingModelResponse{receipt.data, receipt.model, receipt.inputTokens, receipt.outputTokens, true};
}

std::int64_t HourlyMaintenanceRecorder::nextAttempt() {
    const std::lock_guard guard(lock_);
    return ++attempts_;
}

std::int64_t HourlyMaintenanceRecorder::attempts() const {
    const std::lock_guard guard(lock_);
    return attempts_;
}

fs::path HourlyMaintenanceRecorder::receiptFile(std::int64_t attempt) const {
    return fs::path(output_.string() + ".attempt-" + std::to_string(attempt) + ".response.json");
}

void HourlyMaintenanceRecorder::save(const UnderstandingModelResponse& response, const PreparedUnderstandingPrompt& prompt,
                                     std::int64_t attempt) const {
    HourlyMaintenanceResponseReceipt receipt{
        .model = response.model,
        .inputTokens = response.inputTokens,
        .outputTokens = response.outputTokens,
        .promptDigest = HourlyMaintenanceResponseReceipt::digest(prompt),
        .promptVersion = prompt.promptVersion,
        .inputFormat = prompt.inputFormat,
        .data = response.data,
        .reusedResponse = response.reusedResponse ? std::optional<bool>(true) : std::nullopt,
    };
    const auto bytes = receipt.encoded();
    const auto file = receiptFile(attempt);
    Platform::FileIO::Descriptor descriptor(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!descriptor) throw HourlyMemoryRunnerError(HourlyMemoryRunnerError::Case::auditUnavailable);
    if (const int code = Platform::FileIO::writeAll(descriptor.get(), bytes); code != 0) {
        throw Platform::SystemError("write response receipt", code);
    }
}

std::int64_t HourlyMaintenanceRecordedClient::countInputTokens(const PreparedUnderstandingPrompt&, std::stop_token) {
    throw UnderstandingModelError(UnderstandingModelError::Case::inputTokenCountUnavailable);
}

UnderstandingModelResponse HourlyMaintenanceRecordedClient::generate(const PreparedUnderstandingPrompt& prompt,
                                                                     std::stop_token stop) {
    const auto attempt = recorder_->nextAttempt();
    std::optional<UnderstandingModelResponse> response;
    if (replay_) response = replay_->response(prompt, base_->model(), base_->maximumOutputTokens());
    if (!response) response = base_->generate(prompt, stop);
    recorder_->save(*response, prompt, attempt);
    return std::move(*response);
}

} // namespace TarvoVuvoApp
