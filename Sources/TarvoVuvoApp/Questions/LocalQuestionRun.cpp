#include <future>

#include "Platform/Spawn.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionEvidence.hpp"
#include "TarvoVuvoApp/Questions/QuestionAuditSink.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswer.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/UnderstandingCost.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::LocalMemoryAnswer;
using UnderstandingEngine::LocalMemoryQuestionPacket;
using UnderstandingEngine::LocalMemoryQuestionSource;
using Stop = LocalQuestionCoordinator::Stop;

// The run of one admitted question: at most two levels, each with at most one model call.
class LocalQuestionCoordinator::Run {
public:
    struct Level {
        LocalQuestionSearchLevel level;
        LocalMemoryQuestionPacket packet;
        std::optional<LocalMemoryAnswer> answer;
        bool requested = false;
    };

    Run(std::shared_ptr<LocalQuestionCoordinator> owner, std::shared_ptr<RunInput> input, std::stop_token stop,
        std::shared_ptr<QuestionAuditSink> sink, std::shared_ptr<LocalQuestionRequestBudget> budget)
        : owner_(std::move(owner)), in_(std::move(input)), stop_(std::move(stop)), sink_(std::move(sink)),
          budget_(std::move(budget)) {
        conversational_ = in_->conversationID || in_->retrievalQuestion || !in_->conversationContext.isEmpty();
        searchText_ = Platform::Text::trimmed((in_->evidenceScope || !in_->retrievalQuestion) ? in_->question
                                                                                             : *in_->retrievalQuestion);
    }

    Platform::Task<void> body();
    void complete(std::optional<Stop> stop, std::optional<std::string> errorCode, std::size_t shownIndex);

private:
    void requireCurrent() const { owner_->requireCurrent(in_->id, in_->revision, in_->deadline, stop_); }
    Platform::Task<void> revalidateChecked(std::size_t index);
    Platform::Task<std::size_t> prepare(LocalQuestionSearchLevel level);
    Platform::Task<void> send(std::size_t index);
    Platform::Task<void> expandAfterInsufficient();
    Platform::Task<void> keepCompact(Stop stop);
    double remainingUSD() const;
    LocalQuestionSourceLink link(const LocalMemoryQuestionSource& source) const;

    std::shared_ptr<LocalQuestionCoordinator> owner_;
    std::shared_ptr<RunInput> in_;
    std::stop_token stop_;
    std::shared_ptr<QuestionAuditSink> sink_;
    std::shared_ptr<LocalQuestionRequestBudget> budget_;
    std::vector<Level> levels_;
    std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> client_;
    bool conversational_ = false;
    std::string searchText_;
};

Platform::Task<void> LocalQuestionCoordinator::perform(std::shared_ptr<RunInput> input, std::stop_token stop) {
    auto self = shared_from_this();
    auto sink = std::make_shared<QuestionAuditSink>(auditURL_, input->id, input->date);
    std::shared_ptr<LocalQuestionRequestBudget> budget;
    try {
        budget = LocalQuestionRequestBudget::make(policy_.questionCapUSD, input->deadline, sink->budgetAudit(sink));
    } catch (const LocalQuestionBudgetError&) {
        error_ = invalidPolicy;
        endRun(input->id);
        co_return;
    }
    Run run(self, input, stop, sink, budget);
    std::exception_ptr failure;
    try {
        co_await run.body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) run.complete(std::nullopt, classify(failure, input->id), 0);
    endRun(input->id);
}

Platform::Task<void> LocalQuestionCoordinator::Run::revalidateChecked(std::size_t index) {
    requireCurrent();
    auto packet = levels_[index].packet;
    co_await owner_->services_.revalidate(packet);
    requireCurrent();
}

