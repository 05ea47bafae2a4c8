#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "UnderstandingEngine/Periodic/EntityMemoryCatalog.hpp"

namespace Platform {
class Background;
class MainQueue;
} // namespace Platform

namespace TarvoVuvoApp {

enum class EntityMemoryPageState { idle, loading, more, complete, failed, changed };

// The entity browser's reader: the list of entities paged out of the hourly store's mentions, and
// the timeline of the selected entity with the corrections its notes rest on.
//
// Lives on the main queue; store reads run on the Background and every operation checks, after
// each wait and in this order, its ticket (`listRevision_` or `detailRevision_`, raised by every
// newer request and by close()), the cancellation, then that the store is the same object and
// still ready. A stale or cancelled request never changes anything; a current one that finds the
// store gone empties the loader. Every published page also re-reads the store's correction
// revision: one that moved since the list started empties the loader and marks the list
// `changed`, so pages read before and after a change are never shown together.
class EntityMemoryLoader final : public Platform::ObservableObject,
                                 public std::enable_shared_from_this<EntityMemoryLoader> {
public:
    using Reading = UnderstandingEngine::HourlyMemoryReading;
    using Reader = std::function<std::shared_ptr<Reading>()>;
    using IsReady = std::function<bool()>;
    using Category = UnderstandingEngine::HourlyMemoryEntityCategory;
    using Identity = UnderstandingEngine::EntityMemoryIdentity;
    using Corrections = std::map<Platform::UUID, UnderstandingEngine::LocalMemoryCorrection>;

    static constexpr std::int64_t maximumPageSize = 1000;

    // The page size is clamped to 1…1000. Starts no read: the screen reloads when shown.
    static std::shared_ptr<EntityMemoryLoader> create(Reader reader, IsReady isReady, std::int64_t pageSize,
                                                      Platform::MainQueue& queue, Platform::Background& background);
    // Over the chronicles coordinator, held weakly, whose changes it follows.
    static std::shared_ptr<EntityMemoryLoader> create(const std::shared_ptr<HourlyMemoryCoordinating>& coordinator,
                                                      std::int64_t pageSize, Platform::MainQueue& queue,
                                                      Platform::Background& background);
    ~EntityMemoryLoader() override;

    const UnderstandingEngine::EntityMemoryCatalog& catalog() const noexcept { return catalog_; }
    EntityMemoryPageState listState() const noexcept { return listState_; }
    std::int64_t loadedUpdateCount() const noexcept { return loadedUpdateCount_; }
    const std::optional<Category>& categoryFilter() const noexcept { return categoryFilter_; }
    const std::string& searchText() const noexcept { return searchText_; }
    void setSearchText(std::string text);
    const std::optional<Identity>& selection() const noexcept { return selection_; }
    const std::vector<UnderstandingEngine::HourlyMemoryEntityRecord>& updates() const noexcept { return updates_; }
    EntityMemoryPageState detailState() const noexcept { return detailState_; }
    const Corrections& corrections() const noexcept { return corrections_; }
    std::int64_t pageSize() const noexcept { return pageSize_; }
    const std::optional<Identity>& restoreSelection() const noexcept { return restoreSelection_; }
    // The loaded items whose name matches the search text: the search covers loaded mentions only.
    std::vector<UnderstandingEngine::EntityMemoryListItem> visibleItems() const;

    Platform::Task<void> reload(std::stop_token stop = {});
    Platform::Task<void> setCategory(std::optional<Category> category, std::stop_token stop = {});
    Platform::Task<void> select(std::optional<Identity> identity, std::stop_token stop = {});
    Platform::Task<void> loadMore(std::stop_token stop = {});
    Platform::Task<void> loadMoreUpdates(std::stop_token stop = {});
    // What a fact's source buttons open: a note's correction targets (repeats kept), or the
    // claim's citations without a later one of the same place.
    std::vector<UnderstandingEngine::HourlyMemoryCitation> openableSources(
        const UnderstandingEngine::HourlyMemoryClaim& claim) const;

    void close();
    void markChanged();

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    EntityMemoryLoader(Passkey, Reader reader, IsReady isReady, std::int64_t pageSize, Platform::MainQueue& queue,
                       Platform::Background& background);

private:
    std::shared_ptr<Reading> currentReader();
    bool storeStillReady(const std::shared_ptr<Reading>& reader);
    bool sameAsToken(const std::shared_ptr<Reading>& reader) const;
    Platform::Task<bool> storeUnchanged(std::shared_ptr<Reading> reader, std::function<bool()> isCurrent);
    Platform::Task<bool> loadListPage(std::shared_ptr<Reading> reader, std::stop_token stop);
    Platform::Task<void> loadDetailPage(Identity identity, std::shared_ptr<Reading> reader, std::stop_token stop);
    void coordinatorChanged(const HourlyMemoryCoordinating& coordinator);
    void dataChanged();

    Reader reader_;
    IsReady isReady_;
    std::int64_t pageSize_;
    Platform::MainQueue& queue_;
    Platform::Background& background_;

    UnderstandingEngine::EntityMemoryCatalog catalog_;
    EntityMemoryPageState listState_ = EntityMemoryPageState::idle;
    std::int64_t loadedUpdateCount_ = 0;
    std::optional<Category> categoryFilter_;
    std::string searchText_;
    std::optional<Identity> selection_;
    std::vector<UnderstandingEngine::HourlyMemoryEntityRecord> updates_;
    EntityMemoryPageState detailState_ = EntityMemoryPageState::idle;
    Corrections corrections_;

    std::uint64_t listRevision_ = 0;
    std::uint64_t detailRevision_ = 0;
    std::int64_t listOffset_ = 0;
    std::int64_t detailOffset_ = 0;
    // The store object the list is read from, and its correction revision when the list started.
    std::weak_ptr<Reading> storeToken_;
    bool hasStoreToken_ = false;
    std::optional<UnderstandingEngine::HourlyMemoryCorrectionRevision> storeRevision_;
    std::optional<Identity> restoreSelection_;

    std::optional<HourlyMemoryWatchedValues> seen_;
    Platform::Subscription subscription_;
};

} // namespace TarvoVuvoApp
