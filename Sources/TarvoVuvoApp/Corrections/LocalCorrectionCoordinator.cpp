#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Text.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace TarvoVuvoApp {

using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryCorrection;
using UnderstandingEngine::LocalMemoryRetrievalError;

namespace {

// Refused before the write because the cap of active corrections is met.
class CorrectionLimitError final : public Platform::Error {
public:
    CorrectionLimitError() : Platform::Error(LocalCorrectionCoordinator::tooManyCorrections) {}
};

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

[[noreturn]] void stale() { throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleSource); }

template <typename T>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b) {
    return a == b; // both absent are equal; one absent differs
}

void check(const Citation& citation, const UnderstandingEngine::LocalVazozerDetail& detail) {
    const auto& entry = detail.entry;
    if (entry.id != citation.eventID) stale();
    if (!sameOptional(entry.snapshotRecordID, citation.snapshotRecordID)) stale();
    if (!sameOptional(entry.snapshotKey, citation.snapshotKey)) stale();
    if (!sameOptional(entry.bodyVersion, citation.bodyVersion)) stale();
    if (!citation.blockIndex) {
        if (citation.quote) stale();
        return;
    }
    if (!detail.content || !citation.quote) stale();
    const auto index = *citation.blockIndex;
    const auto& blocks = detail.content->blocks;
    if (index < 0 || index >= static_cast<std::int64_t>(blocks.size())) stale();
    const auto& block = blocks[static_cast<std::size_t>(index)];
    const auto& quote = *citation.quote;
    if (quote.empty()) {
        // An empty input field is cited by an empty quote; any other empty quote says nothing.
        if (block.text.empty() && block.kind == VazozerCore::TextKind::editing) return;
        stale();
    }
    if (block.text.find(quote) == std::string::npos) stale();
}

class ActivitySources final : public LocalCorrectionSources {
public:
    explicit ActivitySources(std::shared_ptr<LocalActivityCoordinator> activity) : activity_(std::move(activity)) {}
    Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> referenceDetail(Platform::UUID id,
                                                                                           std::stop_token stop) override {
        return activity_->referenceDetail(id, std::move(stop));
    }
    std::optional<Platform::UUID> indexGenerationID() const override {
        const auto& commit = activity_->lastIndexCommit();
        if (!commit) return std::nullopt;
        return commit->generationID;
    }

private:
    std::shared_ptr<LocalActivityCoordinator> activity_;
};

} // namespace

LocalCorrectionSources::~LocalCorrectionSources() = default;

std::shared_ptr<LocalCorrectionCoordinator> LocalCorrectionCoordinator::make(
    Platform::MainQueue& queue, const Platform::Clock& clock, std::shared_ptr<LocalCorrectionStoring> store, Pause pause,
    RefreshHourly refreshHourly, Validate validate, InvalidateAnswers invalidateAnswers, FinishChange finishChange) {
    return std::make_shared<LocalCorrectionCoordinator>(queue, clock, std::move(store), std::move(pause),
                                                        std::move(refreshHourly), std::move(validate),
                                                        std::move(invalidateAnswers), std::move(finishChange));
}

LocalCorrectionCoordinator::LocalCorrectionCoordinator(Platform::MainQueue& queue, const Platform::Clock& clock,
                                                       std::shared_ptr<LocalCorrectionStoring> store, Pause pause,
                                                       RefreshHourly refreshHourly, Validate validate,
                                                       InvalidateAnswers invalidateAnswers, FinishChange finishChange)
    : queue_(queue),
      clock_(clock),
      drained_(std::make_shared<MainQueueLatch>(queue)),
      store_(std::move(store)),
      pause_(std::move(pause)),
      finishChange_(std::move(finishChange)),
      refreshHourly_(std::move(refreshHourly)),
      validate_(std::move(validate)),
      invalidateAnswers_(std::move(invalidateAnswers)) {}

LocalCorrectionCoordinator::~LocalCorrectionCoordinator() = default;

void LocalCorrectionCoordinator::setAdmissionClosed(bool closed) {
    if (isAdmissionClosed_ == closed) return;
    isAdmissionClosed_ = closed;
    notifyChanged();
}

Platform::Task<void> LocalCorrectionCoordinator::refresh(std::int64_t offset, std::stop_token stop) {
    if (!store_ || offset < 0) co_return;
    auto self = shared_from_this();
    auto store = store_;
    const auto ticket = ++loadRevision_;
    const auto revision = revision_;
    std::vector<LocalMemoryCorrection> page;
    bool failed = false;
    try {
        page = co_await store->humanCorrections(pageSize + 1, offset);
    } catch (...) {
        failed = true;
    }
    if (ticket != loadRevision_ || revision != revision_ || stop.stop_requested()) co_return;
    if (failed) {
        error_ = loadFailure;
    } else {
        hasOlder_ = static_cast<std::int64_t>(page.size()) > pageSize;
        if (hasOlder_) page.resize(static_cast<std::size_t>(pageSize));
        records_ = std::move(page);
        offset_ = offset;
    }
    notifyChanged();
}

Platform::Task<void> LocalCorrectionCoordinator::vuvoPage(std::stop_token stop) {
    if (!hasOlder_) co_return;
    co_await refresh(offset_ + pageSize, std::move(stop));
}