Platform::Task<std::size_t> LocalQuestionCoordinator::Run::prepare(LocalQuestionSearchLevel level) {
    requireCurrent();
    const auto& policy = owner_->policy_;
    const auto limits = level == LocalQuestionSearchLevel::expanded ? policy.expanded : policy.compact;
    auto packet = co_await owner_->services_.packetProvider(searchText_, in_->date, level, limits, in_->evidenceScope);
    requireCurrent();
    if (in_->evidenceScope && !in_->evidenceScope->accepts(packet))
        throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleSource);
    const auto mismatch = [] { return QuestionFailure(QuestionFailure::Kind::packetMismatch); };
    if (packet.question != searchText_ || packet.asOf != in_->date) throw mismatch();
    for (const auto& earlier : levels_) {
        if (earlier.packet.intervalStart != packet.intervalStart || earlier.packet.intervalEnd != packet.intervalEnd)
            throw mismatch();
        if (earlier.level == level) throw mismatch();
    }
    if (levels_.size() >= 2) throw mismatch();
    levels_.push_back({level, std::move(packet), std::nullopt, false});
    co_return levels_.size() - 1;
}

double LocalQuestionCoordinator::Run::remainingUSD() const {
    double reserved = 0;
    for (const auto& attempt : sink_->latest()) reserved += attempt.reservedCostUSD;
    return owner_->policy_.questionCapUSD - std::max(reserved, budget_->consumedUSD());
}

