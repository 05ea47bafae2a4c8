#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include <sys/stat.h>

#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Error.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "TarvoVuvoApp/Questions/QuestionFailure.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::LocalMemoryConversationContext;
using UnderstandingEngine::LocalMemoryRetrievalError;


std::string_view LocalQuestionCoordinator::toString(Stop stop) noexcept {
    switch (stop) {
    case Stop::answered: return "answered";
    case Stop::partial: return "partial";
    case Stop::noSources: return "no_sources";
    case Stop::noNewEvidence: return "no_new_evidence";
    case Stop::budget: return "budget";
    case Stop::deadline: return "deadline";
    case Stop::expandedFailed: return "expanded_failed";
    case Stop::unknownUsage: return "unknown_usage";
    }
    return "partial";
}

std::shared_ptr<LocalQuestionCoordinator> LocalQuestionCoordinator::make(Platform::MainQueue& queue,
                                                                         Platform::Background& background,
                                                                         std::filesystem::path storageURL, Services services,
                                                                         LocalQuestionSearchPolicy policy) {
    return std::make_shared<LocalQuestionCoordinator>(queue, background, std::move(storageURL), std::move(services),
                                                      std::move(policy));
}

LocalQuestionCoordinator::LocalQuestionCoordinator(Platform::MainQueue& queue, Platform::Background& background,
                                                   std::filesystem::path storageURL, Services services,
                                                   LocalQuestionSearchPolicy policy)
    : queue_(queue),
      background_(background),
      folder_(storageURL / LocalQuestionHistoryFile::folderName),
      auditURL_(folder_ / LocalQuestionHistoryFile::auditFileName),
      services_(std::move(services)),
      policy_(std::move(policy)) {
    auto loaded = LocalQuestionHistoryFile::load(folder_, services_.now());
    if (loaded.error) {
        error_ = loaded.error;
        return;
    }
    questions_ = std::move(loaded.questions);
    omittedHistoryCount_ = loaded.omittedHistoryCount;
    if (!questions_.empty()) notice_ = historyLoaded;
}

LocalQuestionCoordinator::~LocalQuestionCoordinator() = default;

namespace {

bool isBlank(std::string_view text) { return Platform::Text::trimmed(text).empty(); }

} // namespace

Platform::Task<void> LocalQuestionCoordinator::ask(std::string question, LocalMemoryConversationContext conversationContext,
                                                   std::optional<std::string> conversationID,
                                                   std::optional<std::string> retrievalQuestion,
                                                   std::optional<LocalQuestionEvidenceScope> evidenceScope,
                                                   bool preserveQuestionText, std::stop_token stop) {
    const auto keep = shared_from_this();
    const auto trimmed = Platform::Text::trimmed(question);
    const auto submitted = preserveQuestionText ? question : trimmed;
    if (evidenceScope) retrievalQuestion.reset();
    else if (retrievalQuestion) retrievalQuestion = Platform::Text::trimmed(*retrievalQuestion);

    if (isAsking_ || isAdmissionClosed_ || trimmed.empty() || auditUnavailable_) co_return;
    // The searched text must stay within the engine's term limit, or the question would be
    // admitted only to fail as unavailable sources.
    const auto& searchText = (!evidenceScope && retrievalQuestion) ? *retrievalQuestion : trimmed;
    if (submitted.size() > maximumQuestionBytes ||
        UnderstandingEngine::LocalMemoryRetrieval::terms(searchText).size() > maximumSearchTerms) {
        error_ = questionTooLong;
        notifyChanged();
        co_return;
    }
    bool contextValid = true;
    try {
        conversationContext.validate();
    } catch (const std::exception&) {
        contextValid = false;
    }
    if (!contextValid || (conversationID && (isBlank(*conversationID) || conversationID->size() > maximumConversationIDBytes)) ||
        (retrievalQuestion && (retrievalQuestion->empty() || retrievalQuestion->size() > maximumQuestionBytes))) {
        error_ = invalidContext;
        notifyChanged();
        co_return;
    }

    auto input = std::make_shared<RunInput>();
    input->question = submitted;
    input->conversationContext = std::move(conversationContext);
    input->conversationID = conversationID;
    input->retrievalQuestion = retrievalQuestion;
    input->evidenceScope = std::move(evidenceScope);
    input->conversationLanguage = services_.interfaceLanguage && services_.interfaceLanguage() == "fr"
                                      ? UnderstandingEngine::LocalMemoryConversationLanguage::fr
                                      : UnderstandingEngine::LocalMemoryConversationLanguage::en;
    input->id = Platform::UUID::random();
    input->revision = epoch_;
    input->date = services_.now();
    input->deadline = LocalQuestionDeadline{services_.uptime, services_.uptime() + policy_.deadlineSeconds};

    isAsking_ = true;
    isDrainingAfterDeadline_ = false;
    activeID_ = input->id;
    activeConversationID_ = conversationID;
    error_.reset();
    notice_.reset();
    auto runStop = std::make_shared<std::stop_source>();
    activeStop_ = runStop;
    notifyChanged();

    std::stop_callback forward(stop, [runStop] { runStop->request_stop(); });
    watchDeadline(input->id, input->revision, input->deadline.expiresAt);
    co_await perform(input, runStop->get_token());
}

