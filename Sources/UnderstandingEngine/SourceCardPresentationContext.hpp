#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace UnderstandingEngine {

// What the segmented pipeline shows beside a merged source card: where its text occurs, and the
// interface labels nearest to an input field. Built once per filtered session context.
class SourceCardPresentationContext {
public:
    // The element path of a block id: its "/"-separated components without empty ones, without a
    // trailing "utf16:<integer>" offset and then without a trailing attribute name ("AX…").
    static std::vector<std::string> path(std::string_view blockID);
};

} // namespace UnderstandingEngine
