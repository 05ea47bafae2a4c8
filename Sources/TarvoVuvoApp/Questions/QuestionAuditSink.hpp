#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRequestBudget.hpp"
#include "TarvoVuvoApp/Questions/QuestionFailure.hpp"
#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace TarvoVuvoApp {

// The cost audit of one question: every change of its admissions or attempts appends one full
// snapshot line to "audit.jsonl", synchronised before the caller goes on. A failed append makes
// the sink unavailable for good. Safe from any thread; the lock is held during the file work.
class QuestionAuditSink {
public:
    QuestionAuditSink(std::filesystem::path url, Platform::UUID requestID, Platform::Date askedAt);

    // The attempts of all levels, compact first.
    std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit> latest() const;
    // Replaces the level's attempts (renumbered to the level, without the reuse mark), then appends.
    void record(LocalQuestionSearchLevel level, const std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit>& attempts);
    // Replaces the admission list, then appends.
    void recordAdmissions(const std::vector<LocalQuestionAdmission>& admissions);
    // Throws QuestionFailure(auditUnavailable) once an append failed.
    void check() const;
    bool unavailable() const;
    // The request budget's audit functions bound to this sink.
    LocalQuestionRequestBudget::Audit budgetAudit(const std::shared_ptr<QuestionAuditSink>& self) const;

    // Creates the folder (0700, with parents) when nothing is there; throws
    // QuestionFailure(auditUnavailable) when the path is anything but a folder.
    static void prepareDirectory(const std::filesystem::path& folder);

private:
    std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit> flattened() const;
    void append();

    mutable std::mutex lock_;
    const std::filesystem::path url_;
    const Platform::UUID requestID_;
    const Platform::Date askedAt_;
    std::map<std::int64_t, std::vector<UnderstandingEngine::HourlyMemoryAttemptAudit>> byLevel_;
    std::vector<LocalQuestionAdmission> admissions_;
    bool unavailable_ = false;
};

// The question's model client: refuses to send once the audit is unavailable and never counts
// tokens through the provider.
class QuestionAuditedClient final : public UnderstandingEngine::UnderstandingModelClient {
public:
    QuestionAuditedClient(std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> client,
                          std::shared_ptr<QuestionAuditSink> audit);

    std::string model() const override;
    std::int64_t maximumOutputTokens() const override;
    std::int64_t countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt,
                                  std::stop_token stop) override;
    UnderstandingEngine::UnderstandingModelResponse generate(const UnderstandingEngine::PreparedUnderstandingPrompt& prompt,
                                                             std::stop_token stop) override;

private:
    std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> client_;
    std::shared_ptr<QuestionAuditSink> audit_;
};

} // namespace TarvoVuvoApp
