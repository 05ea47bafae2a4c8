// The owner control folder's files one by one: commands, acknowledgements, status, the owner's
// durable state and the shutdown diagnostic.

#include "Fuzz/FuzzSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/ObserverControlContract.hpp"
#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Host/ShutdownDiagnostic.hpp"

namespace {

using namespace ObserverResilience;

// Decodes `input` as T and writes it again.
template <class T>
void decodeAndWrite(std::string_view input) {
    Fuzz::refusing([&] {
        const T value = BenchJSON::decode<T>(input);
        (void)Platform::JSON::write(Platform::JSON::encode(value, BenchJSON::encoder()));
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytes(data, size);
    decodeAndWrite<ObserverCommand>(input);
    decodeAndWrite<ObserverAck>(input);
    decodeAndWrite<ObserverStatus>(input);
    Fuzz::refusing([&] {
        const auto state = ObserverOwnerJournal::decode(input);
        (void)state.validated();
        if (!state.appliedCommands.empty()) (void)state.appliedCommand(state.appliedCommands.back().commandID);
    });
    Fuzz::refusing([&] { (void)TarvoVuvoApp::ShutdownDiagnostic::decode(input).encoded(); });
    return 0;
}
