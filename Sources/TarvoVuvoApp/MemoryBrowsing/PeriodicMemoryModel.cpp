#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryReader.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace TarvoVuvoApp {

using namespace UnderstandingEngine;

namespace {

struct LoadResult {
    PeriodicMemorySummary summary;
    PeriodicMemoryModel::Corrections corrections;
};

LocalMemoryRetrievalError staleCorrection() {
    return LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleCorrection);
}

// Steps 5 to 9 of a load, on the Background: revision, records, assembly, each named correction,
// revision again. Throws on any failure, staleCorrection when the corrections moved meanwhile.
LoadResult read(HourlyMemoryReading& store, const PeriodicMemoryPeriod& period, const PeriodicMemoryCalendar& calendar,
                const std::stop_token& stop) {
    const auto before = store.humanCorrectionRevision();
    const auto records = PeriodicMemoryReader::records(period, store, PeriodicMemoryReader::defaultPageSize,
                                                       PeriodicMemoryReader::defaultMaximumPages, stop);
    LoadResult result{PeriodicMemoryAssembler::summary(period, records, calendar), {}};
    const auto ids = result.summary.correctionIDs();
    std::vector<Platform::UUID> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const Platform::UUID& a, const Platform::UUID& b) { return a.uuidString() < b.uuidString(); });
    for (const auto& id : sorted) {
        Platform::throwIfCancelled(stop);
        auto correction = store.humanCorrection(id);
        if (!correction) throw staleCorrection();
        result.corrections.emplace(id, std::move(*correction));
    }
    if (!(store.humanCorrectionRevision() == before)) throw staleCorrection();
    return result;
}

