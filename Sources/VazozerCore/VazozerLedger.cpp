#include "VazozerCore/VazozerLedger.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace VazozerCore {

VazozerRecord VazozerLedger::makeRecord(const ReadResult& result, Platform::Date at) const {
    VazozerRecord record{
        .id = Platform::UUID::random(),
        .timestamp = at,
        .status = result.status,
        .snapshot = std::nullopt,
        .diagnostics = result.diagnostics,
        .referenceID = std::nullopt,
    };
    if (result.status != VazozerStatus::captured) return record;
    if (!result.snapshot) {
        record.status = VazozerStatus::error;
        return record;
    }

    const VazozerSnapshot& snapshot = *result.snapshot;
    record.diagnostics.insert(record.diagnostics.end(), snapshot.diagnostics.begin(), snapshot.diagnostics.end());
    const auto known = references_.find(signature(snapshot));
    if (known != references_.end()) {
        record.status = VazozerStatus::unchanged;
        record.referenceID = known->second;
    } else {
        record.snapshot = snapshot;
    }
    return record;
}

void VazozerLedger::didPersist(const VazozerRecord& record) {
    if (record.status != VazozerStatus::captured || !record.snapshot) return;
    // Dropping the whole map bounds memory without eviction bookkeeping; clear() keeps the buckets.
    if (references_.size() >= maximumReferences) references_.clear();
    references_.insert_or_assign(signature(*record.snapshot), record.id);
}

Platform::SHA256Digest VazozerLedger::signature(const VazozerSnapshot& snapshot) {
    namespace JSON = Platform::JSON;
    const JSON::Encoder encoder{};
    const JSON::Value content = JSON::ObjectBuilder(encoder)
                                    .set("source", snapshot.source)
                                    .set("blocks", snapshot.blocks)
                                    .set("diagnostics", snapshot.diagnostics)
                                    .set("isComplete", snapshot.isComplete)
                                    .take();
    const JSON::WriteOptions options{.keys = JSON::KeyOrder::sorted, .layout = JSON::Layout::compact};
    return Platform::sha256(JSON::write(content, options));
}

} // namespace VazozerCore
