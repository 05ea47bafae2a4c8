#pragma once

// What the chronicles panel shows and enables, decided without Qt: the status of an hour, which
// half of an hour block shows, the ceilings line, the controls with their enabling rules, the
// claim rows' sources and the drafts they hand to the correction editor. English only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerAudit.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/ModelSpendLedger.hpp"

namespace Platform {
class UserDefaults;
}

namespace TarvoVuvoApp {

class HourlyMemoryCoordinator;

// What the chronicles panel reads of the hourly coordinator and the operations its buttons start.
// Main queue only.
class HourlyMemoryPanelSource {
public:
    using Audits = std::map<std::string, UnderstandingEngine::HourlyMemoryRunnerAudit>;
    using Corrections = std::map<Platform::UUID, UnderstandingEngine::LocalMemoryCorrection>;

    virtual ~HourlyMemoryPanelSource();

    virtual const std::vector<UnderstandingEngine::HourlyMemoryRecord>& records() const = 0;
    virtual const Audits& audits() const = 0;
    virtual const Corrections& humanCorrections() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isWorking() const = 0;
    virtual bool isClearing() const = 0;
    virtual bool isIndexReady() const = 0;
    virtual bool hasOlder() const = 0;
    virtual bool isOlderPage() const = 0;
    virtual bool correctionPending() const = 0;
    virtual bool canStart() const = 0;
    // Model access is decided by the managed account: the panel offers no key.
    virtual bool hasManagedAccessCheck() const = 0;
    virtual std::optional<Platform::Date> vuvoRunAt() const = 0;
    virtual std::optional<std::string> error() const = 0;
    virtual std::optional<std::string> notice() const = 0;
    virtual std::optional<UnderstandingEngine::ModelSpendLedgerSnapshot> spending() const = 0;
    // Held in memory only; never shown back, logged or written.
    virtual const std::string& apiKey() const = 0;
    virtual void setAPIKey(std::string key) = 0;

    virtual Platform::Task<void> start() = 0;
    // Records the wish to have the chronicles off, then stops them.
    virtual Platform::Task<void> pause() = 0;
    virtual Platform::Task<void> refresh(std::stop_token stop) = 0;
    virtual Platform::Task<void> showOlder() = 0;
    virtual Platform::Task<void> showRecent() = 0;
    virtual Platform::Task<void> retry(Platform::Date hour) = 0;
    virtual Platform::Task<void> loadKey(std::filesystem::path file) = 0;

    // Called after any of the values above changed.
    virtual Platform::Subscription subscribe(std::function<void()> changed) = 0;

    // The panel's source over the application's coordinator.
    static std::shared_ptr<HourlyMemoryPanelSource> over(std::shared_ptr<HourlyMemoryCoordinator> coordinator);
};

namespace HourlyMemoryPanel {

inline constexpr std::string_view title = "Chronicles";
inline constexpr std::string_view activeSubtitle = "Active · a short synthesis after each closed hour";
inline constexpr std::string_view pausedSubtitle = "Paused · no automatic processing";
inline constexpr std::string_view myCorrections = "My corrections";
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view explanation =
    "The chronicles send OpenAI the prepared texts of closed hours, including the backlog to catch up, and run by "
    "themselves at each launch until you pause them. They do not start capture. Sources stay on this Mac for "
    "verification.";
inline constexpr std::string_view preparing = "Preparing the chronicle…";
inline constexpr std::string_view stopRequested = "Stop requested · the answer in progress will be discarded";
inline constexpr std::string_view nextCheckPrefix = "Vuvo check: ";
inline constexpr std::string_view correctionPendingText =
    "Sources have been corrected. The hours concerned will be verified with the active notes; an unresolved source "
    "stays pending without blocking the other hours.";
inline constexpr std::string_view backToRecent = "Back to recent hours";
inline constexpr std::string_view previousHours = "Previous hours";
inline constexpr std::string_view retryHour = "Retry this hour";
inline constexpr std::string_view retryNote =
    "An earlier attempt produced no current result. Its known or reserved cost is still counted.";
inline constexpr std::string_view emptyChronicle = "No content to summarize in this hour's observations.";
inline constexpr std::string_view laterHumanDeclaration = "Later human declaration";
inline constexpr std::string_view correct = "Correct";
inline constexpr std::string_view editMyNote = "Edit my note";

struct Button {
    std::string title;
    bool enabled = true;
    bool operator==(const Button&) const = default;
};

struct Placeholder {
    std::string title;
    std::string description;
    bool operator==(const Placeholder&) const = default;
};

// The controls block as it is drawn now.
struct Controls {
    std::string subtitle;
    bool showsMyCorrections = false;
    std::optional<Button> keyButton; // absent with the managed account's check
    Button mainButton;
    Button refreshButton;
    std::optional<std::string> ceilings;
    // While a chronicle is prepared: what the working row says.
    std::optional<std::string> working;
    // Otherwise, when a check is planned: "Vuvo check: <time>".
    std::optional<Platform::Date> nextCheck;
    std::optional<std::string> error; // as the coordinator has it; the view localizes it
    std::optional<std::string> notice;
    bool showsCorrectionPending = false;

