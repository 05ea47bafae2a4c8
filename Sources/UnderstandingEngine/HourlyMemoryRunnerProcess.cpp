// One hour, end to end: read the input, see whether anything is to be done, open a ticket in the
// store, admit and audit the run, produce the report (locally for an empty hour, otherwise through
// the analysis with an audited client), store it once the input is read again unchanged, and write
// the run's outcome.
//
// A run is audited before any model request: the box's first write happens at admission, the
// audited client refuses every request once an attempt could not be written, and a receipt left
// by any admitted run (whatever its outcome, a cancelled one included, since a request may have
// been billed) keeps an automatic pass from running the same input again; only a manual retry
// does. After every wait the run checks that it is still current; once a newer epoch has begun,
// its outcome reaches the journal only.

#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "UnderstandingEngine/HourlyMemoryRunner.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/HourlyRunnerAuditJournal.hpp"

namespace UnderstandingEngine {

namespace {

using RunnerError = HourlyMemoryRunnerError;
using AuditState = HourlyMemoryRunnerAudit::State;

constexpr double hourSeconds = 3600;

Platform::Date dateOf(double seconds) { return Platform::Date::fromSecondsSince1970(seconds); }

bool isStale(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HourlyMemoryRunnerError& runner) {
        return runner.kind() == RunnerError::Case::staleInput;
    } catch (const HourlyMemoryStoreError& store) {
        using Case = HourlyMemoryStoreError::Case;
        return store.kind() == Case::staleInput || store.kind() == Case::staleTicket ||
               store.kind() == Case::deletedSource || store.kind() == Case::indexGenerationMismatch;
    } catch (...) {
        return false;
    }
}

bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The report of an hour with nothing in it, made without a model.
HourlyMemoryReport localEmptyReport(const HourlyMemoryInput& input, const std::string& fingerprint) {
    HourlyMemoryReport report;
    report.schemaVersion = input.correctionContext ? 3 : 1;
    report.intervalStart = input.hourStart;
    report.intervalEnd = input.hourStart.addingSeconds(hourSeconds);
    report.inputDigest = fingerprint;
    report.coverage = HourlyMemoryCoverage(input);
    return report;
}

bool isEmptyHour(const HourlyMemoryInput& input) {
    return input.events.empty() && !input.carryIn &&
           (!input.correctionContext || input.correctionContext->corrections.empty());
}

} // namespace

HourlyMemoryRunner::Analyzer HourlyMemoryRunner::serviceAnalyzer(const Platform::Clock& clock) {
    return [&clock](const HourlyMemoryInput& input, UnderstandingModelClient& client, const AnalysisLimits& limits,
                    const HourlyMemoryAuditCallback& onAuditChange, std::stop_token stop) {
        return HourlyMemoryService::analyze(input, client, limits.maximumCostUSD, limits.allowRepair,
                                            limits.maximumRepairCostUSD, limits.maximumInputBytes,
                                            limits.maximumClientOutputTokens, onAuditChange, clock, std::move(stop));
    };
}

Platform::Task<HourlyMemoryProvidedInput> HourlyMemoryRunner::provideInput(double hour, std::stop_token stop) {
    auto provided = co_await inputProvider_(dateOf(hour));
    Platform::throwIfCancelled(stop);
    auto input = co_await background_.run(
        [store = store_, &provided] { return store->prepareForUpdate(provided.input); });
    Platform::throwIfCancelled(stop);
    co_return HourlyMemoryProvidedInput{.input = std::move(input), .generationID = provided.generationID};
}

void HourlyMemoryRunner::acknowledge(double hour, std::uint64_t revision) {
    if (hourRevision(hour) != revision) return; // a commit reached the hour meanwhile: it stays dirty
    dirty_.erase(hour);
    hourRevisions_.erase(hour);
}

