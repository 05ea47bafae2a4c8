// A control folder planted by someone else: the owner starts over it and polls its commands, and
// a client reads its status and acknowledgements.
//
// Parts of the input: owner-state.json, owner-lineage.json, status.json, then command files and
// acknowledgement files by turns, the n-th of each named for the same command id.

#include <cstdio>
#include <memory>

#include "Fuzz/FuzzSupport.hpp"
#include "ObserverResilience/ObserverControlMailbox.hpp"
#include "ObserverResilience/ObserverOwnerEffects.hpp"
#include "ObserverResilience/ObserverOwnerRuntime.hpp"
#include "Platform/Clock.hpp"
#include "Platform/UUID.hpp"

namespace {

using namespace ObserverResilience;
namespace fs = std::filesystem;

class QuietEffects final : public ObserverOwnerEffects {
public:
    void purge() override {}
    std::optional<Platform::UUID> indexGenerationID() override { return std::nullopt; }
};

Platform::UUID commandID(std::size_t index) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zX", index + 1);
    return *Platform::UUID::parse(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fuzz::ScratchFolder scratch;
    const fs::path root = scratch.fresh() / "control";
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(root / "commands");
    fs::create_directory(root / "acks");

    const auto pieces = Fuzz::parts(Fuzz::bytes(data, size));
    const char* fixedNames[] = {"owner-state.json", "owner-lineage.json", "status.json"};
    std::size_t commands = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i < 3) {
            Fuzz::writeFile(root / fixedNames[i], pieces[i]);
            continue;
        }
        const std::size_t index = (i - 3) / 2;
        const auto id = commandID(index);
        if ((i - 3) % 2 == 0) {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "%016zu-", index + 1);
            Fuzz::writeFile(root / "commands" / (prefix + id.uuidString() + ".json"), pieces[i]);
            commands = index + 1;
        } else {
            Fuzz::writeFile(root / "acks" / (id.uuidString() + ".json"), pieces[i]);
        }
    }

    Platform::ManualClock clock;
    Fuzz::refusing([&] {
        auto owner = ObserverOwnerRuntime::bootstrap(root, std::make_shared<QuietEffects>(), nullptr, {}, clock);
        for (std::size_t pass = 0; pass <= commands && !owner->isStopped(); ++pass) {
            Fuzz::refusing([&] { owner->pollCommands(); });
            clock.advance(1);
        }
    });
    Fuzz::refusing([&] {
        ObserverControlMailbox mailbox(root, clock);
        Fuzz::refusing([&] { (void)mailbox.status(); });
        for (std::size_t index = 0; index < commands; ++index) {
            Fuzz::refusing([&] { (void)mailbox.acknowledgement(commandID(index)); });
        }
    });
    return 0;
}