    static Controls of(const HourlyMemoryPanelSource& source, const TarvoGoalModelBudget::Ceilings& ceilings,
                       bool hasCorrections);
};

// One stored hour as its block shows it.
struct HourBlock {
    std::string status;
    bool isCurrent = false; // the status reads in the secondary colour, else orange
    bool showsChronicle = false;
    // The reason half: its text, and the retry note and button when an attempt left no result.
    std::string reason;
    bool showsRetry = false;
    bool retryEnabled = false;
    std::string coverage;

    static HourBlock of(const UnderstandingEngine::HourlyMemoryRecord& record, const HourlyMemoryPanelSource& source);
};

// The placeholder that takes the list's place when the page holds no hour.
std::optional<Placeholder> placeholder(const HourlyMemoryPanelSource& source);

// The status label of an hour; the first rule that holds gives it.
std::string status(const UnderstandingEngine::HourlyMemoryRecord& record, bool isIndexReady,
                   const HourlyMemoryPanelSource::Audits& audits);
// The chronicle needs the index ready, a current state and a report; otherwise the reason shows.
bool showsChronicle(const UnderstandingEngine::HourlyMemoryRecord& record, bool isIndexReady);
// An attempt that left no current result offers a retry.
bool offersRetry(const UnderstandingEngine::HourlyMemoryRecord& record, const HourlyMemoryPanelSource::Audits& audits);
std::string reason(const UnderstandingEngine::HourlyMemoryRecord& record);
std::string coverageLine(const UnderstandingEngine::HourlyMemoryCoverage& coverage);
// "People, projects and subjects (n)".
std::string entityGroupTitle(std::size_t count);

// "Ceilings: …": whole dollars for the ceilings, four decimals for the ledger, always with a point;
// the ledger named by its own maximum.
std::string ceilingsLine(const TarvoGoalModelBudget::Ceilings& ceilings,
                         const UnderstandingEngine::ModelSpendLedgerSnapshot& spending);
// `value` with `decimals` fixed decimals, rounded half to even, with a point in every locale.
std::string fixed(double value, int decimals);

// ---- Claim rows ----

std::string kindLabel(UnderstandingEngine::HourlyMemoryClaimKind kind);
// The distinct sources of a claim: the first citation of each passage (quote ignored), in order.
std::vector<UnderstandingEngine::HourlyMemoryCitation> sourceCitations(const UnderstandingEngine::HourlyMemoryClaim& claim);
// "Correct": a new draft over the whole snapshot versions the claim cites.
LocalCorrectionDraft correctionDraft(const UnderstandingEngine::HourlyMemoryClaim& claim);
// "Edit my note": a new draft replacing the saved note.
LocalCorrectionDraft noteDraft(const UnderstandingEngine::LocalMemoryCorrection& correction);
// The saved notes of a human-declaration claim that are loaded, in its order.
std::vector<UnderstandingEngine::LocalMemoryCorrection> notes(const UnderstandingEngine::HourlyMemoryClaim& claim,
                                                              const HourlyMemoryPanelSource::Corrections& corrections);

// The main button's task: decided when it runs, pausing when the chronicles are on.
Platform::Task<void> toggle(std::shared_ptr<HourlyMemoryPanelSource> source);

} // namespace HourlyMemoryPanel

// The key and ceilings sheet.
namespace HourlyCredentials {

inline constexpr std::string_view title = "OpenAI API access";
inline constexpr std::string_view keyPlaceholder = "API key";
inline constexpr std::string_view loadFromFile = "Load from a .env file…";
inline constexpr std::string_view ceilingsTitle = "Spending ceilings";
inline constexpr std::string_view dailyPlaceholder = "Per day (USD)";
inline constexpr std::string_view monthlyPlaceholder = "Per month (USD)";
inline constexpr std::string_view forgetKey = "Forget the key";
inline constexpr std::string_view done = "Done";

// Where the key stays, and the ledger's own cap.
std::string keyLine();
std::string ceilingsExplanation();

// The ceiling a field shows: the stored number unchanged, else the default.
double storedCeiling(const Platform::UserDefaults& defaults, std::string_view key, double fallback);
// Stores a ceiling as entered: no bound, no rounding.
void storeCeiling(Platform::UserDefaults& defaults, std::string_view key, double value);

} // namespace HourlyCredentials

} // namespace TarvoVuvoApp
