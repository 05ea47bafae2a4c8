#include "Platform/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Platform/Error.hpp"

namespace Platform::Text {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the scalar at `position` of valid UTF-8 and moves past it.
UChar32 decodeNext(std::string_view text, std::size_t& position) {
    const auto byte = [&](std::size_t i) { return static_cast<UChar32>(static_cast<unsigned char>(text[i])); };
    const UChar32 lead = byte(position);
    if (lead < 0x80) {
        position += 1;
        return lead;
    }
    if (lead < 0xE0) {
        const UChar32 value = (lead & 0x1F) << 6 | (byte(position + 1) & 0x3F);
        position += 2;
        return value;
    }
    if (lead < 0xF0) {
        const UChar32 value = (lead & 0x0F) << 12 | (byte(position + 1) & 0x3F) << 6 | (byte(position + 2) & 0x3F);
        position += 3;
        return value;
    }
    const UChar32 value = (lead & 0x07) << 18 | (byte(position + 1) & 0x3F) << 12 | (byte(position + 2) & 0x3F) << 6 |
                          (byte(position + 3) & 0x3F);
    position += 4;
    return value;
}

// Decodes the scalar that ends at `end` of valid UTF-8 and moves `end` to its start.
UChar32 decodePrevious(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && isContinuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t position = start;
    const UChar32 value = decodeNext(text, position);
    end = start;
    return value;
}

icu::UnicodeString toUnicodeString(std::string_view text) {
    // fromUTF8 reads ill-formed sequences as U+FFFD (maximal subparts).
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The text itself when it is valid UTF-8, else its bytes with each ill-formed sequence replaced.
std::string repaired(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    return toUTF8(toUnicodeString(text));
}

const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance =
        composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throw Error(std::string("Unicode normalization data is unavailable: ") + u_errorName(status));
    }
    return *instance;
}

std::string normalized(std::string_view text, bool composed) {
    if (isASCII(text)) return std::string(text); // ASCII is already in every normalization form
    const icu::Normalizer2& form = normalizer(composed);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = form.normalize(toUnicodeString(text), status);
    if (U_FAILURE(status)) throw Error(std::string("Unicode normalization failed: ") + u_errorName(status));
    return toUTF8(result);
}

// Creating a break iterator loads and compiles rules, so each thread clones one prototype once.
icu::BreakIterator& characterBreakIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        static std::mutex prototypeMutex;
        static std::unique_ptr<icu::BreakIterator> prototype;
        std::lock_guard lock(prototypeMutex);
        if (!prototype) {
            UErrorCode status = U_ZERO_ERROR;
            prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !prototype) {
                prototype.reset();
                throw Error(std::string("Unicode break iterator is unavailable: ") + u_errorName(status));
            }
        }
        std::unique_ptr<icu::BreakIterator> clone(prototype->clone());
        if (!clone) throw Error("Unicode break iterator could not be copied.");
        return clone;
    }();
    return *iterator;
}

// Boundaries of ASCII text: every byte is a cluster except that CR LF is one.
std::size_t asciiGraphemeCount(std::string_view text) {
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i - 1] == '\r' && text[i] == '\n') --count;
    }
    return count;
}

} // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t position) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(position);
    const std::size_t remaining = text.size() - position;
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0; // continuation byte or overlong two-byte lead
    if (lead < 0xE0) return remaining >= 2 && isContinuation(at(position + 1)) ? 2 : 0;
    if (lead < 0xF0) {
        if (remaining < 3) return 0;
        const unsigned char second = at(position + 1);
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;  // overlong
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF; // surrogates
        if (second < low || second > high || !isContinuation(at(position + 2))) return 0;
        return 3;
    }
    if (lead < 0xF5) {
        if (remaining < 4) return 0;
        const unsigned char second = at(position + 1);
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;  // overlong
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF; // above U+10FFFF
        if (second < low || second > high || !isContinuation(at(position + 2)) || !isContinuation(at(position + 3))) {
            return 0;
        }
        return 4;
    }
    return 0;
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t length = utf8SequenceLength(text, position);
        if (length == 0) return false;
        position += length;
    }
    return true;
}

std::string nfc(std::string_view text) { return normalized(text, true); }

