#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

namespace VazozerCore {

// A block id may end with "/<attribute>/utf16:<offset>", marking the block as one segment of a
// long attribute text starting at that UTF-16 offset.
struct TextRangeSuffix {
    std::size_t markerPosition = 0;     // where the last "/<attribute>/utf16:" starts in the id
    std::optional<std::int64_t> offset; // absent unless the rest is a decimal integer >= 0 in 64-bit range
};
// Absent when the id carries no marker for the block's own attribute.
std::optional<TextRangeSuffix> textRangeSuffix(const TextBlock& block);

// The reading view of one snapshot: the reader's text segments joined back into values, sorted
// into reading texts, editing fields and labels, with the terminal tabs and the rows of each
// terminal. A pure function of the snapshot; it keeps no reference to it.
//
// It relies on the reader's block ids, `<element path>/<attribute>/utf16:<offset>`, where the
// offset counts UTF-16 code units into the attribute's whole text. In a terminal window a tab's
// description sits at `<root>/3/0/0`, its rows at `<root>/0/0/<row>/0`, a copy of all its text at
// `<root>/0/1/0`, and the tab list, described "Terminal tabs", at `<window part>/1/0`, whose
// terminals lie under `<window part>/0/`.
struct VazozerPresentation {
    struct Value {
        std::int64_t id = 0;                     // index in the snapshot's blocks of the first block
        std::vector<std::int64_t> sourceIndices; // consecutive, ascending, starting with id
        std::string text;                        // the joined segments, without separator
        TextBlock block;                         // the first block, unchanged
        std::optional<std::string> elementPath;  // absent when the first block's id has no position

        bool operator==(const Value&) const = default;
    };

    struct TerminalIdentity {
        std::string number;     // ASCII digits as written, leading zeros kept
        std::string descriptor; // the whole description, e.g. "Terminal 2, zsh"
        std::int64_t sourceIndex = 0;

        std::string label() const; // "Terminal <number>"

        bool operator==(const TerminalIdentity&) const = default;
    };

    struct TerminalRegion {
        std::string id; // the root element path
        std::optional<TerminalIdentity> identity;
        std::vector<Value> rows; // never empty
        std::vector<Value> supplementary;
        bool supplementaryRepeatsRows = false;

        bool operator==(const TerminalRegion&) const = default;
    };

    std::vector<Value> values;
    std::optional<TerminalIdentity> focusedTerminal;
    bool hasAmbiguousTerminalIdentity = false;
    std::vector<TerminalRegion> terminals; // by their first row
    std::vector<Value> otherReading;       // reading values outside every terminal region
    std::vector<Value> editing;
    std::vector<Value> labels;

    explicit VazozerPresentation(const VazozerSnapshot& snapshot);

private:
    struct Position {
        std::string elementPath;
        std::int64_t offset = 0;
    };

    static std::optional<Position> parse(const TextBlock& block);
    static std::vector<Value> reassemble(const std::vector<TextBlock>& blocks);
    static std::optional<std::string> terminalNumber(std::string_view text, bool requiresComma);
    static std::optional<std::string> rowRoot(std::string_view path);
};

} // namespace VazozerCore