Platform::Task<bool> HourlyMemoryRunner::process(double hour, std::uint64_t revisionAtStart, std::uint64_t epoch,
                                                 std::stop_token stop) {
    const auto provided = co_await provideInput(hour, stop);
    ensureCurrent(epoch, stop);
    if (provided.input.hourStart.secondsSince1970 != hour) throw RunnerError(RunnerError::Case::invalidHour);
    const auto fingerprint = provided.input.prepare(configuration_.maximumArchiveBytes).fingerprint;

    if (!generation_) {
        co_await background_.run([store = store_, id = provided.generationID] { store->replaceIndexGeneration(id); });
        ensureCurrent(epoch, stop);
        generation_ = provided.generationID;
    }
    if (*generation_ != provided.generationID) throw RunnerError(RunnerError::Case::staleInput);

    const auto from = dateOf(hour);
    const auto to = dateOf(hour + hourSeconds);
    const auto active = co_await background_.run(
        [store = store_, from, to] { return store->hours(from, to, false, 1, 0); });
    ensureCurrent(epoch, stop);
    if (!active.empty() && active.front().state == HourlyMemoryState::current &&
        active.front().inputDigest == fingerprint && active.front().indexGenerationID == provided.generationID) {
        acknowledge(hour, revisionAtStart);
        manualRetries_.erase(hour);
        co_return false;
    }

    const auto ticket = co_await background_.run(
        [store = store_, &provided] { return store->beginUpdate(provided.input, provided.generationID); });
    ensureCurrent(epoch, stop);
    const bool automatic = manualRetries_.erase(hour) == 0;

    const auto history = co_await background_.run(
        [store = store_, from, to] { return store->hours(from, to, true, historyVersions, 0); });
    ensureCurrent(epoch, stop);
    std::optional<HourlyMemoryReport> reusable;
    for (const auto& record : history) {
        if (record.inputDigest == fingerprint && record.report) {
            reusable = record.report;
            break;
        }
    }

    if (automatic && reusable) {
        HourlyMemoryReportValidator::validate(*reusable, provided.input, fingerprint);
        co_await finish(*reusable, provided, ticket, fingerprint, revisionAtStart, epoch, stop);
        HourlyMemoryRunnerAudit audit;
        audit.id = Platform::UUID::random();
        audit.hourStart = from;
        audit.inputDigest = fingerprint;
        audit.generationID = provided.generationID;
        audit.startedAt = clock_();
        audit.finishedAt = clock_();
        audit.state = AuditState::reused;
        {
            std::lock_guard lock(journal_->mutex);
            journal_->write(audit);
        }
        lastAudit_ = audit;
        publish();
        acknowledge(hour, revisionAtStart);
        co_return true;
    }

    if (automatic) {
        std::optional<HourlyMemoryRunnerAudit> receipt;
        {
            std::lock_guard lock(journal_->mutex);
            receipt = journal_->latest(from, fingerprint);
        }
        if (receipt) {
            // Already run for this very input, whatever came of it: only an explicit retry runs it again.
            acknowledge(hour, revisionAtStart);
            notice_ = "explicit_retry_required";
            publish();
            co_return false;
        }
    }

    HourlyMemoryRunnerAudit admitted;
    admitted.id = Platform::UUID::random();
    admitted.hourStart = from;
    admitted.inputDigest = fingerprint;
    admitted.generationID = provided.generationID;
    admitted.startedAt = clock_();
    const auto box = std::make_shared<HourlyRunnerAuditBox>(admitted, journal_);
    box->admit();
    lastAudit_ = admitted;
    publish();

    std::exception_ptr failure;
    try {
        HourlyMemoryReport report;
        AuditState outcome = AuditState::localEmpty;
        if (isEmptyHour(provided.input)) {
            report = localEmptyReport(provided.input, fingerprint);
        } else {
            std::shared_ptr<UnderstandingModelClient> client = makeClient_();
            ensureCurrent(epoch, stop);
            const AnalysisLimits limits{.maximumCostUSD = configuration_.maximumCostUSD,
                                        .allowRepair = configuration_.allowRepair,
                                        .maximumRepairCostUSD = configuration_.maximumRepairCostUSD,
                                        .maximumInputBytes = configuration_.maximumInputBytes,
                                        .maximumClientOutputTokens = maximumClientOutputTokens};
            const HourlyMemoryAuditCallback onAuditChange = [box](const std::vector<HourlyMemoryAttemptAudit>& attempts) {
                box->record(attempts);
            };
            const auto run = co_await background_.run([&, client = std::move(client)] {
                HourlyRunnerAuditedClient audited(client, box);
                return analyze_(provided.input, audited, limits, onAuditChange, stop);
            });
            box->check();
            report = run.report;
            outcome = run.attempts.empty() ? AuditState::localEmpty : AuditState::accepted;
        }
        co_await finish(report, provided, ticket, fingerprint, revisionAtStart, epoch, stop);
        box->finish(outcome, clock_(), std::nullopt);
        ensureCurrent(epoch, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return co_await fail(failure, hour, revisionAtStart, epoch, stop, *box);

    acknowledge(hour, revisionAtStart);
    lastAudit_ = box->audit();
    notice_.reset();
    publish();
    co_return true;
}

Platform::Task<bool> HourlyMemoryRunner::fail(std::exception_ptr error, double hour, std::uint64_t revisionAtStart,
                                              std::uint64_t epoch, const std::stop_token& stop, HourlyRunnerAuditBox& box) {
    const bool stale = isStale(error);
    const bool cancelled = stop.stop_requested() || epoch_ != epoch || isCancellationError(error);
    const auto code = hourlyRunnerCode(error, box.hadAttempt());
    try {
        box.finish(stale ? AuditState::invalidated : cancelled ? AuditState::cancelled : AuditState::failed, clock_(), code);
    } catch (...) {
        // The outcome stays as last written; the receipt still stops automatic reruns.
    }
    if (epoch_ == epoch) {
        lastAudit_ = box.audit();
        notice_ = stale ? std::string("input_changed") : cancelled ? std::string("cancelled") : code;
        if (!stale) acknowledge(hour, revisionAtStart);
        publish();
    }
    if (cancelled) throw Platform::CancellationError();
    co_return true;
}

Platform::Task<void> HourlyMemoryRunner::finish(const HourlyMemoryReport& report, const HourlyMemoryProvidedInput& provided,
                                                const HourlyMemoryUpdateTicket& ticket, const std::string& digest,
                                                std::uint64_t hourRevision, std::uint64_t epoch, std::stop_token stop) {
    ensureCurrent(epoch, stop);
    const double hour = provided.input.hourStart.secondsSince1970;
    const auto fresh = co_await provideInput(hour, stop);
    ensureCurrent(epoch, stop);
    const bool sameSource = fresh.input.hourStart == provided.input.hourStart && fresh.generationID == provided.generationID;
    if (!sameSource || fresh.input.prepare(configuration_.maximumArchiveBytes).fingerprint != digest) {
        dirty_.insert(hour);
        if (fresh.generationID == generation_ && fresh.input.hourStart == provided.input.hourStart) {
            // Registers the changed input so the store knows the old one is gone.
            co_await background_.run(
                [store = store_, &fresh] { (void)store->beginUpdate(fresh.input, fresh.generationID); });
        }
        throw RunnerError(RunnerError::Case::staleInput);
    }

    ensureCurrent(epoch, stop);
    co_await background_.run([store = store_, &report, &fresh, &ticket] { (void)store->ingest(report, fresh.input, ticket); });
    ensureCurrent(epoch, stop);
    if (this->hourRevision(hour) == hourRevision) co_return;

    // A commit reached the hour while it ran: the report stands only if the input did not change.
    const auto again = co_await provideInput(hour, stop);
    ensureCurrent(epoch, stop);
    if (again.generationID != provided.generationID) throw RunnerError(RunnerError::Case::staleInput);
    if (again.input.prepare(configuration_.maximumArchiveBytes).fingerprint == digest) co_return;
    dirty_.insert(hour);
    co_await background_.run([store = store_, &again] { (void)store->beginUpdate(again.input, again.generationID); });
    throw RunnerError(RunnerError::Case::staleInput);
}

} // namespace UnderstandingEngine
