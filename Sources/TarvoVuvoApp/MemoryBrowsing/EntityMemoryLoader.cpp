#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Background.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"

namespace TarvoVuvoApp {

using namespace UnderstandingEngine;

std::shared_ptr<EntityMemoryLoader> EntityMemoryLoader::create(Reader reader, IsReady isReady, std::int64_t pageSize,
                                                               Platform::MainQueue& queue,
                                                               Platform::Background& background) {
    return std::make_shared<EntityMemoryLoader>(Passkey{}, std::move(reader), std::move(isReady), pageSize, queue,
                                                background);
}

std::shared_ptr<EntityMemoryLoader> EntityMemoryLoader::create(
    const std::shared_ptr<HourlyMemoryCoordinating>& coordinator, std::int64_t pageSize, Platform::MainQueue& queue,
    Platform::Background& background) {
    std::weak_ptr<HourlyMemoryCoordinating> weakCoordinator = coordinator;
    auto loader = create(
        [weakCoordinator]() -> std::shared_ptr<Reading> {
            const auto held = weakCoordinator.lock();
            return held ? held->store() : nullptr;
        },
        [weakCoordinator] {
            const auto held = weakCoordinator.lock();
            return held && held->isIndexReady() && !held->isClearing() && held->store() != nullptr;
        },
        pageSize, queue, background);
    loader->seen_ = HourlyMemoryWatchedValues::of(*coordinator);
    std::weak_ptr<EntityMemoryLoader> weak = loader;
    loader->subscription_ = coordinator->subscribe([weak, weakCoordinator] {
        const auto self = weak.lock();
        const auto held = weakCoordinator.lock();
        if (self && held) self->coordinatorChanged(*held);
    });
    return loader;
}

EntityMemoryLoader::EntityMemoryLoader(Passkey, Reader reader, IsReady isReady, std::int64_t pageSize,
                                       Platform::MainQueue& queue, Platform::Background& background)
    : reader_(std::move(reader)),
      isReady_(std::move(isReady)),
      pageSize_(std::clamp<std::int64_t>(pageSize, 1, maximumPageSize)),
      queue_(queue),
      background_(background) {}

EntityMemoryLoader::~EntityMemoryLoader() = default;

void EntityMemoryLoader::setSearchText(std::string text) {
    if (text == searchText_) return;
    searchText_ = std::move(text);
    notifyChanged();
}

std::vector<EntityMemoryListItem> EntityMemoryLoader::visibleItems() const {
    return EntityMemorySearch::filter(catalog_.items(), searchText_);
}

void EntityMemoryLoader::close() {
    ++listRevision_;
    ++detailRevision_;
    catalog_ = {};
    listState_ = EntityMemoryPageState::idle;
    loadedUpdateCount_ = 0;
    listOffset_ = 0;
    selection_.reset();
    updates_.clear();
    detailState_ = EntityMemoryPageState::idle;
    corrections_.clear();
    detailOffset_ = 0;
    storeToken_.reset();
    hasStoreToken_ = false;
    storeRevision_.reset();
    notifyChanged();
}

void EntityMemoryLoader::markChanged() {
    if (selection_) restoreSelection_ = selection_;
    close();
    listState_ = EntityMemoryPageState::changed;
    notifyChanged();
}

bool EntityMemoryLoader::sameAsToken(const std::shared_ptr<Reading>& reader) const {
    if (!hasStoreToken_ || !reader) return false;
    const auto token = storeToken_.lock();
    return token && token.get() == reader.get();
}

std::shared_ptr<EntityMemoryLoader::Reading> EntityMemoryLoader::currentReader() {
    auto reader = reader_();
    if (reader && isReady_() && sameAsToken(reader)) return reader;
    close();
    return nullptr;
}

bool EntityMemoryLoader::storeStillReady(const std::shared_ptr<Reading>& reader) {
    if (isReady_() && sameAsToken(reader_()) && sameAsToken(reader)) return true;
    close();
    return false;
}

Platform::Task<bool> EntityMemoryLoader::storeUnchanged(std::shared_ptr<Reading> reader,
                                                        std::function<bool()> isCurrent) {
    const auto revision = co_await background_.run([reader] { return reader->humanCorrectionRevision(); });
    if (!isCurrent()) co_return false;
    if (storeRevision_ && *storeRevision_ == revision) co_return true;
    markChanged();
    co_return false;
}

Platform::Task<void> EntityMemoryLoader::reload(std::stop_token stop) {
    const auto self = shared_from_this();
    const auto target = selection_ ? selection_ : restoreSelection_;
    restoreSelection_ = target;
    close();
    auto reader = reader_();
    if (!reader || !isReady_()) co_return;
    storeToken_ = reader;
    hasStoreToken_ = true;
    const auto ticket = ++listRevision_;
    listState_ = EntityMemoryPageState::loading;
    notifyChanged();

    std::optional<HourlyMemoryCorrectionRevision> revision;
    try {
        revision = co_await background_.run([reader] { return reader->humanCorrectionRevision(); });
    } catch (...) {
    }
    if (!revision) {
        if (listRevision_ == ticket && !stop.stop_requested() && storeStillReady(reader)) {
            listState_ = EntityMemoryPageState::failed;
            notifyChanged();
        }
        co_return;
    }
    if (listRevision_ != ticket || stop.stop_requested() || !storeStillReady(reader)) co_return;
    storeRevision_ = revision;
    const bool published = co_await loadListPage(reader, stop);
    if (published && target && restoreSelection_ == target) co_await select(target, stop);
}

Platform::Task<bool> EntityMemoryLoader::loadListPage(std::shared_ptr<Reading> reader, std::stop_token stop) {
    const auto ticket = ++listRevision_;
    const auto offset = listOffset_;
    const auto category = categoryFilter_;
    listState_ = EntityMemoryPageState::loading;
    notifyChanged();
    const auto isCurrent = [this, ticket, stop, reader] {
        return listRevision_ == ticket && !stop.stop_requested() && storeStillReady(reader);
    };
    const auto fail = [this, &isCurrent] {
        if (!isCurrent()) return;
        listState_ = EntityMemoryPageState::failed;
        notifyChanged();
    };

    std::optional<std::vector<HourlyMemoryEntityRecord>> page;
    try {
        page = co_await background_.run([reader, category, offset, size = pageSize_] {
            return reader->entities(std::nullopt, category, size, offset);
        });
    } catch (...) {
    }
    if (!page) {
        fail();
        co_return false;
    }
    if (!isCurrent()) co_return false;
    std::optional<bool> unchanged;
    try {
        unchanged = co_await storeUnchanged(reader, isCurrent);
    } catch (...) {
    }
    if (!unchanged) {
        fail();
        co_return false;
    }
    if (!*unchanged) co_return false;

    const auto count = static_cast<std::int64_t>(page->size());
    catalog_.ingest(*page);
    loadedUpdateCount_ += count;
    listOffset_ = offset + count;
    listState_ = count < pageSize_ ? EntityMemoryPageState::complete : EntityMemoryPageState::more;
    notifyChanged();
    co_return true;
}

Platform::Task<void> EntityMemoryLoader::loadMore(std::stop_token stop) {
    if (listState_ != EntityMemoryPageState::more) co_return;
    const auto self = shared_from_this();
    if (auto reader = currentReader()) co_await loadListPage(reader, stop);
}

Platform::Task<void> EntityMemoryLoader::setCategory(std::optional<Category> category, std::stop_token stop) {
    if (category == categoryFilter_) co_return;
    const auto self = shared_from_this();
    categoryFilter_ = category;
    notifyChanged();
    co_await reload(stop);
}

Platform::Task<void> EntityMemoryLoader::select(std::optional<Identity> identity, std::stop_token stop) {
    const auto self = shared_from_this();
    ++detailRevision_;
    restoreSelection_.reset();
    selection_ = identity;
    updates_.clear();
    detailState_ = EntityMemoryPageState::idle;
    corrections_.clear();
    detailOffset_ = 0;
    notifyChanged();
    if (!identity) co_return;
    if (auto reader = currentReader()) co_await loadDetailPage(*identity, reader, stop);
}

Platform::Task<void> EntityMemoryLoader::loadMoreUpdates(std::stop_token stop) {
    if (detailState_ != EntityMemoryPageState::more || !selection_) co_return;
    const auto self = shared_from_this();
    if (auto reader = currentReader()) co_await loadDetailPage(*selection_, reader, stop);
}

Platform::Task<void> EntityMemoryLoader::loadDetailPage(Identity identity, std::shared_ptr<Reading> reader,
                                                        std::stop_token stop) {
    const auto ticket = ++detailRevision_;
    const auto offset = detailOffset_;
    detailState_ = EntityMemoryPageState::loading;
    notifyChanged();
    // Ticket, selection and cancellation: what a request must still hold before it may act.
    const auto mine = [this, ticket, identity, stop] {
        return detailRevision_ == ticket && selection_ && *selection_ == identity && !stop.stop_requested();
    };
    const auto stillCurrent = [this, &mine, reader] { return mine() && storeStillReady(reader); };
    const auto fail = [this, &stillCurrent] {
        if (!stillCurrent()) return;
        detailState_ = EntityMemoryPageState::failed;
        notifyChanged();
    };

    std::optional<std::vector<HourlyMemoryEntityRecord>> page;
    try {
        page = co_await background_.run([reader, identity, offset, size = pageSize_] {
            return reader->entities(identity.name, identity.category, size, offset);
        });
    } catch (...) {
    }
    if (!page) co_return fail();
    if (!stillCurrent()) co_return;
    std::optional<bool> unchanged;
    try {
        unchanged = co_await storeUnchanged(reader, stillCurrent);
    } catch (...) {
    }
    if (!unchanged) co_return fail();
    if (!*unchanged) co_return;

    auto rows = EntityMemoryTimeline::rows(identity, *page);
    auto working = corrections_;
    for (const auto& id : EntityMemoryTimeline::correctionIDs(rows)) {
        if (working.contains(id)) continue;
        std::optional<std::optional<LocalMemoryCorrection>> found;
        try {
            found = co_await background_.run([reader, id] { return reader->humanCorrection(id); });
        } catch (...) {
        }
        if (!found) co_return fail();
        if (!mine()) co_return;
        if (!storeStillReady(reader)) co_return;
        // An unknown identifier is not cached: a later page that cites it asks again.
        if (*found) working.emplace(id, std::move(**found));
    }
    unchanged.reset();
    try {
        unchanged = co_await storeUnchanged(reader, stillCurrent);
    } catch (...) {
    }
    if (!unchanged) co_return fail();
    if (!*unchanged) co_return;

    corrections_ = std::move(working);
    updates_.insert(updates_.end(), rows.begin(), rows.end());
    detailOffset_ = offset + static_cast<std::int64_t>(page->size());
    detailState_ = static_cast<std::int64_t>(page->size()) < pageSize_ ? EntityMemoryPageState::complete
                                                                        : EntityMemoryPageState::more;
    notifyChanged();
}

std::vector<HourlyMemoryCitation> EntityMemoryLoader::openableSources(const HourlyMemoryClaim& claim) const {
    if (claim.kind != HourlyMemoryClaimKind::humanAssertion) return PeriodicMemoryModel::sourceCitations(claim);
    std::vector<HourlyMemoryCitation> targets;
    if (!claim.correctionIDs) return targets;
    for (const auto& id : *claim.correctionIDs) {
        const auto found = corrections_.find(id);
        if (found == corrections_.end()) continue;
        targets.insert(targets.end(), found->second.targets.begin(), found->second.targets.end());
    }
    return targets;
}

void EntityMemoryLoader::coordinatorChanged(const HourlyMemoryCoordinating& coordinator) {
    auto now = HourlyMemoryWatchedValues::of(coordinator);
    const auto before = seen_ ? std::move(*seen_) : now;
    seen_ = now;
    if (now.isIndexReady != before.isIndexReady) {
        if (now.isIndexReady) {
            dataChanged();
        } else {
            close();
        }
    }
    if (now.isClearing != before.isClearing && now.isClearing) close();
    if (now.records != before.records) dataChanged();
    if (now.humanCorrections != before.humanCorrections) dataChanged();
    if (now.correctionPending != before.correctionPending) dataChanged();
}

void EntityMemoryLoader::dataChanged() {
    markChanged();
    std::weak_ptr<EntityMemoryLoader> weak = weak_from_this();
    Platform::spawn(queue_, [weak](std::stop_token) -> Platform::Task<void> {
        if (auto self = weak.lock()) co_await self->reload();
    });
}

} // namespace TarvoVuvoApp