Platform::Task<void> LocalQuestionCoordinator::Run::send(std::size_t index) {
    const auto level = levels_[index].level;
    const auto packet = levels_[index].packet;
    requireCurrent();
    const double usd = remainingUSD();
    if (usd <= 0) throw UnderstandingEngine::UnderstandingBudgetError::exceeded(0, 0);
    if (!client_) client_ = co_await owner_->services_.makeClient(budget_);
    requireCurrent();
    budget_->setCurrentLevel(level);
    levels_[index].requested = true;

    const auto audited = std::make_shared<QuestionAuditedClient>(client_, sink_);
    const bool allowUserConversation = in_->conversationID.has_value() && !in_->evidenceScope;
    const auto question = conversational_ ? std::optional<std::string>(in_->question) : std::nullopt;
    const auto language = conversational_ ? std::optional(in_->conversationLanguage) : std::nullopt;
    // The call revalidation runs on the main queue while the worker thread waits for it.
    std::weak_ptr<LocalQuestionCoordinator> weak = owner_;
    Platform::MainQueue* queue = &owner_->queue_;
    const auto input = in_;
    const auto stop = stop_;
    std::function<void()> revalidate = [weak, queue, packet, input, stop] {
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        Platform::spawn(*queue, [weak, packet, input, stop, promise](std::stop_token) -> Platform::Task<void> {
            try {
                const auto self = weak.lock();
                if (!self) throw Platform::CancellationError();
                self->requireCurrent(input->id, input->revision, input->deadline, stop);
                co_await self->services_.revalidate(packet);
                self->requireCurrent(input->id, input->revision, input->deadline, stop);
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        future.get();
    };
    const auto sink = sink_;
    UnderstandingEngine::HourlyMemoryAuditCallback recorder = [sink, level](const auto& attempts) {
        sink->record(level, attempts);
    };
    const auto context = in_->conversationContext;
    auto call = [packet, audited, context, question, allowUserConversation, language, usd, revalidate, recorder] {
        return UnderstandingEngine::LocalMemoryAnswerService::answer(packet, *audited, context, question, allowUserConversation,
                                                                     language, usd, revalidate, recorder);
    };
    auto answer = co_await owner_->background_.run(call);
    if (sink_->unavailable()) throw QuestionFailure(QuestionFailure::Kind::auditUnavailable);
    levels_[index].answer = std::move(answer);
}

Platform::Task<void> LocalQuestionCoordinator::Run::body() {
    requireCurrent();
    co_await prepare(LocalQuestionSearchLevel::compact);
    const bool compactEmpty = levels_[0].packet.sources.empty();
    if (in_->conversationID && compactEmpty && !in_->evidenceScope) {
        co_await send(0);
        complete(levels_[0].answer->isSufficient() ? Stop::answered : Stop::partial, std::nullopt, 0);
        co_return;
    }
    if (compactEmpty) {
        co_await revalidateChecked(0);
        if (conversational_ || !LocalQuestionEvidence::expansionMotive(levels_[0].packet)) {
            complete(Stop::noSources, std::nullopt, 0);
            co_return;
        }
        co_await prepare(LocalQuestionSearchLevel::expanded);
        if (!levels_[1].packet.sources.empty()) {
            co_await send(1);
            complete(levels_[1].answer->isSufficient() ? Stop::answered : Stop::partial, std::nullopt, 1);
        } else {
            co_await revalidateChecked(1);
            complete(Stop::noSources, std::nullopt, 1);
        }
        co_return;
    }
    co_await send(0);
    const auto& compact = *levels_[0].answer;
    if (compact.isSufficient()) complete(Stop::answered, std::nullopt, 0);
    else if (!compact.estimatedCostUSD()) complete(Stop::unknownUsage, std::nullopt, 0);
    else if (!conversational_ && LocalQuestionEvidence::expansionMotive(levels_[0].packet)) co_await expandAfterInsufficient();
    else complete(Stop::partial, std::nullopt, 0);
}

Platform::Task<void> LocalQuestionCoordinator::Run::expandAfterInsufficient() {
    std::optional<Stop> stop;
    std::exception_ptr failure;
    try {
        co_await prepare(LocalQuestionSearchLevel::expanded);
        if (!LocalQuestionEvidence::hasNewEvidence(levels_[1].packet, levels_[0].packet)) {
            stop = Stop::noNewEvidence;
        } else if (remainingUSD() <= 0) {
            stop = Stop::budget;
        } else {
            co_await send(1);
            const auto& expanded = *levels_[1].answer;
            if (expanded.answered || !levels_[0].answer->answered) {
                complete(expanded.isSufficient() ? Stop::answered : Stop::partial, std::nullopt, 1);
                co_return;
            }
            stop = Stop::partial;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto code = owner_->classify(failure, in_->id);
        if (code == "cancelled") std::rethrow_exception(failure);
        if (code == "deadline") {
            complete(Stop::deadline, std::nullopt, 0);
            co_return;
        }
        stop = code == "budget_or_admission" ? Stop::budget : Stop::expandedFailed;
    }
    co_await keepCompact(*stop);
}

Platform::Task<void> LocalQuestionCoordinator::Run::keepCompact(Stop stop) {
    std::exception_ptr failure;
    try {
        co_await revalidateChecked(0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        complete(stop, std::nullopt, 0);
        co_return;
    }
    const auto code = owner_->classify(failure, in_->id);
    if (code == "cancelled") std::rethrow_exception(failure);
    if (code == "deadline") complete(Stop::deadline, std::nullopt, 0);
    else complete(stop, "sources_unavailable", 0);
}

LocalQuestionSourceLink LocalQuestionCoordinator::Run::link(const LocalMemoryQuestionSource& source) const {
    LocalQuestionSourceLink result;
    result.alias = source.alias;
    result.kind = source.kind;
    result.nature = source.nature;
    if (source.meeting) result.title = source.meeting->title;
    else if (!source.visits.empty() && source.visits.front().entry.title) result.title = *source.visits.front().entry.title;
    else if (!source.visits.empty() && source.visits.front().entry.app) result.title = *source.visits.front().entry.app;
    else result.title = "Source";
    for (const auto& citation : source.citations)
        result.targets.push_back(
            {citation.eventID, citation.snapshotRecordID, citation.snapshotKey, citation.bodyVersion, citation.blockIndex});
    result.meeting = source.meeting;
    return result;
}

void LocalQuestionCoordinator::Run::complete(std::optional<Stop> stop, std::optional<std::string> errorCode,
                                             std::size_t shownIndex) {
    auto& owner = *owner_;
    if (sink_->unavailable()) owner.auditUnavailable_ = true;
    const bool timedOut = owner.timedOutID_ == in_->id;
    const bool late = timedOut || in_->deadline.isExpired();
    if (owner.epoch_ != in_->revision || owner.activeID_ != in_->id) return;
    if (stop_.stop_requested() && !timedOut) return;

    std::optional<std::string> stopText = stop ? std::optional<std::string>(toString(*stop)) : std::nullopt;
    if (errorCode) {
        if (*errorCode == "cancelled") return;
        if (late || stop == Stop::deadline || *errorCode == "deadline") stopText = "deadline";
    } else if (late || stop == Stop::deadline) {
        stopText = "deadline";
        errorCode = "deadline";
    }
    const bool answerPath = !errorCode;
    const Level* shownLevel = shownIndex < levels_.size() ? &levels_[shownIndex] : nullptr;
    const LocalMemoryAnswer* shown = answerPath && shownLevel && shownLevel->answer ? &*shownLevel->answer : nullptr;
    const LocalMemoryQuestionPacket* packet =
        answerPath ? (shownLevel ? &shownLevel->packet : nullptr) : (levels_.empty() ? nullptr : &levels_[0].packet);

    LocalQuestionRecord record;
    record.id = in_->id;
    record.askedAt = in_->date;
    record.question = in_->question;
    record.conversationID = in_->conversationID;
    record.retrievalQuestion = in_->retrievalQuestion;
    if (packet) {
        record.timeZoneIdentifier = packet->timeZoneIdentifier;
        record.coverage = packet->coverage;
    }
    if (answerPath) {
        record.answered = shown ? shown->answered : false;
        record.missing = shown ? shown->missing : std::optional<std::string>(noAnswerMissing);
    }
    if (shown) {
        std::vector<const LocalMemoryQuestionSource*> candidates;
        if (shown->missing) {
            for (const auto& source : packet->sources) candidates.push_back(&source);
        }
        for (const auto& statement : shown->statements) {
            LocalQuestionRecord::Statement kept{statement.text, {}};
            for (const auto& source : statement.sources) {
                kept.aliases.push_back(source.alias);
                if (!shown->missing) candidates.push_back(&source);
            }
            record.statements.push_back(std::move(kept));
        }
        std::set<std::string> aliases;
        for (const auto* source : candidates) {
            if (aliases.insert(source->alias).second) record.sources.push_back(link(*source));
        }
        record.sufficiency = shown->sufficiency;
    }
    record.errorCode = errorCode;
    record.attempts = sink_->latest();
    record.stopReason = stopText ? stopText : errorCode;
    const bool consulted = budget_->consulted();
    const auto authorized = budget_->authorizedLevels();
    std::vector<LocalQuestionLevelSummary> summaries;
    for (const auto& level : levels_) {
        const auto number = static_cast<std::int64_t>(level.level);
        const bool sent = consulted ? authorized.contains(number)
                                    : std::any_of(record.attempts.begin(), record.attempts.end(),
                                                  [&](const auto& attempt) { return attempt.number == number; });
        summaries.push_back({number, static_cast<std::int64_t>(level.packet.sources.size()), level.requested, sent,
                             level.packet.coverage});
    }
    record.levels = std::move(summaries);
    if (answerPath && shownLevel) record.shownLevel = static_cast<std::int64_t>(shownLevel->level);
    record.admissions = budget_->records();
    record.gateConsulted = consulted;

    owner.questions_.insert(owner.questions_.begin(), std::move(record));
    try {
        owner.saveHistory();
    } catch (const std::exception&) {
        owner.error_ = saveFailure;
    }
    if (sink_->unavailable()) {
        owner.auditUnavailable_ = true;
        owner.error_ = auditFailure;
    }
    if (timedOut)
        owner.notice_ = "Search stopped after " + std::to_string(static_cast<std::int64_t>(owner.policy_.deadlineSeconds)) + " s.";
    owner.notifyChanged();
}

} // namespace TarvoVuvoApp
