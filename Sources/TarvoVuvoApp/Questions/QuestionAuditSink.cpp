#include "TarvoVuvoApp/Questions/QuestionAuditSink.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::HourlyMemoryAttemptAudit;

QuestionFailure::QuestionFailure(Kind kind) : Platform::Error("question failure"), kind_(kind) {}

std::string QuestionFailure::typeName() const { return "QuestionFailure"; }

QuestionAuditSink::QuestionAuditSink(std::filesystem::path url, Platform::UUID requestID, Platform::Date askedAt)
    : url_(std::move(url)), requestID_(requestID), askedAt_(askedAt) {}

std::vector<HourlyMemoryAttemptAudit> QuestionAuditSink::flattened() const {
    std::vector<HourlyMemoryAttemptAudit> result;
    for (const auto& [level, attempts] : byLevel_) result.insert(result.end(), attempts.begin(), attempts.end());
    return result;
}

std::vector<HourlyMemoryAttemptAudit> QuestionAuditSink::latest() const {
    std::lock_guard guard(lock_);
    return flattened();
}

void QuestionAuditSink::record(LocalQuestionSearchLevel level, const std::vector<HourlyMemoryAttemptAudit>& attempts) {
    const auto number = static_cast<std::int64_t>(level);
    std::vector<HourlyMemoryAttemptAudit> renumbered = attempts;
    for (auto& attempt : renumbered) {
        attempt.number = number;
        attempt.reusedResponse.reset();
    }
    std::lock_guard guard(lock_);
    byLevel_[number] = std::move(renumbered);
    append();
}

void QuestionAuditSink::recordAdmissions(const std::vector<LocalQuestionAdmission>& admissions) {
    std::lock_guard guard(lock_);
    admissions_ = admissions;
    append();
}

void QuestionAuditSink::check() const {
    if (unavailable()) throw QuestionFailure(QuestionFailure::Kind::auditUnavailable);
}

bool QuestionAuditSink::unavailable() const {
    std::lock_guard guard(lock_);
    return unavailable_;
}

LocalQuestionRequestBudget::Audit QuestionAuditSink::budgetAudit(const std::shared_ptr<QuestionAuditSink>& self) const {
    LocalQuestionRequestBudget::Audit audit;
    audit.record = [self](const std::vector<LocalQuestionAdmission>& admissions) { self->recordAdmissions(admissions); };
    audit.check = [self] { self->check(); };
    return audit;
}

void QuestionAuditSink::prepareDirectory(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) throw Platform::SystemError("lstat", errno);
        std::filesystem::path partial;
        for (const auto& component : folder) {
            partial /= component;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw Platform::SystemError("mkdir", errno);
        }
        if (::lstat(folder.c_str(), &status) != 0) throw Platform::SystemError("lstat", errno);
    }
    if (!S_ISDIR(status.st_mode)) throw QuestionFailure(QuestionFailure::Kind::auditUnavailable);
}

namespace {

bool writeAll(int descriptor, const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto written = ::write(descriptor, bytes.data() + offset, bytes.size() - offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        offset += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void QuestionAuditSink::append() {
    const auto attempts = flattened();
    std::string line;
    try {
        prepareDirectory(url_.parent_path());
        Platform::JSON::Encoder encoder{Platform::JSON::DateStrategy::millisecondsSince1970};
        Platform::JSON::ObjectBuilder event(encoder);
        event.set("requestID", requestID_).set("askedAt", askedAt_).set("attempts", attempts).set("admissions", admissions_);
        line = Platform::JSON::write(event.take(), {Platform::JSON::KeyOrder::sorted});
    } catch (...) {
        unavailable_ = true;
        return;
    }
    line.push_back('\n');
    // Opened for reading too, to see whether an earlier write was cut midway.
    const int descriptor = ::open(url_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        unavailable_ = true;
        return;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        unavailable_ = true;
        return;
    }
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(descriptor, &last, 1, status.st_size - 1) != 1) {
            ::close(descriptor);
            unavailable_ = true;
            return;
        }
        // End a line left incomplete by a cut write so that this snapshot starts on its own line.
        if (last != '\n') line.insert(line.begin(), '\n');
    }
    if (!writeAll(descriptor, line)) {
        ::close(descriptor);
        unavailable_ = true;
        return;
    }
    if (::fsync(descriptor) != 0) unavailable_ = true;
    ::close(descriptor);
    // The folder too, so that a newly created file survives a crash.
    const int folder = ::open(url_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0) unavailable_ = true;
    if (folder >= 0) ::close(folder);
}

QuestionAuditedClient::QuestionAuditedClient(std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> client,
                                             std::shared_ptr<QuestionAuditSink> audit)
    : client_(std::move(client)), audit_(std::move(audit)) {}

std::string QuestionAuditedClient::model() const { return client_->model(); }

std::int64_t QuestionAuditedClient::maximumOutputTokens() const { return client_->maximumOutputTokens(); }

std::int64_t QuestionAuditedClient::countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt&,
                                                     std::stop_token) {
    throw UnderstandingEngine::UnderstandingModelError(UnderstandingEngine::UnderstandingModelError::Case::inputTokenCountUnavailable);
}

UnderstandingEngine::UnderstandingModelResponse
QuestionAuditedClient::generate(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt, std::stop_token stop) {
    audit_->check();
    return client_->generate(prompt, stop);
}

} // namespace TarvoVuvoApp