Platform::Task<bool> LocalCorrectionCoordinator::save(LocalCorrectionDraft draft, std::string text, std::stop_token stop) {
    if (isBlank(text) || text.size() > maximumTextBytes) {
        error_ = invalidText;
        notifyChanged();
        co_return false;
    }
    auto self = shared_from_this();
    const auto revision = revision_;
    Operation operation = [this, revision, draft = std::move(draft), text = std::move(text)](
                              LocalCorrectionStoring& store, LocalCorrectionStoring::Revision expected,
                              std::stop_token stop) -> Platform::Task<void> {
        co_await validate_(draft.targets, stop);
        if (revision != revision_ || stop.stop_requested()) throw Platform::CancellationError();
        if (draft.replacingID) {
            co_await store.replaceHumanCorrection(*draft.replacingID, text, clock_.now(), expected);
            co_return;
        }
        // A new correction may not take the active count past what a question can carry.
        const auto beyond = co_await store.humanCorrections(1, maximumActiveCorrections - 1);
        if (revision != revision_ || stop.stop_requested()) throw Platform::CancellationError();
        if (!beyond.empty()) throw CorrectionLimitError();
        co_await store.recordHumanCorrection(text, draft.targets, clock_.now(), expected);
    };
    co_return co_await change(std::move(operation), std::move(stop));
}

Platform::Task<bool> LocalCorrectionCoordinator::remove(Platform::UUID id, std::stop_token stop) {
    auto self = shared_from_this();
    Operation operation = [id](LocalCorrectionStoring& store, LocalCorrectionStoring::Revision expected,
                               std::stop_token) -> Platform::Task<void> {
        co_await store.deleteHumanCorrection(id, expected);
    };
    co_return co_await change(std::move(operation), std::move(stop));
}

Platform::Task<bool> LocalCorrectionCoordinator::change(Operation operation, std::stop_token stop) {
    if (isSaving_ || isAdmissionClosed_ || !store_) co_return false;
    auto self = shared_from_this();
    auto store = store_;
    isSaving_ = true;
    error_.reset();
    ++inFlightChanges_;
    const auto revision = revision_;
    notifyChanged();

    const auto overtaken = [&] { return revision != revision_ || stop.stop_requested(); };
    bool result = false;
    std::optional<std::string> failure;
    try {
        invalidateAnswers_();
        co_await pause_();
        if (!overtaken()) {
            bool wrote = false;
            try {
                const auto expected = co_await store->humanCorrectionRevision();
                if (!overtaken()) {
                    co_await operation(*store, expected, stop);
                    wrote = true;
                }
            } catch (const CorrectionLimitError& limit) {
                if (!overtaken()) failure = limit.message();
            } catch (...) {
                if (!overtaken()) failure = saveFailure;
            }
            if (wrote && !overtaken()) {
                co_await refreshHourly_();
                if (!overtaken()) {
                    co_await refresh(0, stop);
                    result = true;
                }
            }
        }
    } catch (...) {
        // A failing pause or hourly refresh ends the change like an overtaken one.
        result = false;
    }

    finishChange_();
    isSaving_ = false;
    if (failure) error_ = std::move(failure);
    finishChanges();
    notifyChanged();
    co_return result;
}

void LocalCorrectionCoordinator::finishChanges() {
    if (--inFlightChanges_ > 0) return;
    inFlightChanges_ = 0;
    auto drained = std::exchange(drained_, std::make_shared<MainQueueLatch>(queue_));
    drained->open();
}

void LocalCorrectionCoordinator::invalidate() {
    ++revision_;
    ++loadRevision_;
    records_.clear();
    offset_ = 0;
    hasOlder_ = false;
    error_.reset();
    notifyChanged();
}

Platform::Task<void> LocalCorrectionCoordinator::closeAdmission() {
    auto self = shared_from_this();
    isAdmissionClosed_ = true;
    invalidate();
    while (inFlightChanges_ > 0) {
        auto drained = drained_;
        co_await drained->wait();
    }
}

void LocalCorrectionCoordinator::legacyImportFinished(const std::exception_ptr& error) {
    bool leftOut = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const LegacyCorrectionImportError& importError) {
            leftOut = importError.kind() == LegacyCorrectionImportError::Case::unimportable;
        } catch (...) {
        }
    }
    if (leftOut) {
        // Nothing will be retried: the note is left out for good.
        notice_ = Platform::describeError(error);
    } else if (error) {
        notice_ = std::string(importFailurePrefix) + Platform::describeError(error) + importFailureSuffix;
    } else {
        notice_.reset();
    }
    notifyChanged();
}

LocalCorrectionCoordinator::Validate LocalCorrectionCoordinator::sourceValidator(std::shared_ptr<LocalCorrectionSources> sources) {
    return [sources](Citations citations, std::stop_token stop) -> Platform::Task<void> {
        Platform::throwIfCancelled(stop);
        const auto generation = sources->indexGenerationID();
        // By event, in order of first appearance; within an event, in the given order.
        std::vector<std::pair<Platform::UUID, std::vector<const Citation*>>> events;
        for (const auto& citation : citations) {
            auto found = std::find_if(events.begin(), events.end(),
                                      [&](const auto& event) { return event.first == citation.eventID; });
            if (found == events.end()) {
                events.emplace_back(citation.eventID, std::vector<const Citation*>{});
                found = std::prev(events.end());
            }
            found->second.push_back(&citation);
        }
        for (const auto& [eventID, cited] : events) {
            Platform::throwIfCancelled(stop);
            const auto detail = co_await sources->referenceDetail(eventID, stop);
            if (sources->indexGenerationID() != generation) stale();
            if (!detail) stale();
            for (const auto* citation : cited) {
                Platform::throwIfCancelled(stop);
                check(*citation, *detail);
            }
        }
        Platform::throwIfCancelled(stop);
        if (sources->indexGenerationID() != generation) stale();
    };
}

LocalCorrectionCoordinator::Validate LocalCorrectionCoordinator::sourceValidator(std::shared_ptr<LocalActivityCoordinator> activity) {
    return sourceValidator(std::make_shared<ActivitySources>(std::move(activity)));
}

} // namespace TarvoVuvoApp
