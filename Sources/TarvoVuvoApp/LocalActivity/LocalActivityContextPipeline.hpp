#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"

namespace TarvoVuvoApp {

// Builds the context of each journal batch on up to two producer threads while the caller
// consumes the contexts, strictly in batch order, on its own thread.
//
// Producers claim batches in increasing order, at most `capacity` ahead of the batch the caller
// has finished (the batch being consumed holds one slot), so memory stays bounded by `capacity`
// built contexts. Each producer reads through a reader of its own, without a cache. A failure to
// build a batch is delivered at that batch's place: every earlier context reaches `body` first.
// An error from `body`, or a stop of `stop`, ends the run at once; `forEach` returns only after
// every producer has ended, so no producer outlives it. A batch is delivered whole or not at all.
class LocalActivityContextPipeline {
public:
    class Failure : public Platform::Error {
    public:
        enum class Case { invalidBatch };

        explicit Failure(Case kind);
        Case kind() const noexcept { return kind_; }
        std::string typeName() const override;
        friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
    };

    // Producer threads are named this followed by their index (Linux keeps 15 bytes of a name).
    static constexpr const char* producerName = "tarvo.context.";
    // How long the consumer waits for a result before it looks at `stop` again.
    static constexpr double takeWaitSeconds = 0.05;

    // Returns the number of record files the producers read.
    static std::int64_t forEach(const std::filesystem::path& journalURL, const std::vector<std::vector<Platform::UUID>>& batches,
                                const LocalActivityJournal::Entries& entries, int concurrency,
                                const std::function<void(const UnderstandingCore::SessionContext&)>& body,
                                std::stop_token stop = {});

    LocalActivityContextPipeline() = delete;
};

} // namespace TarvoVuvoApp
