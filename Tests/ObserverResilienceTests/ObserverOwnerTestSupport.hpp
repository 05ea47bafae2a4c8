#pragma once

// Fixtures shared by the private folder, owner runtime, journal and mailbox tests.

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverControlContract.hpp"
#include "ObserverResilience/ObserverOwnerEffects.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/Clock.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace ObserverResilience {
inline void PrintTo(const ObserverOwnerJournalError& error, std::ostream* out) { *out << error.message(); }
inline void PrintTo(const ObserverControlError& error, std::ostream* out) { *out << error.message(); }
inline void PrintTo(const ObserverCommand& command, std::ostream* out) {
    *out << toString(command.kind) << " " << command.id.uuidString();
}
} // namespace ObserverResilience

namespace ObserverOwnerTesting {

namespace fs = std::filesystem;
using namespace ObserverResilience;

inline Platform::UUID uuid(std::string_view text) { return *Platform::UUID::parse(text); }

inline std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, std::string_view bytes, mode_t mode = 0600) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot change the mode of " + path.string());
}

// A control folder (mode 0700) inside a fresh temporary folder, removed on destruction.
class ControlFolder {
public:
    ControlFolder() : root_(base_.path() / "observer-control") {
        fs::create_directory(root_);
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    }

    const fs::path& root() const { return root_; }
    fs::path operator/(std::string_view name) const { return root_ / name; }
    fs::path ackPath(const Platform::UUID& id) const { return root_ / "acks" / (id.uuidString() + ".json"); }
    bool has(std::string_view name) const { return fs::exists(root_ / name); }
    std::string read(std::string_view name) const { return contentOf(root_ / name); }
    ObserverStatus status() const { return BenchJSON::decode<ObserverStatus>(read("status.json")); }
    ObserverOwnerDurableState storedState() const { return ObserverOwnerJournal::decode(read("owner-state.json")); }
    // Persists `state` as an earlier owner would have.
    void storeState(const ObserverOwnerDurableState& state) const {
        ObserverOwnerJournal(std::make_shared<PrivateAtomicDirectory>(root_, false, true)).persist(state);
    }

    std::vector<std::string> names(std::string_view folder) const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(root_ / folder)) result.push_back(entry.path().filename());
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    TemporaryFolder base_;
    fs::path root_;
};

struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

// Counts purges across runtimes when shared, and fails where it is told to.
class FakeEffects final : public ObserverOwnerEffects {
public:
    void purge() override {
        purgeCalls += 1;
        if (failPurge) throw InjectedFault();
    }
    std::optional<Platform::UUID> indexGenerationID() override {
        if (failIndexGeneration) throw InjectedFault();
        return generation;
    }

    int purgeCalls = 0;
    bool failPurge = false;
    bool failIndexGeneration = false;
    std::optional<Platform::UUID> generation;
};

// An in-memory canonical store: one store id, an epoch, receipts of the mutations it applied.
class FakeStore final : public ObserverRevisionAdapter {
public:
    explicit FakeStore(std::int64_t epoch = 0) : revision{uuid("5702E000-0000-4000-8000-000000000001"), epoch} {}

    HourlyMemoryCorrectionRevision canonicalRevision() override { return revision; }

    HourlyMemoryCorrectionRevision applyMutation(const ObserverCommand& command,
                                                 const HourlyMemoryCorrectionRevision& expected) override {
        applyCalls += 1;
        if (moveBeforeApply) revision.epoch += 1;
        if (revision != expected) throw ObserverRevisionAdapterError::staleRevision();
        const HourlyMemoryCorrectionRevision before = revision;
        revision.epoch += advanceBy;
        receipts.push_back({command.id, before, revision});
        return revision;
    }

    std::optional<ObserverMutationReceipt> receipt(const Platform::UUID& commandID) override {
        for (const auto& receipt : receipts)
            if (receipt.commandID == commandID) return receipt;
        return std::nullopt;
    }

    HourlyMemoryCorrectionRevision revision;
    std::vector<ObserverMutationReceipt> receipts;
    int applyCalls = 0;
    std::int64_t advanceBy = 1;
    bool moveBeforeApply = false;
};

inline std::unique_ptr<ObserverOwnerRuntime> startOwner(const ControlFolder& folder, const Platform::Clock& clock,
                                                        std::shared_ptr<FakeEffects> effects = nullptr,
                                                        std::shared_ptr<ObserverRevisionAdapter> adapter = nullptr,
                                                        ObserverOwnerHooks hooks = {}) {
    if (!effects) effects = std::make_shared<FakeEffects>();
    return ObserverOwnerRuntime::bootstrap(folder.root(), std::move(effects), std::move(adapter), std::move(hooks),
                                           clock);
}

// Writes a command file as a client would, issued at the clock's current time.
inline ObserverCommand postCommand(const ControlFolder& folder, const Platform::Clock& clock, ObserverCommandKind kind,
                                   std::optional<std::int64_t> expectedRevision = std::nullopt,
                                   std::optional<Platform::UUID> expectedStoreID = std::nullopt) {
    const auto command = ObserverCommand::make(Platform::UUID::random(), kind, clock.now(), expectedRevision,
                                               expectedStoreID, std::nullopt);
    fs::create_directories(folder / "commands");
    writeFile(folder / "commands" / command.fileName(), BenchJSON::encode(command));
    return command;
}

template <class Error, class Operation>
std::optional<Error> errorOf(Operation&& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace ObserverOwnerTesting
