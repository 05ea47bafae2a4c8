#include "Platform/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "Platform/Text.hpp"

namespace Platform {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// UTF-16 index → UTF-8 byte offset of the original text, one entry per UTF-16 unit plus the end.
// Empty when the text is not valid UTF-8 (ICU then substitutes U+FFFD and offsets do not map).
std::vector<std::size_t> utf16ToUTF8Offsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t length = Text::utf8SequenceLength(text, position);
        if (length == 0) return {};
        offsets.push_back(position);
        if (length == 4) offsets.push_back(position); // a surrogate pair: two UTF-16 units
        position += length;
    }
    offsets.push_back(text.size());
    return offsets;
}

} // namespace

Regex::Regex(std::string_view pattern, std::int32_t timeLimit)
    : pattern_(pattern), timeLimit_(timeLimit), compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    compiled_->pattern.reset(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) {
        throw std::invalid_argument("regular expression does not compile: " + pattern_ + " (" + u_errorName(status) + ")");
    }
}

Regex::~Regex() = default;

std::optional<bool> Regex::occursIn(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    matcher->reset(unicode);
    matcher->setTimeLimit(timeLimit_, status);
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

Regex::SearchResult Regex::allMatches(std::string_view text) const {
    SearchResult result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    if (U_FAILURE(status)) {
        result.timedOut = true;
        return result;
    }
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    matcher->reset(unicode);
    matcher->setTimeLimit(timeLimit_, status);
    const auto offsets = utf16ToUTF8Offsets(text);
    while (true) {
        const bool found = matcher->find(status);
        if (U_FAILURE(status)) {
            result.timedOut = true;
            break;
        }
        if (!found) break;
        const auto begin = static_cast<std::size_t>(matcher->start(status));
        const auto end = static_cast<std::size_t>(matcher->end(status));
        Match match;
        // A range that splits a surrogate pair, or any range of a text that is not UTF-8, does not map.
        if (!offsets.empty() && end < offsets.size() && (begin == 0 || offsets[begin] != offsets[begin - 1]) &&
            (end == 0 || end == offsets.size() - 1 || offsets[end] != offsets[end - 1])) {
            match.begin = offsets[begin];
            match.end = offsets[end];
            match.mapped = true;
        }
        result.matches.push_back(match);
    }
    return result;
}

} // namespace Platform
