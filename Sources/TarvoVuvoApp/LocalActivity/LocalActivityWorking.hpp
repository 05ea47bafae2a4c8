#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionRetrieval.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace TarvoVuvoApp {

// One commit of the index worker, published to the rest of the application.
struct LocalActivityIndexCommit {
    Platform::UUID id;
    Platform::UUID generationID;        // the index's content generation after the commit
    std::vector<Platform::Date> timestamps; // capture times of the observations it wrote
    bool rebuilt = false;               // ends a reconciliation that started from an empty index

    bool operator==(const LocalActivityIndexCommit&) const = default;
};

struct LocalActivityHourlyInput {
    UnderstandingEngine::HourlyMemoryInput input;
    Platform::UUID generationID;
};

// A question packet with the index content generation it was prepared from. The packet is
// shared and never changed once made.
struct LocalActivityQuestionInput {
    std::shared_ptr<const UnderstandingEngine::LocalMemoryQuestionPacket> packet;
    Platform::UUID generationID;
};

struct LocalActivityOverview {
    std::vector<UnderstandingEngine::LocalVazozerEntry> entries; // at most 100
    UnderstandingEngine::LocalVazozerIndexSummary summary;
    std::vector<UnderstandingEngine::LocalTimeEntry> time;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
};

// The index worker as its owner sees it. Operations run one at a time on the worker's own
// executor; each returns a future the caller waits on (or polls). Errors travel in the future.
class LocalActivityWorking {
public:
    // Called on the worker's executor after each commit, and with none when a reconciliation
    // starts; the worker goes on only once it returns.
    using CommitObserver = std::function<void(const std::optional<LocalActivityIndexCommit>&)>;

    virtual ~LocalActivityWorking();

    virtual std::future<void> setCommitObserver(CommitObserver observer) = 0;
    // Has `notifier` called on the worker's executor each time one of its futures becomes ready,
    // so that the owner wakes when there is an answer instead of looking on a timer. False when
    // the worker cannot tell.
    virtual bool setCompletionNotifier(std::function<void()> notifier);
    virtual std::future<void> bootstrap() = 0;
    virtual std::future<void> ingest(std::vector<VazozerCore::VazozerRecord> records) = 0;
    virtual std::future<LocalActivityOverview> overview(std::string query) = 0;
    virtual std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID id) = 0;
    virtual std::future<VazozerCore::VazozerRecord> source(Platform::UUID id) = 0;
    virtual std::future<std::optional<LocalActivityIndexCommit>> latestCommit() = 0;
    virtual std::future<LocalActivityHourlyInput> hourlyInput(Platform::Date hourStart) = 0;
    virtual std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date hourStart) = 0;
    virtual std::future<std::vector<Platform::Date>> hourStarts(Platform::Date before, std::int64_t limit) = 0;
    // Without required citations, the request's list is empty.
    virtual std::future<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request) = 0;
    // Fails with LocalMemoryRetrievalError.staleSource (among others) once the packet is stale.
    virtual std::future<void> revalidateQuestion(LocalActivityQuestionInput input,
                                                 std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                                 std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) = 0;
};

} // namespace TarvoVuvoApp
