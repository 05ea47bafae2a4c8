#pragma once

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "Platform/Crypto.hpp"
#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/ReadResult.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace VazozerCore {

// Turns read results into records and recognises content already stored: a captured read whose
// content signature (source, blocks, snapshot diagnostics, completeness; never timing or node
// count) belongs to a stored record becomes `unchanged` with a reference to it. The map lives
// only in memory, is told about a record only after its storage succeeded, and is dropped whole
// when it reaches its bound. A plain value used from one thread.
class VazozerLedger {
public:
    static constexpr std::size_t maximumReferences = 10'000;

    VazozerLedger() = default;

    // A new record with a fresh id and the given timestamp. Throws the encoder's error when the
    // snapshot's content cannot be encoded.
    VazozerRecord makeRecord(const ReadResult& result, Platform::Date at) const;
    // Remembers a stored captured record; any other record is ignored.
    void didPersist(const VazozerRecord& record);

    // Number of remembered signatures.
    std::size_t size() const noexcept { return references_.size(); }

private:
    // A digest is already uniformly spread: its first bytes serve as the table's hash.
    struct SignatureHash {
        std::size_t operator()(const Platform::SHA256Digest& digest) const noexcept {
            std::size_t value = 0;
            std::memcpy(&value, digest.data(), sizeof value);
            return value;
        }
    };

    // Kept as the digest's 32 bytes rather than its 64 hexadecimal digits: the map holds up to
    // maximumReferences of them.
    static Platform::SHA256Digest signature(const VazozerSnapshot& snapshot);

    std::unordered_map<Platform::SHA256Digest, Platform::UUID, SignatureHash> references_;
};

} // namespace VazozerCore
