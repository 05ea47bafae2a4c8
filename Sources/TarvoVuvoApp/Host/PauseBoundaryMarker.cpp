#include "TarvoVuvoApp/Host/PauseBoundaryMarker.hpp"

#include <limits>
#include <utility>

#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "Platform/JSON.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace TarvoVuvoApp {

PauseBoundaryMarker::PauseBoundaryMarker(std::shared_ptr<ObserverResilience::PrivateAtomicDirectory> directory)
    : directory_(std::move(directory)) {}

PauseBoundaryMarker::Recovered PauseBoundaryMarker::recover() const {
    const auto bytes = directory_->read(fileName, std::numeric_limits<std::int64_t>::max(), false);
    if (!bytes) return {};
    try {
        const Platform::JSON::Decoder decoder{Platform::JSON::DateStrategy::millisecondsSince1970};
        return Recovered{Platform::JSON::decodeBytes<VazozerCore::VazozerRecord>(*bytes, decoder), false};
    } catch (const Platform::JSON::DecodingError&) {
        return Recovered{std::nullopt, true};
    }
}

void PauseBoundaryMarker::write(const VazozerCore::VazozerRecord& record) const {
    directory_->write(VazozerCore::VazozerJournal::encode(record), fileName);
}

void PauseBoundaryMarker::remove() const { directory_->remove(fileName); }

} // namespace TarvoVuvoApp