std::string nfd(std::string_view text) { return normalized(text, false); }

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) return asciiGraphemeCount(text);
    const icu::UnicodeString unicode = toUnicodeString(text);
    icu::BreakIterator& iterator = characterBreakIterator();
    iterator.setText(unicode);
    std::size_t count = 0;
    for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next()) ++count;
    iterator.setText(icu::UnicodeString()); // drop the reference to the local string
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (isASCII(text)) {
        std::size_t end = 0;
        for (std::size_t clusters = 0; clusters < count && end < text.size(); ++clusters) {
            end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        }
        return std::string(text.substr(0, end));
    }
    const icu::UnicodeString unicode = toUnicodeString(text);
    icu::BreakIterator& iterator = characterBreakIterator();
    iterator.setText(unicode);
    int32_t end = 0;
    for (std::size_t clusters = 0; clusters < count; ++clusters) {
        const int32_t boundary = iterator.next();
        if (boundary == icu::BreakIterator::DONE) break;
        end = boundary;
    }
    iterator.setText(icu::UnicodeString());
    return toUTF8(icu::UnicodeString(unicode, 0, end));
}

std::string graphemePrefixWithinBytes(std::string_view text, std::size_t maximumBytes) {
    if (text.size() <= maximumBytes) return std::string(text);
    if (isASCII(text)) {
        std::size_t end = maximumBytes;
        // A CR LF pair is one cluster: never keep the CR without its LF.
        if (end > 0 && text[end - 1] == '\r' && text[end] == '\n') --end;
        return std::string(text.substr(0, end));
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw Error(std::string("Unicode text is unavailable: ") + u_errorName(status));
    icu::BreakIterator& iterator = characterBreakIterator();
    iterator.setText(utext, status);
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        // With UTF-8 text the boundaries are byte offsets.
        for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next()) {
            if (static_cast<std::size_t>(boundary) > maximumBytes) break;
            end = static_cast<std::size_t>(boundary);
        }
    }
    iterator.setText(icu::UnicodeString());
    utext_close(utext);
    if (U_FAILURE(status)) throw Error(std::string("Unicode break iterator is unavailable: ") + u_errorName(status));
    return std::string(text.substr(0, end));
}

std::size_t unicodeScalarCount(std::string_view text) {
    if (!isValidUTF8(text)) return static_cast<std::size_t>(toUnicodeString(text).countChar32());
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(static_cast<unsigned char>(c)); }));
}

std::size_t utf16Length(std::string_view text) {
    if (!isValidUTF8(text)) return static_cast<std::size_t>(toUnicodeString(text).length());
    std::size_t length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isContinuation(byte)) continue;
        length += byte >= 0xF0 ? 2 : 1; // scalars above U+FFFF take a surrogate pair
    }
    return length;
}

std::u16string toUTF16(std::string_view text) {
    const icu::UnicodeString unicode = toUnicodeString(text);
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::string fromUTF16(std::u16string_view text) {
    // toUTF8String writes an unpaired surrogate as U+FFFD.
    const icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
    return toUTF8(unicode);
}

std::string trimmed(std::string_view text) {
    if (!isValidUTF8(text)) return trimmed(repaired(text));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!u_isUWhiteSpace(decodeNext(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!u_isUWhiteSpace(decodePrevious(text, previous))) break;
        end = previous;
    }
    return std::string(text.substr(start, end - start));
}

bool isBlank(std::string_view text) {
    // An ill-formed sequence reads as U+FFFD, which is not white space.
    if (!isValidUTF8(text)) return false;
    for (std::size_t position = 0; position < text.size();) {
        if (!u_isUWhiteSpace(decodeNext(text, position))) return false;
    }
    return true;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicodeString(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

bool containsSeparatorControlOrFormat(std::string_view text) {
    if (!isValidUTF8(text)) return true;
    for (std::size_t position = 0; position < text.size();) {
        const auto scalar = decodeNext(text, position);
        if ((U_GET_GC_MASK(scalar) & (U_GC_Z_MASK | U_GC_CC_MASK | U_GC_CF_MASK)) != 0) return true;
    }
    return false;
}

bool isLettersMarksOrNumbers(std::string_view text) {
    if (text.empty() || !isValidUTF8(text)) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, i, length, scalar);
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
    }
    if (text.empty()) return false;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string foldedFrench(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization is unavailable.");
    const icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    icu::UnicodeString stripped;
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 c = decomposed.char32At(index);
        index += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    stripped.toLower(icu::Locale::getFrench());
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed.");
    std::string result;
    composed.toUTF8String(result);
    return result;
}

} // namespace Platform::Text
