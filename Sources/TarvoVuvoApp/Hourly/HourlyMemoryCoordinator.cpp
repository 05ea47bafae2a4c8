// Construction of the hourly chronicles coordinator, its preference, the page refresh, the runner's
// snapshots and the user texts of errors and audit codes.

#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/OpenAIKeyLoader.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace TarvoVuvoApp {

namespace fs = std::filesystem;
using UnderstandingEngine::HourlyMemoryProvidedInput;
using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::HourlyMemoryRunner;
using UnderstandingEngine::HourlyMemoryRunnerAudit;
using UnderstandingEngine::HourlyMemoryRunnerSnapshot;
using UnderstandingEngine::HourlyMemoryStore;
using AuditState = HourlyMemoryRunnerAudit::State;

namespace {

const Platform::Date distantPast = Platform::Date::fromSecondsSinceReferenceDate(-63'114'076'800);
const Platform::Date distantFuture = Platform::Date::fromSecondsSinceReferenceDate(63'113'904'000);

constexpr const char* unavailableMessage =
    "The hourly memory is unavailable. No unverified result is presented; consult the local sources.";
constexpr const char* generalFailure = "An hourly processing failed. No automatic retry for this entry.";
constexpr const char* lateNotice = "This chronicle exceeded the six-minute target after the end of the hour.";

// Tested in this order before the model map.
const std::vector<std::pair<std::string, std::string>>& costMessages() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"hourly_processing_cost_cap",
         "The per-hour processing cost cap was reached after a model request. No further request was sent."},
        {"hourly_repair_cost_cap", "The initial model request was sent, but its citation repair exceeds the per-hour "
                                   "repair cost cap. No repair request was sent."},
        {"hourly_cost_cap", "This hour exceeds the per-hour processing cost cap. No model request was sent."},
        {"budget_or_admission", "A per-hour cost cap or budget admission control blocked the hourly processing. Check "
                                "the per-hour cap and budget before requesting a new attempt."},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& modelMessages() {
    static const std::unordered_map<std::string, std::string> table{
        {"service_budget_exceeded", "The Tarvo service spending limit blocked this hour. Its sources are saved; review "
                                    "the account budget before retrying."},
        {"model_access_required", "Connect your Tarvo account or check model access before retrying this hour."},
        {"model_request_too_large", "This complete hour exceeds the service request size limit. Its sources are "
                                    "saved; no request was sent."},
        {"model_rate_limited", "The model service rate limit blocked this hour. No automatic retry."},
        {"model_timed_out", "The model request timed out. Its cost may be unknown; check the attempt before retrying."},
        {"model_response_incomplete",
         "The model response was incomplete. No chronicle was accepted; the sources are saved."},
        {"model_request_failed", "The model request failed. The sources are saved; check the attempt before retrying."},
    };
    return table;
}

bool isAuditFailureMessage(const std::string& text) {
    if (text == generalFailure) return true;
    for (const auto& [code, message] : costMessages())
        if (message == text) return true;
    for (const auto& [code, message] : modelMessages())
        if (message == text) return true;
    return false;
}

std::string auditIdentity(const HourlyMemoryRunnerAudit& audit) {
    return audit.id.uuidString() + ":" + std::string(UnderstandingEngine::toString(audit.state));
}

// The runner's providers must finish on its queue; ours run on the main queue.
Platform::Task<HourlyMemoryProvidedInput>
provideOnMain(Platform::MainQueue& main, Platform::MainQueue& runner,
              std::function<Platform::Task<HourlyMemoryProvidedInput>(Platform::Date)> provider, Platform::Date hour) {
    co_await main.resume();
    std::optional<HourlyMemoryProvidedInput> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await provider(hour));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await runner.resume();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

// The index's hours and the store's active hours before `before`, each once, newest first.
Platform::Task<std::vector<Platform::Date>>
backlog(Platform::MainQueue& main, Platform::Background& runnerBackground, std::shared_ptr<HourlyMemoryStore> store,
        std::function<Platform::Task<std::vector<Platform::Date>>(Platform::Date, std::int64_t)> hourProvider,
        Platform::Date before, std::int64_t limit) {
    co_await main.resume();
    std::vector<Platform::Date> provided;
    std::exception_ptr failure;
    try {
        if (hourProvider) provided = co_await hourProvider(before, limit);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await runnerBackground.queue().resume();
    if (failure) std::rethrow_exception(failure);
    auto read = [store, before, limit] { return store->hours(distantPast, before, false, limit, 0); };
    const std::vector<HourlyMemoryRecord> stored = co_await runnerBackground.run(read);
    std::vector<Platform::Date> storedHours;
    storedHours.reserve(stored.size());
    for (const auto& record : stored) storedHours.push_back(record.hourStart);
    co_return HourlyMemoryCoordinator::mergeBacklog(provided, storedHours, limit);
}

} // namespace

std::vector<Platform::Date> HourlyMemoryCoordinator::mergeBacklog(const std::vector<Platform::Date>& provided,
                                                                 const std::vector<Platform::Date>& stored,
                                                                 std::int64_t limit) {
    std::set<double, std::greater<>> hours;
    for (const auto& date : provided) hours.insert(date.secondsSince1970);
    for (const auto& date : stored) hours.insert(date.secondsSince1970);
    std::vector<Platform::Date> merged;
    for (const double hour : hours) {
        if (static_cast<std::int64_t>(merged.size()) >= limit) break;
        merged.push_back(Platform::Date::fromSecondsSince1970(hour));
    }
    return merged;
}

// ---- Preference ---------------------------------------------------------------------------------

HourlyChroniclesPreference HourlyChroniclesPreference::userDefaults(std::shared_ptr<Platform::UserDefaults> defaults) {
    return {[defaults] { return defaults->boolean(key).value_or(true); },
            [defaults](bool on) { defaults->setBoolean(key, on); }};
}

HourlyChroniclesPreference HourlyChroniclesPreference::inMemory(bool initial) {
    struct Box {
        std::mutex mutex;
        bool value;
    };
    auto box = std::make_shared<Box>();
    box->value = initial;
    return {[box] {
                const std::lock_guard lock(box->mutex);
                return box->value;
            },
            [box](bool on) {
                const std::lock_guard lock(box->mutex);
                box->value = on;
            }};
}

// ---- Construction -------------------------------------------------------------------------------

std::shared_ptr<HourlyMemoryCoordinator> HourlyMemoryCoordinator::make(Environment environment, Arguments arguments) {
    auto coordinator = std::make_shared<HourlyMemoryCoordinator>(environment, arguments);
    coordinator->build(std::move(arguments));
    return coordinator;
}

HourlyMemoryCoordinator::HourlyMemoryCoordinator(Environment environment, const Arguments& arguments)
    : queue_(environment.queue),
      background_(environment.background),
      runnerBackground_(environment.runnerBackground),
      directory_(arguments.directory),
      pauseVazozer_(arguments.pauseVazozer),
      clearSources_(arguments.clearSources),
      managedAccessReady_(arguments.managedAccessReady),
      budgetSnapshot_(arguments.budgetSnapshot),
      autoStart_(arguments.autoStart),
      preference_(arguments.preference),
      apiKey_(arguments.apiKey),
      pageBefore_(distantFuture) {}

HourlyMemoryCoordinator::~HourlyMemoryCoordinator() = default;

void HourlyMemoryCoordinator::build(Arguments arguments) {
    try {
        store_ = std::make_shared<HourlyMemoryStore>(directory_ / "store.sqlite", maximumArchiveBytes);
    } catch (...) {
        error_ = message(std::current_exception());
        return;
    }
    reading_ = std::make_shared<UnderstandingEngine::HourlyMemoryStoreReading>(store_);

    Platform::MainQueue& main = queue_;
    Platform::Background& runnerBackground = runnerBackground_;
    Platform::MainQueue& runnerQueue = runnerBackground_.queue();
    std::weak_ptr<HourlyMemoryCoordinator> weak = weak_from_this();

    HourlyMemoryRunner::Collaborators collaborators{
        .background = runnerBackground_,
        .store = store_,
        .auditDirectory = directory_ / "audit",
        .inputProvider = [&main, &runnerQueue, provider = arguments.inputProvider](Platform::Date hour) {
            return provideOnMain(main, runnerQueue, provider, hour);
        },
        .backlogProvider = [&main, &runnerBackground, store = store_, hours = arguments.hourProvider](
                               Platform::Date before,
                               std::int64_t limit) { return backlog(main, runnerBackground, store, hours, before, limit); },
        .makeClient = [managed = static_cast<bool>(managedAccessReady_), key = key_,
                       makeClient = arguments.makeClient]() -> std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> {
            if (managed) return makeClient(std::string());
            const auto held = key->get();
            if (!held) {
                throw UnderstandingEngine::UnderstandingModelError(
                    UnderstandingEngine::UnderstandingModelError::Case::missingAPIKey);
            }
            return makeClient(*held);
        },
        .analyze = std::move(arguments.analyze),
        .clock = std::move(arguments.clock),
    };
    try {
        runner_ = HourlyMemoryRunner::make(std::move(collaborators), arguments.configuration,
                                           [&main, weak](const HourlyMemoryRunnerSnapshot& snapshot) {
                                               main.post([weak, snapshot] {
                                                   if (auto self = weak.lock()) self->receive(snapshot);
                                               });
                                           });
    } catch (...) {
        error_ = message(std::current_exception());
        return;
    }
    scheduleReload();
}

// ---- Small published setters ----------------------------------------------------------------------

void HourlyMemoryCoordinator::setAPIKey(std::string key) {
    apiKey_ = std::move(key);
    changed();
}

void HourlyMemoryCoordinator::setCredentialLoadWarning(std::optional<std::string> warning) {
    credentialLoadWarning_ = std::move(warning);
    changed();
}

void HourlyMemoryCoordinator::setCorrectionWriteCount(std::int64_t count) {
    correctionWriteCount_ = std::max<std::int64_t>(0, count);
    changed();
}

bool HourlyMemoryCoordinator::hasModelAccess() const {
    if (managedAccessReady_) return managedAccessReady_();
    return !UnderstandingEngine::OpenAIKeyLoader::trimmedWhitespaceAndNewlines(apiKey_).empty();
}

bool HourlyMemoryCoordinator::canStart() const {
    return !isClearing_ && correctionWriteCount_ == 0 && isIndexReady_ && runner_ != nullptr;
}

// ---- Tasks and hops -----------------------------------------------------------------------------

HourlyMemoryCoordinator::Running
HourlyMemoryCoordinator::spawnTracked(std::function<Platform::Task<void>(std::stop_token)> body) {
    auto done = std::make_shared<MainQueueLatch>(queue_);
    auto handle = Platform::spawn(queue_, [body = std::move(body), done](std::stop_token stop) -> Platform::Task<void> {
        try {
            co_await body(stop);
        } catch (...) {
            // The tracked operations publish their own failures.
        }
        done->open();
    });
    return Running{std::move(handle), std::move(done)};
}

void HourlyMemoryCoordinator::scheduleReload() {
    if (reloadTask_) reloadTask_->handle.requestStop();
    std::weak_ptr<HourlyMemoryCoordinator> weak = weak_from_this();
    reloadTask_ = spawnTracked([weak](std::stop_token stop) -> Platform::Task<void> {
        if (auto self = weak.lock()) co_await self->refresh(stop);
    });
}

Platform::Task<void> HourlyMemoryCoordinator::awaitReload() {
    if (!reloadTask_) co_return;
    const auto done = reloadTask_->done;
    co_await done->wait();
}

Platform::Task<void> HourlyMemoryCoordinator::onRunner(std::function<void(HourlyMemoryRunner&)> call) {
    const auto runner = runner_;
    co_await runnerBackground_.queue().resume();
    std::exception_ptr failure;
    try {
        call(*runner);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await queue_.resume();
    if (failure) std::rethrow_exception(failure);
}

Platform::Task<void>
HourlyMemoryCoordinator::runnerCommand(std::function<Platform::Task<void>(HourlyMemoryRunner&)> command) {
    const auto runner = runner_;
    std::exception_ptr failure;
    try {
        co_await command(*runner);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await queue_.resume();
    if (failure) std::rethrow_exception(failure);
}

Platform::Task<void> HourlyMemoryCoordinator::readSnapshot() {
    if (!runner_) co_return;
    auto snapshot = std::make_shared<HourlyMemoryRunnerSnapshot>();
    co_await onRunner([snapshot](HourlyMemoryRunner& runner) { *snapshot = runner.snapshot(); });
    receive(*snapshot);
}

// ---- Messages -----------------------------------------------------------------------------------

std::string HourlyMemoryCoordinator::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnderstandingEngine::UnderstandingModelError& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        if (auto text = TarvoGoalModelBudget::message(failure)) return *text;
        if (ObserverResilience::isModelSpendAdmissionRefusal(failure))
            return "The budget or its admission control refused this call. No automatic retry.";
    } catch (...) {
    }
    return unavailableMessage;
}

std::optional<std::string> HourlyMemoryCoordinator::modelFailureMessage(const std::string& code) {
    const auto found = modelMessages().find(code);
    if (found == modelMessages().end()) return std::nullopt;
    return found->second;
}

std::string HourlyMemoryCoordinator::failureMessage(const std::optional<std::string>& code) {
    if (!code) return generalFailure;
    for (const auto& [known, text] : costMessages())
        if (known == *code) return text;
    return modelFailureMessage(*code).value_or(generalFailure);
}

std::string HourlyMemoryCoordinator::noticeMessage(const std::string& code) {
    if (code == "explicit_retry_required")
        return "An earlier attempt failed or its cost remains unknown. A new attempt must be requested explicitly.";
    if (code == "input_changed") return "The sources changed during processing; the earlier result is discarded.";
    if (code == "cancelled") return "Processing interrupted; a late answer will not be added.";
    return "The hourly processing ran into an error. The sources remain available locally.";
}

// ---- Refresh ------------------------------------------------------------------------------------

namespace {

struct PageRead {
    std::vector<HourlyMemoryRecord> rows;
    bool pending = false;
    HourlyMemoryCoordinating::Corrections corrections;
    std::map<std::string, HourlyMemoryRunnerAudit> audits;
};

PageRead readPage(HourlyMemoryStore& store, HourlyMemoryRunner* runner, Platform::Date before) {
    using UnderstandingEngine::LocalMemoryRetrievalError;
    PageRead read;
    const auto first = store.humanCorrectionRevision();
    read.rows = store.hours(distantPast, before, false, HourlyMemoryCoordinator::pageSize + 1, 0);
    read.pending = store.hasPendingCorrections();
    const auto shown = std::min<std::size_t>(read.rows.size(), HourlyMemoryCoordinator::pageSize);

    std::vector<Platform::UUID> cited;
    std::set<Platform::UUID> seen;
    const auto collect = [&](const UnderstandingEngine::HourlyMemoryClaim& claim) {
        if (!claim.correctionIDs) return;
        for (const auto& id : *claim.correctionIDs)
            if (seen.insert(id).second) cited.push_back(id);
    };
    for (std::size_t index = 0; index < shown; ++index) {
        const auto& report = read.rows[index].report;
        if (!report) continue;
        for (const auto& claim : report->chronicle) collect(claim);
        for (const auto& update : report->entityUpdates)
            for (const auto& claim : update.claims) collect(claim);
    }
    for (const auto& id : cited) {
        auto correction = store.humanCorrection(id);
        if (!correction) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleCorrection);
        read.corrections.emplace(id, std::move(*correction));
    }
    if (runner) {
        for (std::size_t index = 0; index < shown; ++index) {
            const auto& record = read.rows[index];
            if (record.state == UnderstandingEngine::HourlyMemoryState::current) continue;
            if (auto audit = runner->latestAudit(record.hourStart, record.inputDigest))
                read.audits.emplace(record.versionID, std::move(*audit));
        }
    }
    if (!(store.humanCorrectionRevision() == first))
        throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleCorrection);
    return read;
}

} // namespace

