#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateFusion.hpp"

#include <algorithm>
#include <unordered_set>

#include "Platform/Error.hpp"

namespace UnderstandingEngine::LocalMemoryCandidateFusion {

Lane select(const Lane& ranked, const Lane& diversified, const std::vector<Lane>& terms,
            const std::vector<Lane>& plainTerms, const std::vector<Lane>& conjunctions, std::int64_t limit,
            std::stop_token stop) {
    Lane selection;
    std::unordered_set<Platform::UUID> selected;
    const auto full = [&] { return static_cast<std::int64_t>(selection.size()) >= limit; };
    const auto append = [&](const Platform::UUID& id) {
        if (full() || selected.contains(id)) return false;
        selected.insert(id);
        selection.push_back(id);
        return true;
    };

    const std::int64_t head = limit <= 3 ? 1 : std::min<std::int64_t>(limit / 4, 8);
    for (std::int64_t i = 0; i < head && i < static_cast<std::int64_t>(ranked.size()); ++i) append(ranked[i]);

    std::vector<const Lane*> lanes{&diversified};
    for (const auto* group : {&terms, &plainTerms, &conjunctions}) {
        for (const auto& lane : *group) lanes.push_back(&lane);
    }
    std::vector<std::size_t> positions(lanes.size(), 0);
    while (!full()) {
        Platform::throwIfCancelled(stop);
        bool appended = false;
        for (std::size_t lane = 0; lane < lanes.size() && !full(); ++lane) {
            auto& position = positions[lane];
            while (position < lanes[lane]->size()) {
                if (append((*lanes[lane])[position++])) {
                    appended = true;
                    break;
                }
            }
        }
        if (!appended) break;
    }

    for (const auto& id : ranked) {
        if (full()) break;
        append(id);
    }
    return selection;
}

} // namespace UnderstandingEngine::LocalMemoryCandidateFusion
