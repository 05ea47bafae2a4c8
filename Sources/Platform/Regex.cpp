#include "Platform/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <mutex>
#include <stdexcept>

#include "Platform/Text.hpp"

namespace Platform {

// Matchers are costly to create; each Regex keeps the ones its searches have released.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::mutex mutex;
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

// The UTF-16 form of the last text searched on this thread: callers run several patterns over one
// text in a row, so the conversion is done once.
struct ConvertedText {
    std::string utf8;
    icu::UnicodeString utf16;
    bool valid = false;
};

const icu::UnicodeString& converted(std::string_view text) {
    thread_local ConvertedText cache;
    if (!cache.valid || cache.utf8 != text) {
        cache.utf8.assign(text);
        cache.utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        cache.valid = true;
    }
    return cache.utf16;
}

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

namespace {

// A matcher borrowed from a pattern's idle list and given back when the search ends.
class BorrowedMatcher {
public:
    BorrowedMatcher(std::mutex& mutex, std::vector<std::unique_ptr<icu::RegexMatcher>>& idle,
                    const icu::RegexPattern& pattern)
        : mutex_(mutex), idle_(idle) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                matcher_ = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!matcher_) {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(pattern.matcher(status));
            if (U_FAILURE(status)) matcher_.reset();
        }
    }
    ~BorrowedMatcher() {
        if (!matcher_) return;
        static const icu::UnicodeString empty;
        matcher_->reset(empty); // drop the reference to the searched text
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(matcher_));
    }
    BorrowedMatcher(const BorrowedMatcher&) = delete;
    BorrowedMatcher& operator=(const BorrowedMatcher&) = delete;

    icu::RegexMatcher* get() const { return matcher_.get(); }

private:
    std::mutex& mutex_;
    std::vector<std::unique_ptr<icu::RegexMatcher>>& idle_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

} // namespace

// Each search holds its own (shared-buffer) copy of the converted text, declared before the
// matcher so that the matcher lets go of it first.
std::optional<bool> Regex::occursIn(std::string_view text) const {
    const icu::UnicodeString unicode = converted(text);
    BorrowedMatcher borrowed(compiled_->mutex, compiled_->idle, *compiled_->pattern);
    icu::RegexMatcher* matcher = borrowed.get();
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(unicode);
    matcher->setTimeLimit(timeLimit_, status);
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

Regex::SearchResult Regex::allMatches(std::string_view text) const {
    SearchResult result;
    const icu::UnicodeString unicode = converted(text);
    BorrowedMatcher borrowed(compiled_->mutex, compiled_->idle, *compiled_->pattern);
    icu::RegexMatcher* matcher = borrowed.get();
    if (!matcher) {
        result.timedOut = true;
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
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