Platform::Task<void> HourlyMemoryCoordinator::refresh(std::stop_token stop) {
    if (isClearing_ || !store_) co_return;
    const auto ticket = ++reloadRevision_;
    const Platform::Date before = pageBefore_;
    auto work = [store = store_, runner = runner_, before] { return readPage(*store, runner.get(), before); };

    std::optional<PageRead> read;
    std::exception_ptr failure;
    try {
        read.emplace(co_await background_.run(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (reloadRevision_ != ticket || isClearing_ || stop.stop_requested()) co_return;

    if (failure) {
        records_.clear();
        audits_.clear();
        humanCorrections_.clear();
        error_ = message(failure);
        changed();
        co_return;
    }

    if (isIndexReady_) {
        hasOlder_ = static_cast<std::int64_t>(read->rows.size()) > pageSize;
        if (hasOlder_) read->rows.resize(pageSize);
        records_ = std::move(read->rows);
        humanCorrections_ = std::move(read->corrections);
        audits_ = std::move(read->audits);

        error_ = pageError(audits_, error_);
    } else {
        records_.clear();
        humanCorrections_.clear();
        audits_.clear();
        hasOlder_ = false;
    }
    correctionPending_ = read->pending;
    changed();
}

std::optional<std::string>
HourlyMemoryCoordinator::pageError(const std::map<std::string, HourlyMemoryRunnerAudit>& audits,
                                   const std::optional<std::string>& current) {
    for (const auto& [code, text] : costMessages()) {
        const bool found = std::any_of(audits.begin(), audits.end(), [&code = code](const auto& entry) {
            return entry.second.state == AuditState::failed && entry.second.errorCode == code;
        });
        if (found) return text;
    }
    const HourlyMemoryRunnerAudit* latest = nullptr;
    for (const auto& [version, audit] : audits) {
        if (audit.state != AuditState::failed) continue;
        if (!latest || latest->startedAt < audit.startedAt) latest = &audit;
    }
    if (latest) return failureMessage(latest->errorCode);
    if (current && isAuditFailureMessage(*current)) return std::nullopt;
    return current;
}

// ---- Snapshots ----------------------------------------------------------------------------------

void HourlyMemoryCoordinator::receive(const HourlyMemoryRunnerSnapshot& snapshot) {
    if (snapshot.revision <= snapshotRevision_) return;
    snapshotRevision_ = snapshot.revision;
    if (isClearing_) return;

    isActive_ = requestedActive_ && snapshot.isActive;
    isWorking_ = snapshot.runningHour.has_value();
    vuvoRunAt_ = isActive_ ? snapshot.vuvoRunAt : std::nullopt;
    if (!isIndexReady_) {
        changed();
        return;
    }
    if (snapshot.noticeCode) notice_ = noticeMessage(*snapshot.noticeCode);

    std::optional<std::string> identity;
    if (snapshot.lastAudit) identity = auditIdentity(*snapshot.lastAudit);
    if (identity == lastAuditIdentity_ && snapshot.runningHour) {
        changed();
        return;
    }
    lastAuditIdentity_ = identity;

    if (const auto& audit = snapshot.lastAudit) {
        if (audit->state == AuditState::failed) error_ = failureMessage(audit->errorCode);
        if (audit->state == AuditState::accepted || audit->state == AuditState::localEmpty ||
            audit->state == AuditState::reused) {
            error_.reset();
            notice_.reset();
        }
        if (audit->finishedAt &&
            audit->finishedAt->secondsSince1970 - (audit->hourStart.secondsSince1970 + 3600) > freshnessTargetSeconds)
            notice_ = lateNotice;
    }
    scheduleReload();

    if (snapshot.lastAudit) {
        if (budgetSnapshot_) {
            try {
                spending_ = budgetSnapshot_();
            } catch (...) {
                error_ = message(std::current_exception());
            }
        } else {
            spending_.reset();
        }
    }
    changed();
}

} // namespace TarvoVuvoApp
