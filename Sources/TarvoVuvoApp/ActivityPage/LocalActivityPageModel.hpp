#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace TarvoVuvoApp {

class LocalActivityCoordinator;

// The local activity coordinator as the activity page reads and drives it: its published values,
// the search text, the selection, the raw record of the selected observation, and "Refresh".
// Main queue only; `subscribe` calls back after every published change.
class LocalActivityPageModel : public Platform::ObservableObject {
public:
    ~LocalActivityPageModel() override;

    virtual const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries() const = 0;
    virtual const std::optional<UnderstandingEngine::LocalVazozerIndexSummary>& summary() const = 0;
    virtual const std::vector<UnderstandingEngine::LocalTimeEntry>& time() const = 0;
    virtual const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const = 0;
    virtual bool isRefreshing() const = 0;
    // The English message of the last failure; also its translation key.
    virtual const std::optional<std::string>& error() const = 0;

    virtual const std::string& query() const = 0;
    virtual void setQuery(std::string query) = 0;
    virtual const std::optional<Platform::UUID>& selectedID() const = 0;
    virtual void setSelectedID(std::optional<Platform::UUID> id) = 0;
    virtual const std::optional<UnderstandingEngine::LocalVazozerDetail>& selectedDetail() const = 0;

    // The raw record shown in the source sheet: none until `openSource` found it.
    virtual const std::optional<VazozerCore::VazozerRecord>& sourceRecord() const = 0;
    virtual Platform::Task<void> openSource() = 0;
    virtual void closeSource() = 0;

    // Reconciles the index with the whole journal; ends when no drain runs any more.
    virtual Platform::Task<void> refresh() = 0;
};

// The page model over the application's coordinator. The coordinator reads the selected
// observation's raw record together with its detail; the page shows it only once asked, and
// forgets the request at every change of selection.
std::shared_ptr<LocalActivityPageModel> makeLocalActivityPageModel(std::shared_ptr<LocalActivityCoordinator> coordinator);

} // namespace TarvoVuvoApp