void LocalQuestionCoordinator::watchDeadline(const Platform::UUID& id, std::uint64_t revision, double expiresAt) {
    const double delay = std::max(0.0, expiresAt - services_.uptime());
    std::weak_ptr<LocalQuestionCoordinator> weak = weak_from_this();
    deadlineTimer_ = Platform::ScopedTimer(queue_.postAfter(delay, [weak, id, revision, expiresAt] {
        const auto self = weak.lock();
        if (!self || self->activeID_ != id || self->epoch_ != revision) return;
        if (expiresAt > self->services_.uptime()) {
            self->watchDeadline(id, revision, expiresAt);
            return;
        }
        self->timedOutID_ = id;
        self->isDrainingAfterDeadline_ = true;
        self->notice_ = "Search stopped after " + std::to_string(static_cast<std::int64_t>(self->policy_.deadlineSeconds)) +
                        " s. The call in progress is abandoned; its slot stays occupied until it returns.";
        if (self->activeStop_) self->activeStop_->request_stop();
        self->notifyChanged();
    }));
}

void LocalQuestionCoordinator::bump() {
    ++epoch_;
    contentRevision_ = epoch_;
}

void LocalQuestionCoordinator::cancelActive() {
    if (activeStop_) activeStop_->request_stop();
}

void LocalQuestionCoordinator::removeHistoryFile() {
    const auto path = folder_ / LocalQuestionHistoryFile::fileName;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) error_ = eraseFailure;
}

void LocalQuestionCoordinator::clear() {
    bump();
    cancelActive();
    questions_.clear();
    omittedHistoryCount_ = 0;
    error_.reset();
    if (isAsking_) notice_ = clearedWhileAsking;
    else notice_.reset();
    removeHistoryFile();
    notifyChanged();
}

void LocalQuestionCoordinator::sourcesDidChange() {
    bump();
    cancelActive();
    questions_.clear();
    omittedHistoryCount_ = 0;
    notice_ = sourcesChanged;
    removeHistoryFile();
    notifyChanged();
}

void LocalQuestionCoordinator::conversationDidChange(const std::optional<std::string>& conversationID) {
    if (!isAsking_ || conversationID != activeConversationID_) return;
    bump();
    cancelActive();
    notice_ = conversationChanged;
    notifyChanged();
}

void LocalQuestionCoordinator::meetingSourcesDidChange(const Platform::UUID& sessionID) {
    if (isAdmissionClosed_) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleSource);
    bump();
    cancelActive();
    const auto affected = [&](const LocalQuestionRecord& record) {
        return std::any_of(record.sources.begin(), record.sources.end(),
                           [&](const auto& link) { return link.meeting && link.meeting->sessionID == sessionID; });
    };
    std::set<std::string> conversations;
    for (const auto& record : questions_) {
        if (affected(record) && record.conversationID) conversations.insert(*record.conversationID);
    }
    std::erase_if(questions_, [&](const LocalQuestionRecord& record) {
        return affected(record) || (record.conversationID && conversations.contains(*record.conversationID));
    });
    notifyChanged();
    saveHistory();
    notice_ = meetingChanged;
    notifyChanged();
}

void LocalQuestionCoordinator::purgeHistoryBeforeSourceDeletion() {
    bump();
    cancelActive();
    struct stat status {};
    if (::lstat(folder_.c_str(), &status) == 0) {
        try {
            ObserverResilience::PrivateAtomicDirectory directory(folder_, false, false);
            directory.remove(LocalQuestionHistoryFile::fileName);
        } catch (const Platform::SystemError& error) {
            if (error.code() != ENOENT) throw;
        }
    } else if (errno != ENOENT) {
        throw Platform::SystemError("lstat", errno);
    }
    questions_.clear();
    omittedHistoryCount_ = 0;
    error_.reset();
    if (isAsking_) notice_ = clearedWhileAsking;
    else notice_.reset();
    notifyChanged();
}

Platform::Task<void> LocalQuestionCoordinator::closeAdmission() {
    isAdmissionClosed_ = true;
    bump();
    cancelActive();
    notifyChanged();
    auto keep = shared_from_this();
    while (isAsking_) co_await queue_.sleep(pollInterval, {});
}

void LocalQuestionCoordinator::saveHistory() {
    LocalQuestionHistoryFile::save(folder_, questions_, omittedHistoryCount_);
}

void LocalQuestionCoordinator::requireCurrent(const Platform::UUID& id, std::uint64_t revision,
                                              const std::optional<LocalQuestionDeadline>& deadline,
                                              const std::stop_token& stop) const {
    if (epoch_ != revision || activeID_ != id || stop.stop_requested()) throw Platform::CancellationError();
    if (deadline && deadline->isExpired()) throw LocalQuestionDeadlineExceeded();
}

std::string LocalQuestionCoordinator::classify(const std::exception_ptr& error, const Platform::UUID& id) const {
    try {
        std::rethrow_exception(error);
    } catch (const LocalQuestionDeadlineExceeded&) {
        return "deadline";
    } catch (const Platform::CancellationError&) {
        return timedOutID_ == id ? "deadline" : "cancelled";
    } catch (const UnderstandingEngine::UnderstandingBudgetError&) {
        return "budget_or_admission";
    } catch (const LocalMemoryRetrievalError&) {
        return "sources_unavailable";
    } catch (const std::exception& other) {
        if (UnderstandingEngine::isModelSpendAdmissionRefusal(other)) return "budget_or_admission";
        return "request_failed";
    } catch (...) {
        return "request_failed";
    }
}

void LocalQuestionCoordinator::endRun(const Platform::UUID& id) {
    if (activeID_ != id) return;
    activeID_.reset();
    activeConversationID_.reset();
    activeStop_.reset();
    deadlineTimer_.reset();
    isAsking_ = false;
    isDrainingAfterDeadline_ = false;
    notifyChanged();
}

} // namespace TarvoVuvoApp
