#include "UnderstandingCore/SessionContextPresentationCache.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace UnderstandingCore {

namespace {

using VazozerCore::VazozerPresentation;

constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();

// Non-negative sum that stops at the largest signed 64-bit value instead of wrapping.
class CostSum {
public:
    CostSum& add(std::int64_t term) {
        if (__builtin_add_overflow(total_, term, &total_)) total_ = saturated;
        return *this;
    }
    CostSum& add(std::int64_t base, std::int64_t each, std::size_t count) {
        std::int64_t product = 0;
        if (count > std::size_t(saturated) || __builtin_mul_overflow(each, std::int64_t(count), &product))
            product = saturated;
        return add(base).add(product);
    }
    // A text's UTF-8 bytes plus its fixed overhead.
    CostSum& text(const std::string& value) { return add(std::int64_t(value.size())).add(32); }
    CostSum& text(const std::optional<std::string>& value) { return value ? text(*value) : *this; }
    std::int64_t total() const { return total_; }

private:
    std::int64_t total_ = 0;
};

void addBlock(CostSum& sum, const VazozerCore::TextBlock& block) {
    sum.text(block.id).text(block.text).text(block.role).text(block.attribute).text(block.parentPath);
}

void addIdentity(CostSum& sum, const VazozerPresentation::TerminalIdentity& identity) {
    sum.add(40).text(identity.number).text(identity.descriptor);
}

void addValues(CostSum& sum, const std::vector<VazozerPresentation::Value>& values) {
    sum.add(64, 144, values.size());
    for (const auto& value : values) {
        addBlock(sum, value.block);
        sum.text(value.text);
        // The block id is counted a second time, with the value's own bookkeeping.
        sum.text(value.block.id).add(64, 8, value.sourceIndices.size());
    }
}

// Byte equality on purpose: the records' own equality would take two normalization forms as
// equal, but the presentation keeps the bytes it was built from.
bool sameBlock(const VazozerCore::TextBlock& a, const VazozerCore::TextBlock& b) {
    return a.kind == b.kind && a.visibility == b.visibility && a.isFocused == b.isFocused && a.id == b.id &&
           a.text == b.text && a.role == b.role && a.attribute == b.attribute && a.parentPath == b.parentPath;
}

bool sameDiagnostic(const VazozerCore::VazozerDiagnostic& a, const VazozerCore::VazozerDiagnostic& b) {
    return a.count == b.count && a.code == b.code && a.message == b.message;
}

} // namespace

SessionContextPresentationCache::SessionContextPresentationCache(std::int64_t maxBytes, std::int64_t maxEntries)
    : maxBytes_(std::max<std::int64_t>(maxBytes, 0)), maxEntries_(std::max<std::int64_t>(maxEntries, 0)) {}

std::shared_ptr<const VazozerCore::VazozerPresentation> SessionContextPresentationCache::presentation(
    const Platform::UUID& originalID, const VazozerCore::VazozerSnapshot& snapshot) {
    if (const auto found = entries_.find(originalID); found != entries_.end() && matches(found->second, snapshot)) {
        ++hitCount_;
        touch(originalID);
        return found->second.presentation;
    }

    ++missCount_;
    remove(originalID);
    auto built = std::make_shared<const VazozerPresentation>(snapshot);
    if (maxBytes_ <= 0 || maxEntries_ <= 0) return built;
    const std::int64_t cost = estimatedCost(snapshot, *built);
    if (cost > maxBytes_) return built;

    while (!recency_.empty() && (entryCount() >= maxEntries_ || estimatedBytes_ > maxBytes_ - cost))
        remove(recency_.front());
    entries_.emplace(originalID, Entry{
                                     .blocks = snapshot.blocks,
                                     .diagnostics = snapshot.diagnostics,
                                     .presentation = built,
                                     .cost = cost,
                                     .recencyPosition = recency_.insert(recency_.end(), originalID),
                                 });
    estimatedBytes_ += cost;
    return built;
}

std::int64_t SessionContextPresentationCache::estimatedCost(const VazozerCore::VazozerSnapshot& snapshot,
                                                            const VazozerCore::VazozerPresentation& presentation) {
    CostSum sum;
    sum.add(320, 96, snapshot.blocks.size());
    for (const auto& block : snapshot.blocks) addBlock(sum, block);
    sum.add(64, 48, snapshot.diagnostics.size());
    for (const auto& diagnostic : snapshot.diagnostics) sum.text(diagnostic.code).text(diagnostic.message);
    sum.add(88);

    addValues(sum, presentation.values);
    addValues(sum, presentation.otherReading);
    addValues(sum, presentation.editing);
    addValues(sum, presentation.labels);
    if (presentation.focusedTerminal) addIdentity(sum, *presentation.focusedTerminal);
    sum.add(64, 80, presentation.terminals.size());
    for (const auto& region : presentation.terminals) {
        sum.text(region.id);
        if (region.identity) addIdentity(sum, *region.identity);
        addValues(sum, region.rows);
        addValues(sum, region.supplementary);
    }
    return sum.total();
}

bool SessionContextPresentationCache::matches(const Entry& entry, const VazozerCore::VazozerSnapshot& snapshot) {
    return std::equal(entry.blocks.begin(), entry.blocks.end(), snapshot.blocks.begin(), snapshot.blocks.end(), sameBlock) &&
           std::equal(entry.diagnostics.begin(), entry.diagnostics.end(), snapshot.diagnostics.begin(),
                      snapshot.diagnostics.end(), sameDiagnostic);
}

void SessionContextPresentationCache::touch(const Platform::UUID& id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    recency_.splice(recency_.end(), recency_, found->second.recencyPosition);
}

void SessionContextPresentationCache::remove(const Platform::UUID& id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    estimatedBytes_ -= found->second.cost;
    recency_.erase(found->second.recencyPosition);
    entries_.erase(found);
}

} // namespace UnderstandingCore
