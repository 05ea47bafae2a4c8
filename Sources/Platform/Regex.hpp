#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// A compiled ICU regular expression (ICU syntax: look-around, Unicode classes, inline flags),
// searched over whole texts. Every search runs under a step limit, so that an untrusted text that
// makes a pattern backtrack ends the search instead of hanging: the result then says `timedOut`.
// A compiled pattern is immutable and may be shared between threads; each search uses a matcher
// of its own thread.
class Regex {
public:
    // ICU's time limit unit: roughly one millisecond of matching on current hardware.
    static constexpr std::int32_t defaultTimeLimit = 200;

    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, std::int32_t timeLimit = defaultTimeLimit);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // A match as UTF-8 byte offsets into the searched text.
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool mapped = false; // false when the UTF-16 range has no UTF-8 counterpart (begin and end then 0)
    };

    struct SearchResult {
        std::vector<Match> matches; // left to right, without overlap
        bool timedOut = false;      // the search stopped at its limit; `matches` holds what was found before
    };

    // Whether the pattern occurs anywhere in the text; absent when the search timed out.
    std::optional<bool> occursIn(std::string_view text) const;
    // Every match, left to right, without overlap.
    SearchResult allMatches(std::string_view text) const;

    const std::string& pattern() const noexcept { return pattern_; }

private:
    struct Compiled;
    std::string pattern_;
    std::int32_t timeLimit_;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace Platform