bool isStaleCorrection(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LocalMemoryRetrievalError& error) {
        return error.kind() == LocalMemoryRetrievalError::Case::staleCorrection;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<PeriodicMemoryModel> PeriodicMemoryModel::create(std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                                                                 PeriodicMemoryCalendar calendar,
                                                                 Platform::MainQueue& queue,
                                                                 Platform::Background& background, Clock clock) {
    auto model = std::make_shared<PeriodicMemoryModel>(Passkey{}, std::move(coordinator), std::move(calendar), queue,
                                                       background, std::move(clock));
    std::weak_ptr<PeriodicMemoryModel> weak = model;
    model->subscription_ = model->coordinator_->subscribe([weak] {
        if (auto self = weak.lock()) self->coordinatorChanged();
    });
    model->invalidate();
    return model;
}

PeriodicMemoryModel::PeriodicMemoryModel(Passkey, std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                                         PeriodicMemoryCalendar calendar, Platform::MainQueue& queue,
                                         Platform::Background& background, Clock clock)
    : coordinator_(std::move(coordinator)),
      calendar_(std::move(calendar)),
      queue_(queue),
      background_(background),
      clock_(std::move(clock)),
      seen_(HourlyMemoryWatchedValues::of(*coordinator_)) {
    period_ = calendar_.period(now(), PeriodicMemoryUnit::day);
    availability_ = currentAvailability();
}

PeriodicMemoryModel::~PeriodicMemoryModel() = default;

Platform::Date PeriodicMemoryModel::now() const { return clock_ ? clock_() : queue_.clock().now(); }

PeriodicMemoryModel::Availability PeriodicMemoryModel::currentAvailability() const {
    if (!coordinator_->store()) return Availability::unavailable;
    if (!coordinator_->isIndexReady() || coordinator_->isClearing()) return Availability::preparing;
    return Availability::ready;
}

void PeriodicMemoryModel::coordinatorChanged() {
    auto now = HourlyMemoryWatchedValues::of(*coordinator_);
    const auto before = std::exchange(seen_, now);
    // Each changed value reacts as its own notification would; the load judges the coordinator
    // again when it runs.
    if (now.isIndexReady != before.isIndexReady) {
        invalidate(now.isIndexReady ? std::nullopt : std::optional(Availability::preparing));
    }
    if (now.isClearing != before.isClearing) {
        invalidate(now.isClearing ? std::optional(Availability::preparing) : std::nullopt);
    }
    if (now.records != before.records) invalidate();
    if (now.humanCorrections != before.humanCorrections) invalidate();
    if (now.correctionPending != before.correctionPending) invalidate();
}

void PeriodicMemoryModel::invalidate(std::optional<Availability> availability) {
    ++ticket_;
    loadTask_.requestStop();
    loadTask_ = {};
    summary_.reset();
    humanCorrections_.clear();
    error_.reset();
    if (availability) availability_ = *availability;
    isLoading_ = true;
    notifyChanged();
    std::weak_ptr<PeriodicMemoryModel> weak = weak_from_this();
    const auto ticket = ticket_;
    loadTask_ = Platform::spawn(queue_, [weak, ticket](std::stop_token stop) { return run(weak, ticket, stop); });
}

void PeriodicMemoryModel::navigate(Platform::Date instant, PeriodicMemoryUnit unit) {
    period_ = calendar_.period(instant, unit);
    invalidate();
}

void PeriodicMemoryModel::show(PeriodicMemoryUnit unit) {
    if (unit == period_.unit) return;
    navigate(period_.start, unit);
}

void PeriodicMemoryModel::showPrevious() { navigate(period_.start.addingSeconds(-1), period_.unit); }

void PeriodicMemoryModel::showVuvo() {
    navigate(std::max(period_.end, period_.start.addingSeconds(1)), period_.unit);
}

void PeriodicMemoryModel::showCurrent() { navigate(now(), period_.unit); }

Platform::Task<void> PeriodicMemoryModel::run(std::weak_ptr<PeriodicMemoryModel> weak, std::uint64_t ticket,
                                              std::stop_token stop) {
    auto self = weak.lock();
    if (!self) co_return;
    for (int attempt = 0;; ++attempt) {
        if (co_await self->attempt(ticket, attempt, stop) == Outcome::finished) co_return;
    }
}

Platform::Task<PeriodicMemoryModel::Outcome> PeriodicMemoryModel::attempt(std::uint64_t ticket, int attempt,
                                                                          std::stop_token stop) {
    if (ticket != ticket_ || stop.stop_requested()) co_return Outcome::finished;
    availability_ = currentAvailability();
    if (availability_ != Availability::ready) {
        if (availability_ == Availability::unavailable) {
            error_ = unavailableMessage;
        } else {
            error_.reset();
        }
        isLoading_ = false;
        notifyChanged();
        co_return Outcome::finished;
    }
    auto store = coordinator_->store();
    const auto period = period_;

    std::optional<LoadResult> result;
    std::exception_ptr failure;
    try {
        result = co_await background_.run(
            [store, period, calendar = calendar_, stop] { return read(*store, period, calendar, stop); });
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (ticket != ticket_ || stop.stop_requested()) co_return Outcome::finished;
        if (isStaleCorrection(failure) && attempt + 1 < maximumAttempts) co_return Outcome::retry;
        summary_.reset();
        humanCorrections_.clear();
        isLoading_ = false;
        error_ = isStaleCorrection(failure) ? staleMessage : unavailableMessage;
        notifyChanged();
        co_return Outcome::finished;
    }

    if (beforePublish) co_await beforePublish();
    if (ticket != ticket_ || stop.stop_requested() || !(period_ == period) || !coordinator_->store() ||
        !coordinator_->isIndexReady() || coordinator_->isClearing()) {
        co_return Outcome::finished;
    }
    summary_ = std::move(result->summary);
    humanCorrections_ = std::move(result->corrections);
    error_.reset();
    isLoading_ = false;
    notifyChanged();
    co_return Outcome::finished;
}

std::vector<HourlyMemoryCitation> PeriodicMemoryModel::sourceCitations(const HourlyMemoryClaim& claim) {
    std::vector<HourlyMemoryCitation> kept;
    for (const auto& citation : claim.citations) {
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&citation](const HourlyMemoryCitation& seen) {
            return seen.eventID == citation.eventID && seen.snapshotRecordID == citation.snapshotRecordID &&
                   seen.snapshotKey == citation.snapshotKey && seen.bodyVersion == citation.bodyVersion &&
                   seen.blockIndex == citation.blockIndex;
        });
        if (!repeated) kept.push_back(citation);
    }
    return kept;
}

} // namespace TarvoVuvoApp
