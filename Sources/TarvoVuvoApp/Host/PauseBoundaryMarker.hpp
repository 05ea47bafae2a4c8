#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "VazozerCore/VazozerRecord.hpp"

namespace ObserverResilience {
class PrivateAtomicDirectory;
}

namespace TarvoVuvoApp {

// "pause-boundary.json" in the owner's control folder: a pause boundary record that could not be
// appended to the capture journal, kept until a later append (or a completed clear) takes it. It
// holds the record's journal encoding, so the journal's rules decode it. The folder's atomic,
// durable replacement means the file is always a whole record or absent.
class PauseBoundaryMarker {
public:
    static constexpr std::string_view fileName = "pause-boundary.json";

    // What the previous run left.
    struct Recovered {
        std::optional<VazozerCore::VazozerRecord> record;
        // The file exists but does not decode as a record.
        bool unrecoverable = false;

        bool operator==(const Recovered&) const = default;
    };

    explicit PauseBoundaryMarker(std::shared_ptr<ObserverResilience::PrivateAtomicDirectory> directory);

    // Reads the file without a size limit. Throws when it exists but cannot be read.
    Recovered recover() const;
    // Throws when the record cannot be encoded or the file cannot be written.
    void write(const VazozerCore::VazozerRecord& record) const;
    // Deletes the file when it exists; throws when the deletion fails.
    void remove() const;

private:
    std::shared_ptr<ObserverResilience::PrivateAtomicDirectory> directory_;
};

} // namespace TarvoVuvoApp
