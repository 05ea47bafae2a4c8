#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"

#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"

namespace TarvoVuvoApp {

LocalActivityPageModel::~LocalActivityPageModel() = default;

namespace {

class CoordinatorPageModel final : public LocalActivityPageModel {
public:
    explicit CoordinatorPageModel(std::shared_ptr<LocalActivityCoordinator> coordinator)
        : coordinator_(std::move(coordinator)), subscription_(coordinator_->subscribe([this] { follow(); })) {}

    const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries() const override { return coordinator_->entries(); }
    const std::optional<UnderstandingEngine::LocalVazozerIndexSummary>& summary() const override { return coordinator_->summary(); }
    const std::vector<UnderstandingEngine::LocalTimeEntry>& time() const override { return coordinator_->time(); }
    const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const override { return coordinator_->diagnostics(); }
    bool isRefreshing() const override { return coordinator_->isRefreshing(); }
    const std::optional<std::string>& error() const override { return coordinator_->error(); }
    const std::string& query() const override { return coordinator_->query(); }
    void setQuery(std::string query) override { coordinator_->setQuery(std::move(query)); }
    const std::optional<Platform::UUID>& selectedID() const override { return coordinator_->selectedID(); }
    void setSelectedID(std::optional<Platform::UUID> id) override {
        sourceRequested_ = false;
        coordinator_->setSelectedID(id);
    }
    const std::optional<UnderstandingEngine::LocalVazozerDetail>& selectedDetail() const override {
        return coordinator_->selectedDetail();
    }
    const std::optional<VazozerCore::VazozerRecord>& sourceRecord() const override {
        static const std::optional<VazozerCore::VazozerRecord> none;
        return sourceRequested_ ? coordinator_->sourceRecord() : none;
    }

    Platform::Task<void> openSource() override {
        if (!coordinator_->selectedID()) co_return;
        // The coordinator reads the record with the detail; the sheet opens as soon as it is in.
        sourceRequested_ = true;
        notifyChanged();
    }

    void closeSource() override {
        if (!sourceRequested_) return;
        sourceRequested_ = false;
        notifyChanged();
    }

    Platform::Task<void> refresh() override { co_await coordinator_->refresh(); }

private:
    void follow() {
        if (coordinator_->selectedID() != followedSelection_) {
            followedSelection_ = coordinator_->selectedID();
            sourceRequested_ = false;
        }
        notifyChanged();
    }

    std::shared_ptr<LocalActivityCoordinator> coordinator_;
    Platform::Subscription subscription_;
    std::optional<Platform::UUID> followedSelection_;
    bool sourceRequested_ = false;
};

} // namespace

std::shared_ptr<LocalActivityPageModel> makeLocalActivityPageModel(std::shared_ptr<LocalActivityCoordinator> coordinator) {
    return std::make_shared<CoordinatorPageModel>(std::move(coordinator));
}

} // namespace TarvoVuvoApp
